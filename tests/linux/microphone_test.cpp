// The test rig itself: what the program's capture receives from the fed
// microphone is the recording, sample for sample, on either sound server.
// Every other end-to-end test relies on this.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "linux/sound_server.h"

namespace voxline::testing {
namespace {

using Microphone = SpeechServerTest;

// Runs the capture probe while the recording plays; what it received.
std::vector<int16_t> captureWhilePlaying(const SoundServer& server, const std::string& recording) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  pid_t child = startClient(server, VOXLINE_CAPTURE_PROBE, in, out);
  std::string bytes;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  });
  // Played once the probe's record stream is on the server.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pactl(server, "list short source-outputs").empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(play(server, recording));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  close(in[1]);
  reader.join();
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

TEST_F(Microphone, DeliversTheRecordingSampleForSample) {
  const std::string recording = "/usr/share/pocketsphinx/test/data/goforward.raw";
  std::vector<int16_t> played = samplesOf(recording);
  std::vector<int16_t> captured = captureWhilePlaying(server, recording);

  ASSERT_GT(captured.size(), played.size());
  // Somewhere in the capture, the whole recording without a sample lost,
  // added or changed: only a shift is allowed.
  auto found = std::search(captured.begin(), captured.end(), played.begin(), played.end());
  EXPECT_NE(found, captured.end()) << "captured " << captured.size() << " samples";
}

}  // namespace
}  // namespace voxline::testing
