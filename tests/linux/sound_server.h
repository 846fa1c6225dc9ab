// A private sound server for end-to-end tests: no system or user
// configuration and its own runtime folder. PulseAudio by default; PipeWire
// with its PulseAudio server when VOXLINE_TEST_SOUND_SERVER is "pipewire".
//
// The microphone is a pipe source the test feeds as a microphone hears a
// room: a quiet noise floor, and the recordings played into it, written a
// little ahead of the clock so that the server never finds the pipe empty.
// PulseAudio passes on what the pipe holds as it comes, PipeWire at its own
// clock; either way every sample reaches the program, in order, with nothing
// lost or added inside a recording.

#ifndef VOXLINE_TESTS_LINUX_SOUND_SERVER_H_
#define VOXLINE_TESTS_LINUX_SOUND_SERVER_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host.h"

namespace voxline::testing {

struct Microphone;

struct SoundServer {
  std::string folder;  // runtime folder, removed at the end
  pid_t pid = -1;      // leads the process group of the server's processes
  std::string socket;  // where clients connect
  // The speech server's pipe source and what feeds it; null on other servers.
  std::shared_ptr<Microphone> microphone;
  // The environment a client of this server runs with.
  std::vector<std::pair<std::string, std::string>> clientEnvironment() const;
};

// Whether the tests run against PipeWire rather than PulseAudio.
bool onPipeWire();

// Starts a PulseAudio server running the script's lines, the unix protocol's
// last; "$DIR" in them stands for the runtime folder. Waits until the server
// accepts clients, and so until it has run the whole script.
SoundServer startSoundServer(const std::vector<std::string>& script);

// The usual test server: the fed pipe source "mic" is the default source.
// On PulseAudio the lines of `more` follow in its script.
SoundServer startSpeechServer(const std::vector<std::string>& more = {});

// Sends the signal to every process of the server.
void signalSoundServer(const SoundServer& server, int signal);

// Kills the server's processes by their group id and waits for them.
void stopSoundServer(SoundServer& server);

// Plays a 16 kHz mono 16-bit recording (raw, or a WAV file) into the speech
// server's microphone, and returns once it has all been heard, in real time.
// False when the recording cannot be read.
bool play(const SoundServer& server, const std::string& recording);

// The samples of a 16 kHz mono 16-bit recording, raw or WAV.
std::vector<int16_t> samplesOf(const std::string& recording);

// Runs voxline as a host would: once the listening line is out, the recording
// is played, and half a second after it the host writes "stop".
HostRun playWhenListening(Launch launch, const SoundServer& server, const std::string& recording);

// The program, started as a client of the server with the pipe ends as its
// standard input and output; the ends are closed in the test. Its pid.
pid_t startClient(const SoundServer& server, const std::string& program, int input[2],
                  int output[2]);

// What the shell command prints on its standard output.
std::string outputOf(const std::string& command);

// `count` samples of a quiet room, as the test microphone's floor sounds: the
// same every time.
std::vector<int16_t> quietRoom(size_t count);

// What `pactl ARGUMENTS` prints as a client of the server.
std::string pactl(const SoundServer& server, const std::string& arguments);

// A TCP port on the loopback that nobody listens on right now.
int freeLoopbackPort();

// A test with a speech server of its own, and voxline launched as its client.
class SpeechServerTest : public ::testing::Test {
 protected:
  void SetUp() override { server = startSpeechServer(); }
  void TearDown() override { stopSoundServer(server); }

  Launch voxline() const {
    Launch launch;
    launch.program = VOXLINE_PATH;
    launch.environment = server.clientEnvironment();
    return launch;
  }

  SoundServer server;
};

}  // namespace voxline::testing

#endif  // VOXLINE_TESTS_LINUX_SOUND_SERVER_H_
