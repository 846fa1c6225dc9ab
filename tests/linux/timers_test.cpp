// The real program's own timers, on the real clock: the listening limit ends a
// run nobody stops, even one whose host has stopped reading, and the grace
// after "stop" ends a run whose recognizer is too slow to finish.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "host.h"
#include "linux/faults.h"
#include "linux/sound_server.h"

namespace voxline::testing {
namespace {

using Clock = std::chrono::steady_clock;

const nlohmann::json listening = {{"state", "listening"}, {"onDevice", true}};
const std::string recordings = "/usr/share/pocketsphinx/test/data/";

// Whether voxline's record stream is on the server: the microphone is held.
bool capturing(const SoundServer& server) {
  return !pactl(server, "list short source-outputs").empty();
}

// Everything readable from the descriptor until its end.
std::string readToEnd(int fd) {
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

using ListeningLimit = SpeechServerTest;

// The host reads the listening line and then nothing, through a pipe of one
// page, while half a minute of speech fills it with partial lines. It never
// writes "stop". The limit still releases the microphone on time, and once the
// host reads again every line is there, the final one last.
TEST_F(ListeningLimit, ReleasesTheMicrophoneWhileTheHostIsNotReading) {
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  fcntl(out[1], F_SETPIPE_SZ, 4096);
  pid_t child = startClient(server, VOXLINE_PATH, in, out);
  Clock::time_point started = Clock::now();
  std::string first;
  for (char c; first.find('\n') == std::string::npos && read(out[0], &c, 1) == 1;) first += c;
  ASSERT_EQ(nlohmann::json::parse(first), listening);
  Clock::time_point listeningAt = Clock::now();

  std::vector<std::string> parts;
  for (const char* number : {"0870", "0880", "0890", "0920", "0930", "0870", "0880"}) {
    parts.push_back(recordings + "librivox/sense_and_sensibility_01_austen_64kb-" + number +
                    ".wav");
  }
  for (const std::string& part : parts) ASSERT_TRUE(play(server, part));
  // The pipe is full by now: the program has more to say than it holds.
  pollfd output{out[0], POLLIN, 0};
  ASSERT_EQ(poll(&output, 1, 0), 1);

  // Released by the limit, 60 s after listening began, give or take the
  // server's own bookkeeping; never before it.
  while (capturing(server) && Clock::now() - listeningAt < std::chrono::seconds(70)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_FALSE(capturing(server)) << "the microphone is still held 70 s after listening began";
  EXPECT_GE(Clock::now() - started, std::chrono::seconds(60));

  std::string rest = readToEnd(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  close(out[0]);
  close(in[1]);

  std::vector<nlohmann::json> lines;
  for (size_t at = 0, end; (end = rest.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(nlohmann::json::parse(rest.substr(at, end - at)));
  }
  ASSERT_GE(lines.size(), 20u);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].value("final", true), false) << lines[i];
  }
  EXPECT_EQ(lines.back().value("final", false), true);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The recognizer slowed down by a fault: "stop" once the speech has been
// played and the recognizer has written text (a model loads slowly under a
// sanitizer), how long after it the final line came, and the text written
// last before it.
class StopGrace : public SpeechServerTest {
 protected:
  std::string textAtStop;

  HostRun stoppedAfterSpeech(const std::string& fault, const std::string& value,
                             Clock::duration& afterStop,
                             const std::string& recording = recordings + "goforward.raw") {
    Launch launch = voxline();
    injectFault(launch, fault, value);
    std::mutex mutex;
    std::condition_variable texts;
    std::string written;
    Clock::time_point stopped, finalAt;
    std::thread host;
    launch.onLine = [&](const std::string& line, const std::shared_ptr<HostInput>& input) {
      nlohmann::json event = nlohmann::json::parse(line);
      if (event.value("final", false)) finalAt = Clock::now();
      if (event.contains("text")) {
        std::lock_guard lock(mutex);
        written = event["text"];
        texts.notify_all();
      }
      if (host.joinable() || !event.contains("state")) return;
      host = std::thread([&, input] {
        EXPECT_TRUE(play(server, recording));
        {
          std::unique_lock lock(mutex);
          texts.wait_for(lock, std::chrono::seconds(30), [&] { return !written.empty(); });
          textAtStop = written;
          stopped = Clock::now();
          input->write("stop\n");
        }
      });
    };
    HostRun run = runHost(launch);
    if (host.joinable()) host.join();
    afterStop = finalAt - stopped;
    return run;
  }
};

// A run whose final line repeats the partial line before it, which held
// words, and that ended normally.
void expectFinalIsTheLastPartial(const HostRun& run) {
  ASSERT_GE(run.lines.size(), 3u) << "partial lines before the stop";
  nlohmann::json lastPartial = run.lines[run.lines.size() - 2];
  EXPECT_FALSE(lastPartial.value("text", "").empty());
  EXPECT_EQ(run.lines.back(), (nlohmann::json{{"text", lastPartial["text"]}, {"final", true}}));
  EXPECT_EQ(run.status, 0);
}

// A recognizer that takes ten seconds to close an utterance cannot answer
// "stop" within the grace: 2.5 s after it, the last text is the final line.
TEST_F(StopGrace, EndsWithTheLastTextWhenTheRecognizerIsTooSlow) {
  Clock::duration afterStop;
  HostRun run = stoppedAfterSpeech("VOXLINE_SLOW_END", "10", afterStop);

  expectFinalIsTheLastPartial(run);
  EXPECT_GE(afterStop, std::chrono::milliseconds(2500));
  EXPECT_EQ(run.standardError, "");
}

// A recognizer three times too slow for speech, stopped with seconds of it
// still to decode, finishes on its own before the grace runs out, with what
// it decoded by then.
TEST_F(StopGrace, ARecognizerFarBehindFinishesBeforeTheGrace) {
  Clock::duration afterStop;
  HostRun run = stoppedAfterSpeech("VOXLINE_SLOW_DECODE", "20", afterStop);

  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back().value("final", false), true) << run.lines.back();
  EXPECT_EQ(run.status, 0);
  EXPECT_LT(afterStop, std::chrono::milliseconds(2500));
  EXPECT_EQ(run.standardError, "");
}

// Speech is decoded again once the run has learned its level. On a machine
// that has become too busy for that pass, "stop" comes while it runs, with
// the last words not yet decoded: the pass gives way at once, the words stand
// as they were before it, and the speech it held up is decoded after them.
TEST_F(StopGrace, DecodingAgainGivesWayWithoutLosingWords) {
  std::vector<int16_t> speech;
  // The pass comes once the first two have been heard.
  for (const char* part : {"goforward.raw", "something.raw", "goforward.raw"}) {
    std::vector<int16_t> samples = samplesOf(recordings + part);
    std::vector<int16_t> pause = quietRoom(24000);
    speech.insert(speech.end(), samples.begin(), samples.end());
    speech.insert(speech.end(), pause.begin(), pause.end());
  }
  std::string path = server.folder + "/speech.raw";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(speech.data()),
             static_cast<std::streamsize>(speech.size() * sizeof(int16_t)));

  Clock::duration afterStop;
  HostRun run = stoppedAfterSpeech("VOXLINE_SLOW_AGAIN", "100", afterStop, path);

  ASSERT_FALSE(run.lines.empty());
  nlohmann::json final = run.lines.back();
  std::string text = final.value("text", "");
  EXPECT_EQ(final.value("final", false), true) << final;
  EXPECT_EQ(text.substr(0, textAtStop.size()), textAtStop) << text;
  EXPECT_GT(text.size(), textAtStop.size() + 1) << "nothing decoded after " << textAtStop;
  EXPECT_EQ(run.status, 0);
  EXPECT_LT(afterStop, std::chrono::milliseconds(2500));
  EXPECT_EQ(run.standardError, "");
}

}  // namespace
}  // namespace voxline::testing
