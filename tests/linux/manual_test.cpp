// Every example in the manual page runs as the page says: each command after
// a "$ " in an example block, run in a shell while the shipped recording
// plays, prints the lines the block shows first and last.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "host.h"
#include "linux/sound_server.h"

namespace voxline::testing {
namespace {

struct Example {
  std::string command;
  std::vector<std::string> output;
};

// The line with groff's escapes for the minus sign and the backslash undone.
std::string unescaped(const std::string& line) {
  std::string text;
  for (size_t at = 0; at < line.size(); ++at) {
    if (line[at] == '\\' && at + 1 < line.size() && (line[at + 1] == '-' || line[at + 1] == 'e')) {
      text.push_back(line[++at] == '-' ? '-' : '\\');
    } else {
      text.push_back(line[at]);
    }
  }
  return text;
}

// The example blocks (.EX to .EE) of a manual page, unescaped.
std::vector<Example> examplesOf(const std::string& page) {
  std::ifstream file(page);
  std::vector<Example> examples;
  bool inside = false;
  for (std::string line; std::getline(file, line);) {
    line = unescaped(line);
    if (line == ".EX") {
      inside = true;
    } else if (line == ".EE") {
      inside = false;
    } else if (inside && line.starts_with("$ ")) {
      examples.push_back({line.substr(2), {}});
    } else if (inside && !examples.empty()) {
      examples.back().output.push_back(line);
    }
  }
  return examples;
}

using ManualPage = SpeechServerTest;

TEST_F(ManualPage, EveryExampleRunsAsItSays) {
  std::vector<Example> examples = examplesOf(VOXLINE_SOURCE_DIR "/docs/voxline.1");
  ASSERT_GE(examples.size(), 2u);
  std::string folder = VOXLINE_PATH;
  folder.erase(folder.rfind('/'));
  for (const Example& example : examples) {
    SCOPED_TRACE(example.command);
    ASSERT_FALSE(example.output.empty()) << "an example shows what it prints";
    // The user speaks once the command runs, and types "stop" four seconds
    // in, after the words; an example that stops itself reads no input.
    Launch launch;
    launch.program = "sh";
    launch.arguments = {"-c", "(sleep 4; echo stop) | (" + example.command + ")"};
    launch.environment = server.clientEnvironment();
    launch.environment.push_back({"PATH", folder + ":" + std::getenv("PATH")});
    launch.jsonLines = false;
    std::thread speaker(
        [&] { EXPECT_TRUE(play(server, "/usr/share/pocketsphinx/test/data/goforward.raw")); });
    HostRun run = runHost(launch);
    speaker.join();

    ASSERT_FALSE(run.rawLines.empty());
    EXPECT_EQ(run.rawLines.front(), example.output.front());
    EXPECT_EQ(run.rawLines.back(), example.output.back());
    EXPECT_EQ(run.status, 0);
  }
}

}  // namespace
}  // namespace voxline::testing
