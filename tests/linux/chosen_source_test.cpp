// Capture comes from the source the user chose, the sound server's default or
// PULSE_SOURCE, and from no other: not one the server's routing would prefer
// for a kind of stream, and not a fallback for one that does not exist.

#include <gtest/gtest.h>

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
