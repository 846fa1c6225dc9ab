// A sound server that misbehaves: it dies or loses the microphone while
// voxline listens, or is slow to answer at start.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host.h"
#include "linux/faults.h"
#include "linux/sound_server.h"

namespace voxline::testing {
namespace {

const nlohmann::json listening = {{"state", "listening"}, {"onDevice", true}};
const std::string recordings = "/usr/share/pocketsphinx/test/data/";

using ServerFaults = SpeechServerTest;

// The audio captured before the server died is still recognized, as after a
// stop.
TEST_F(ServerFaults, KilledWhileSpeechPlaysEndsWithWhatWasHeard) {
  std::thread player;
  bool killed = false;
  Launch launch = voxline();
  launch.onLine = [&](const std::string& line, const std::shared_ptr<HostInput>&) {
    nlohmann::json event = nlohmann::json::parse(line);
    if (event.contains("state")) {
      player = std::thread([this] { play(server, recordings + "something.raw"); });
    } else if (event.value("final", true) == false && !event["text"].get<std::string>().empty() &&
               !killed) {
      killed = true;
      signalSoundServer(server, SIGKILL);
    }
  };
  // Standard input stays open: only the lost server can end this run before
  // the 60 s limit, and the safety net is well below it.
  HostRun run = runHost(launch);
  if (player.joinable()) player.join();

  EXPECT_FALSE(run.timedOut);
  ASSERT_GE(run.lines.size(), 3u);
  EXPECT_EQ(run.lines.back().value("final", false), true);
  EXPECT_FALSE(run.lines.back().value("text", "").empty());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.standardError, "");
}

TEST_F(ServerFaults, DefaultSourceRemovedWhileListeningEndsWithTheClosingLine) {
  Launch launch = voxline();
  launch.onLine = [this](const std::string& line, const std::shared_ptr<HostInput>&) {
    if (!nlohmann::json::parse(line).contains("state")) return;
    // The microphone, the only source, goes.
    pactl(server, "unload-module module-pipe-source");
  };
  // Standard input stays open: only the lost source can end the run before the
  // 60 s limit, and the safety net is well below it.
  HostRun run = runHost(launch);

  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.lines, (std::vector<nlohmann::json>{listening, {{"text", ""}, {"final", true}}}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.standardError, "");
}

// A server too busy to let one more client wait to be accepted turns it away
// at once, just as if there were no server; a moment later it has room.
TEST_F(ServerFaults, TurnedAwayByABusyServerConnectsAgain) {
  Launch launch = voxline();
  injectFault(launch, "VOXLINE_BUSY_SERVER", "3");
  launch.input = "stop\n";
  HostRun run = runHost(launch);

  EXPECT_EQ(run.lines, (std::vector<nlohmann::json>{listening, {{"text", ""}, {"final", true}}}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.standardError, "");
}

TEST_F(ServerFaults, ServerSlowToAnswerAtStartIsWaitedFor) {
  signalSoundServer(server, SIGSTOP);
  std::thread wake([this] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    signalSoundServer(server, SIGCONT);
  });
  Launch launch = voxline();
  launch.input = "stop\n";
  HostRun run = runHost(launch);
  wake.join();

  EXPECT_EQ(run.lines, (std::vector<nlohmann::json>{listening, {{"text", ""}, {"final", true}}}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.standardError, "");
}

}  // namespace
}  // namespace voxline::testing
