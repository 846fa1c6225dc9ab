// The real program against a real sound server: recorded speech played into
// the server's fed microphone, the default source, transcribed by PocketSphinx.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "host.h"
#include "linux/sound_server.h"

namespace voxline::testing {
namespace {

// Folder of the PocketSphinx test recordings; joinedRecording prefixes each part's name with it,
// so "goforward.raw" is read from this folder.
const std::string recordings = "/usr/share/pocketsphinx/test/data/";
// The first line of every run, compared whole: an added or missing field fails the test.
const nlohmann::json listening = {{"state", "listening"}, {"onDevice", true}};

using Environment = std::vector<std::pair<std::string, std::string>>;

// LC_ALL and LC_MESSAGES are emptied because either would otherwise take precedence over LANG, so
// the case's lang alone decides the locale.
Environment withLocale(Environment environment, const std::string& lang) {
  environment.insert(environment.end(), {{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", lang}});
  return environment;
}

// How the host ends listening: by writing "stop" to the program's input, or by closing that input.
enum class Ending { stopCommand, closeInput };

struct Speech {
  const char* name;
  std::vector<std::string> recordings;  // played one after the other, with pauses between
  const char* lang;
  Ending ending;
  // The final text the last line must carry, which is also the text the host waits to see before
  // it ends listening.
  const char* expected;
};

void PrintTo(const Speech& c, std::ostream* os) {
  *os << c.name;
}

// The recordings joined into one, with 1.5 s of a quiet room between them.
std::string joinedRecording(const SoundServer& server, const std::vector<std::string>& parts) {
  std::vector<int16_t> samples;
  for (size_t i = 0; i < parts.size(); ++i) {
    // A pause goes only between parts: two recordings get one pause, and a single recording gets
    // none.
    if (i > 0) {
      std::vector<int16_t> pause = quietRoom(24000);
      samples.insert(samples.end(), pause.begin(), pause.end());
    }
    std::vector<int16_t> part = samplesOf(recordings + parts[i]);
    samples.insert(samples.end(), part.begin(), part.end());
  }
  // Raw 16-bit samples with no header; each call overwrites the same speech.raw in the server's
  // folder.
  std::string path = server.folder + "/speech.raw";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(int16_t)));
  return path;
}

// Runs voxline as a host would: once the listening line is out, the recording
// is played into the microphone, and half a second after it the host ends
// listening. A host that shows the words waits for them first (at most 10 s):
// on a machine busy enough that the recognizer falls more than the grace
// period behind, "stop" would rightly end with the words so far.
HostRun listenTo(const SoundServer& server, const Speech& speech) {
  // Started from onLine, but joined only after runHost returns, because the thread captures these
  // locals by reference.
  std::thread host;
  std::mutex mutex;
  std::condition_variable shown;
  std::string text;
  Launch launch;
  launch.program = VOXLINE_PATH;
  launch.environment = withLocale(server.clientEnvironment(), speech.lang);
  launch.timeoutSeconds = 40;
  launch.onLine = [&](const std::string& line, const std::shared_ptr<HostInput>& input) {
    nlohmann::json event = nlohmann::json::parse(line);
    if (event.contains("text")) {
      std::lock_guard lock(mutex);
      text = event["text"];
      shown.notify_all();
    }
    // Only the first line carrying "state" starts the host; once the thread is joinable, later
    // lines never start a second one.
    if (host.joinable() || !event.contains("state")) return;
    // The input is captured by value, so the shared pointer keeps it alive for the whole thread.
    host = std::thread([&, input] {
      EXPECT_TRUE(play(server, joinedRecording(server, speech.recordings)));
      {
        std::unique_lock lock(mutex);
        // Returns as soon as the expected text is shown, or after 10 s; on a timeout the host
        // still ends listening, and the checks then report the text so far.
        shown.wait_for(lock, std::chrono::seconds(10), [&] { return text == speech.expected; });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (speech.ending == Ending::stopCommand) {
        EXPECT_TRUE(input->write("stop\n"));
      } else {
        input->close();
      }
    });
  };
  HostRun run = runHost(launch);
  // No thread exists if no state line ever came, for example when the program failed to start.
  if (host.joinable()) host.join();
  return run;
}

// SpeechServerTest supplies the running sound server, with its speech source, that listenTo plays
// into.
class Transcription : public SpeechServerTest, public ::testing::WithParamInterface<Speech> {};

TEST_P(Transcription, StreamsPartialsAndEndsWithTheRecordingsWords) {
  HostRun run = listenTo(server, GetParam());

  // A fatal check, so that front() and back() below never run on an empty list.
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.front(), listening);
  int finals = 0, partials = 0;
  // Starting at 1 skips the listening line; every later line must carry text, and it is counted by
  // its final flag.
  for (size_t i = 1; i < run.lines.size(); ++i) {
    ASSERT_TRUE(run.lines[i].contains("text")) << run.rawLines[i];
    (run.lines[i]["final"].get<bool>() ? finals : partials)++;
  }
  // Exactly one final result, and at least one partial streamed before it.
  EXPECT_EQ(finals, 1);
  EXPECT_GE(partials, 1);
  EXPECT_EQ(run.lines.back(), (nlohmann::json{{"text", GetParam().expected}, {"final", true}}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.standardError, "");
  EXPECT_FALSE(run.timedOut);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, Transcription,
    ::testing::Values(Speech{"StopCommand",
                             {"goforward.raw"},
                             "en_US.UTF-8",
                             Ending::stopCommand,
                             "Go forward 10 meters"},
                      Speech{"ClosedInput",
                             {"something.raw"},
                             "en_US.UTF-8",
                             Ending::closeInput,
                             "Go somewhere and do something"},
                      Speech{"LocaleWithoutModelUsesEnglish",
                             {"goforward.raw"},
                             "fr_FR.UTF-8",
                             Ending::stopCommand,
                             "Go forward 10 meters"},
                      Speech{"NothingLostAcrossPauses",
                             {"goforward.raw", "something.raw"},
                             "C",
                             Ending::stopCommand,
                             "Go forward 10 meters go somewhere and do something"}),
    [](const ::testing::TestParamInfo<Speech>& info) { return std::string(info.param.name); });

struct Fault {
  const char* name;
  std::vector<std::string> script;  // empty: no server at all
  const char* error;
  int status;
};

void PrintTo(const Fault& c, std::ostream* os) {
  *os << c.name;
}

class StartFaults : public ::testing::TestWithParam<Fault> {};

TEST_P(StartFaults, WriteOnlyTheirErrorLine) {
  // PipeWire's server cannot run these module scripts, so the faults exist only on PulseAudio.
  if (onPipeWire()) GTEST_SKIP() << "these faults are made with PulseAudio's own modules";
  const Fault& fault = GetParam();
  SoundServer server;
  Environment environment;
  if (fault.script.empty()) {
    // No server: mkdtemp creates an empty folder, so the client is pointed at a socket path that
    // nothing listens on.
    char folder[] = "/tmp/voxline-noserver-XXXXXX";
    server.folder = mkdtemp(folder);
    server.socket = server.folder + "/native";
    environment = server.clientEnvironment();
  } else {
    int port = freeLoopbackPort();
    std::vector<std::string> script;
    for (std::string line : fault.script) {
      if (size_t at = line.find("$PORT"); at != std::string::npos) {
        // Only the first "$PORT" on each line is replaced; 5 is the length of "$PORT".
        line.replace(at, 5, std::to_string(port));
      }
      script.push_back(line);
    }
    server = startSoundServer(script);
    environment = server.clientEnvironment();
    // The cookie cases reach the server over TCP, where auth-anonymous=0 makes it demand a cookie,
    // and a 256-byte cookie of 'x' is not the one it accepts.
    if (std::string(fault.name).starts_with("Cookie")) {
      // A client that reaches the server over TCP with a cookie it does not accept.
      std::string cookie = server.folder + "/client/cookie";
      std::ofstream(cookie) << std::string(256, 'x');
      environment.push_back({"PULSE_SERVER", "tcp:127.0.0.1:" + std::to_string(port)});
      environment.push_back({"PULSE_COOKIE", cookie});
    }
  }
  Launch launch;
  launch.program = VOXLINE_PATH;
  launch.environment = withLocale(environment, "en_US.UTF-8");
  // "stop" is waiting on the input from the start, so a program that got past startup would end
  // listening at once instead of running on.
  launch.input = "stop\n";
  HostRun run = runHost(launch);
  // The server is stopped before the checks, so nothing is left running whatever they find.
  stopSoundServer(server);

  // Exactly one line, the error; exit status 5 goes with no-microphone and 2 with
  // microphone-permission.
  std::vector<nlohmann::json> onlyTheError = {nlohmann::json{{"error", fault.error}}};
  EXPECT_EQ(run.lines, onlyTheError);
  EXPECT_EQ(run.status, fault.status);
  EXPECT_EQ(run.standardError, "");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, StartFaults,
    ::testing::Values(
        Fault{"NoServer", {}, "no-microphone", 5},
        Fault{"ServerWithoutSource",
              {"load-module module-native-protocol-unix auth-anonymous=1 socket=$DIR/native"},
              "no-microphone",
              5},
        Fault{"CookieTheServerRefuses",
              {"load-module module-native-protocol-unix auth-anonymous=1 socket=$DIR/native",
               "load-module module-native-protocol-tcp port=$PORT listen=127.0.0.1 "
               "auth-anonymous=0 auth-cookie=$DIR/cookie",
               "load-module module-null-sink sink_name=speech"},
              "microphone-permission",
              2}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voxline::testing
