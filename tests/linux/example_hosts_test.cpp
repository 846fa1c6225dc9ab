// The example hosts in examples/ run as their users run them: the voxline the
// build made, a recording played into the microphone, Enter to stop.

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "host.h"
#include "linux/sound_server.h"

namespace voxline::testing {
namespace {

struct ExampleHost {
  const char* name;
  const char* interpreter;
  const char* script;
};

void PrintTo(const ExampleHost& c, std::ostream* os) {
  *os << c.name;
}

// What a terminal shows at the end: the text after the host's last
// clear-line sequence.
std::string shownLast(const std::string& line) {
  size_t clear = line.rfind("\x1b[J");
  return clear == std::string::npos ? line : line.substr(clear + 3);
}

class ExampleHosts : public SpeechServerTest, public ::testing::WithParamInterface<ExampleHost> {
 protected:
  Launch host() const {
    Launch launch;
    launch.program = GetParam().interpreter;
    launch.arguments = {std::string(VOXLINE_SOURCE_DIR) + "/" + GetParam().script, VOXLINE_PATH};
    launch.environment = server.clientEnvironment();
    launch.jsonLines = false;
    return launch;
  }
};

TEST_P(ExampleHosts, ShowTheWordsAndStopOnEnter) {
  HostRun run = [&] {
    std::thread player;
    Launch launch = host();
    launch.onStandardError = [&](const std::string& soFar,
                                 const std::shared_ptr<HostInput>& input) {
      if (player.joinable() || soFar.find("listening") == std::string::npos) return;
      player = std::thread([this, input] {
        EXPECT_TRUE(play(server, "/usr/share/pocketsphinx/test/data/goforward.raw"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(input->write("\n"));
      });
    };
    HostRun run = runHost(launch);
    if (player.joinable()) player.join();
    // The words as the host shows them.
    if (!run.rawLines.empty()) run.lines = {{{"text", shownLast(run.rawLines.back())}}};
    return run;
  }();

  ASSERT_EQ(run.lines.size(), 1u) << run.standardError;
  EXPECT_EQ(run.lines[0]["text"], "Go forward 10 meters");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.standardError, "listening; press Enter to stop\n");
}

// What `tmux ARGUMENTS` prints, on the tmux server of the socket.
std::string tmux(const std::string& socket, const std::string& arguments) {
  return outputOf("tmux -f /dev/null -S " + socket + " " + arguments + " 2>&1");
}

// The lines a terminal shows, wrapped ones joined, without the blanks after
// them.
std::vector<std::string> screenOf(const std::string& socket) {
  std::vector<std::string> lines;
  std::istringstream screen(tmux(socket, "capture-pane -p -J"));
  for (std::string line; std::getline(screen, line);) {
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// In a terminal so narrow that the partial text wraps, Enter pressed by the
// user: the screen ends up with the final text alone.
TEST_P(ExampleHosts, LeaveOnlyTheFinalTextOnTheTerminal) {
  std::string socket = server.folder + "/tmux";
  std::string command = "env";
  for (const auto& [name, value] : server.clientEnvironment()) command += " " + name + "=" + value;
  command += std::string(" ") + GetParam().interpreter + " " + VOXLINE_SOURCE_DIR + "/" +
             GetParam().script + " " + VOXLINE_PATH + "; echo [exit $?]; sleep 600";
  ASSERT_EQ(tmux(socket, "new-session -d -x 8 -y 30 '" + command + "'"), "");
  // The terminal goes with the test, however it ends.
  std::shared_ptr<void> closing(nullptr, [&](void*) { tmux(socket, "kill-server"); });
  auto showsSoon = [&](const std::string& text) {
    for (int tries = 0; tries < 600; ++tries) {
      if (tmux(socket, "capture-pane -p -J").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };

  ASSERT_TRUE(showsSoon("Enter to stop")) << tmux(socket, "capture-pane -p");
  EXPECT_TRUE(play(server, "/usr/share/pocketsphinx/test/data/goforward.raw"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  tmux(socket, "send-keys Enter");
  EXPECT_TRUE(showsSoon("[exit"));
  std::vector<std::string> screen = screenOf(socket);

  EXPECT_EQ(screen, (std::vector<std::string>{"listening; press Enter to stop",
                                              "Go forward 10 meters", "[exit 0]"}));
}

TEST_P(ExampleHosts, TellWhyVoxlineFailedAndExitWithItsStatus) {
  stopSoundServer(server);  // no sound server at all: no microphone
  HostRun run = runHost(host());

  EXPECT_EQ(run.rawLines, std::vector<std::string>{});
  EXPECT_EQ(run.standardError, "voxline failed: no-microphone\nthe microphone cannot be used\n");
  EXPECT_EQ(run.status, 5);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleHosts,
                         ::testing::Values(ExampleHost{"Python", "python3", "examples/host.py"},
                                           ExampleHost{"Node", "node", "examples/host.mjs"}),
                         [](const ::testing::TestParamInfo<ExampleHost>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace voxline::testing
