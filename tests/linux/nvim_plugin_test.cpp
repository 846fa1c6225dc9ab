// The Neovim plugin, loaded with :packadd into a headless Neovim that a user
// script drives (nvim_dictation.lua), with the build's voxline listening to
// the private sound server.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "host.h"
#include "linux/sound_server.h"

namespace voxline::testing {
namespace {

const char* const kSpeech = "/usr/share/pocketsphinx/test/data/goforward.raw";
const char* const kRunning = "voxline: dictation is running already; :DictateStop ends it";

class NeovimPlugin : public SpeechServerTest {
 protected:
  // Plays the speech into each dictation the script asks for, then tells
  // the script it has been played.
  HostRun dictate(int dictations = 2, const std::vector<std::string>& command = {VOXLINE_PATH}) {
    Launch launch;
    launch.program = "nvim";
    // No user configuration, shada or swap files.
    std::string script = VOXLINE_SOURCE_DIR "/tests/linux/nvim_dictation.lua";
    launch.arguments = {"--headless", "-u", "NONE", "-i", "NONE", "-n"};
    launch.arguments.insert(launch.arguments.end(),
                            {"--cmd", "set packpath^=" VOXLINE_NVIM_PACKPATH, "-S", script});
    launch.environment = server.clientEnvironment();
    launch.environment.emplace_back("VOXLINE_TEST_PLAYED", server.folder + "/played");
    launch.environment.emplace_back("VOXLINE_TEST_COMMAND", nlohmann::json(command).dump());
    launch.environment.emplace_back("VOXLINE_TEST_DICTATIONS", std::to_string(dictations));
    launch.jsonLines = false;
    launch.timeoutSeconds = 90;
    std::vector<std::thread> players;
    std::set<std::string> asked;
    launch.onStandardError = [&](const std::string& soFar, const std::shared_ptr<HostInput>&) {
      for (const char* n : {"1", "2"}) {
        std::string request = std::string("listening ") + n + "\n";
        if (asked.count(n) || soFar.find(request) == std::string::npos) continue;
        asked.insert(n);
        players.emplace_back([this, marker = server.folder + "/played." + n] {
          EXPECT_TRUE(play(server, kSpeech));
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          std::ofstream{marker};
        });
      }
    };
    HostRun run = runHost(launch);
    for (std::thread& player : players) player.join();
    return run;
  }

  // The script's report; Neovim writes an empty list as {}.
  static std::vector<std::string> list(const nlohmann::json& value) {
    return value.empty() ? std::vector<std::string>{} : value.get<std::vector<std::string>>();
  }
};

TEST_F(NeovimPlugin, InsertsTheWordsWhereDictationBeganTwiceInARow) {
  HostRun run = dictate();
  ASSERT_EQ(run.status, 0) << run.standardError;
  ASSERT_EQ(run.rawLines.size(), 1u) << run.standardError;
  nlohmann::json report = nlohmann::json::parse(run.rawLines[0]);

  // The first after the colon although the user had gone to another buffer,
  // the second at the end of the first line.
  EXPECT_EQ(list(report["target"]), (std::vector<std::string>{"First line. Go forward 10 meters",
                                                              "Say: Go forward 10 meters here"}));
  EXPECT_EQ(list(report["elsewhere"]), std::vector<std::string>{"Elsewhere"});
  // Only the second :Dictate while the first ran was refused.
  EXPECT_EQ(list(report["messages"]), std::vector<std::string>{kRunning});
  // While listening, and then the words as they came, before the final.
  std::vector<std::string> shown = list(report["shown"]);
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0], "(listening)");
  EXPECT_NE(std::find_if(shown.begin(), shown.end(),
                         [](const std::string& text) { return text.starts_with("Go"); }),
            shown.end())
      << report["shown"];
}

// A pipe hands Neovim whatever has been written, not whole lines.
TEST_F(NeovimPlugin, JoinsLinesThatArriveInPieces) {
  HostRun run = dictate(1, {"sh", "-c",
                            "printf '{\"state\":\"list'; sleep 0.2;"
                            "printf 'ening\",\"onDevice\":true}\\n{\"text\":\"Spl'; read -r line;"
                            "printf 'it\",\"final\":false}\\n{\"text\":\"Split'; sleep 0.2;"
                            "printf ' words\",\"final\":true}\\n'"});
  ASSERT_EQ(run.rawLines.size(), 1u) << run.standardError;
  nlohmann::json report = nlohmann::json::parse(run.rawLines[0]);

  EXPECT_EQ(list(report["target"]),
            (std::vector<std::string>{"First line.", "Say: Split words here"}));
  EXPECT_EQ(list(report["shown"]), (std::vector<std::string>{"(listening)", "Split"}));
}

TEST_F(NeovimPlugin, TellsTheUserWhatToDoWhenThereIsNoSoundServer) {
  stopSoundServer(server);
  HostRun run = dictate(1);
  ASSERT_EQ(run.rawLines.size(), 1u) << run.standardError;
  nlohmann::json report = nlohmann::json::parse(run.rawLines[0]);

  EXPECT_EQ(list(report["target"]), (std::vector<std::string>{"First line.", "Say: here"}));
  EXPECT_EQ(list(report["messages"]),
            (std::vector<std::string>{
                kRunning,
                "voxline: no microphone: no sound server answers, or it has no input. Start "
                "PulseAudio or PipeWire (pipewire-pulse) for your user; `pactl info` tells "
                "whether one answers."}));
  EXPECT_EQ(run.standardError, "");
}

}  // namespace
}  // namespace voxline::testing
