// Capture comes from the source the user chose, the sound server's default or
// PULSE_SOURCE, and from no other: not one the server's routing would prefer
// for a kind of stream, and not a fallback for one that does not exist.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host.h"
#include "linux/sound_server.h"

namespace voxline::testing {
namespace {

const std::string recordings = "/usr/share/pocketsphinx/test/data/";

using ChosenSource = SpeechServerTest;

TEST_F(ChosenSource, ThatDoesNotExistIsNoMicrophone) {
  Launch launch = voxline();
  launch.environment.push_back({"PULSE_SOURCE", "no-such-source"});
  launch.input = "stop\n";
  HostRun run = runHost(launch);

  EXPECT_EQ(run.lines, (std::vector<nlohmann::json>{{{"error", "no-microphone"}}}));
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.standardError, "");
}

// The user or a desktop's mixer asks the server to move the capture to
// another source: it stays on the microphone and hears every word.
TEST_F(ChosenSource, StaysWhenTheServerIsAskedToMoveIt) {
  pactl(server, "load-module module-null-source source_name=elsewhere");
  Launch launch = voxline();
  std::string moved;
  std::thread player;
  launch.onLine = [&](const std::string& line, const std::shared_ptr<HostInput>& input) {
    if (!nlohmann::json::parse(line).contains("state")) return;
    std::string outputs = pactl(server, "list short source-outputs");
    moved =
        pactl(server, "move-source-output " + outputs.substr(0, outputs.find('\t')) + " elsewhere");
    player = std::thread([this, input] {
      EXPECT_TRUE(play(server, recordings + "goforward.raw"));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      input->write("stop\n");
    });
  };
  HostRun run = runHost(launch);
  if (player.joinable()) player.join();

  EXPECT_NE(moved, "") << "the server moved the capture";
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), (nlohmann::json{{"text", "Go forward 10 meters"}, {"final", true}}));
  EXPECT_EQ(run.status, 0);
}

// A desktop's PulseAudio moves streams to a source marked for their role (a
// headset for calls, say) unless they are pinned where they were put.
TEST(RoleRouting, CannotMoveCaptureOffTheDefaultSource) {
  if (onPipeWire()) GTEST_SKIP() << "role routing is a PulseAudio module";
  SoundServer server = startSpeechServer({
      "load-module module-null-source source_name=handset "
      "source_properties=device.intended_roles=phone",
      "load-module module-intended-roles",
  });
  Launch launch;
  launch.program = VOXLINE_PATH;
  launch.environment = server.clientEnvironment();
  HostRun run = playWhenListening(launch, server, recordings + "goforward.raw");
  stopSoundServer(server);

  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), (nlohmann::json{{"text", "Go forward 10 meters"}, {"final", true}}));
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace voxline::testing
