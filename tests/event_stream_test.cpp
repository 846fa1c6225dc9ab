// The event stream: each event one line that parses back exactly, text that
// is not UTF-8 mended rather than lost, and a writer that keeps every line in
// order, the closing one last, without ever making the program wait for its
// host.

#include "events/event_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace voxline {
namespace {

struct TextCase {
  const char* name;
  std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class TextRoundTrip : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextRoundTrip, IsOneLineThatDecodesToTheSameText) {
  const std::string& text = GetParam().text;
  std::string written = encodeEvent({{"text", text}, {"final", false}});

  ASSERT_FALSE(written.empty());
  ASSERT_EQ(written.back(), '\n');
  std::string line = written.substr(0, written.size() - 1);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  nlohmann::json decoded = nlohmann::json::parse(line);
  EXPECT_EQ(decoded, (nlohmann::json{{"text", text}, {"final", false}}));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextRoundTrip,
    ::testing::Values(TextCase{"Plain", "go forward ten meters"}, TextCase{"Empty", ""},
                      TextCase{"Quotes", "she said \"stop\""},
                      TextCase{"Backslashes", "C:\\path\\ and \\\" and \\\\"},
                      TextCase{"LineBreaks", "one\ntwo\r\nthree\rfour"},
                      TextCase{"ControlCharacters",
                               std::string("tab\there\x01\x1f\x7f") + std::string(1, '\0') + "end"},
                      TextCase{"Solidus", "either/or </script>"},
                      TextCase{"NonAscii", "naïve café, Grüße, 日本語, 🎤"},
                      TextCase{"LineSeparators", "a\u2028b\u2029c"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(EventEncoding, TextThatIsNotUtf8HasEachBadSequenceReplaced) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  for (const Case& c : std::vector<Case>{
           {"\xff", "\uFFFD"},
           {"caf\xe9", "caf\uFFFD"},
           {"caf\xe9 cr\xe8me", "caf\uFFFD cr\uFFFDme"},
           {"cut \xe2\x82", "cut \uFFFD"},
           {"overlong \xc0\xaf", "overlong \uFFFD\uFFFD"},
           {"surrogate \xed\xa0\x80", "surrogate \uFFFD\uFFFD\uFFFD"},
       }) {
    std::string line = encodeEvent({{"text", c.text}, {"final", true}});
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(nlohmann::json::parse(line), (nlohmann::json{{"text", c.decoded}, {"final", true}}))
        << "for " << nlohmann::json::binary({c.text.begin(), c.text.end()}).dump();
  }
}

TEST(EventEncoding, KeepsKindsAndValues) {
  EXPECT_EQ(encodeEvent({{"state", std::string("listening")}, {"onDevice", true}}),
            "{\"state\":\"listening\",\"onDevice\":true}\n");
  EXPECT_EQ(encodeEvent({{"error", std::string("no-microphone")}}),
            "{\"error\":\"no-microphone\"}\n");
}

// A child process whose standard output is a pipe of one page that nobody
// reads until the child has emitted `count` partial lines and said so on a
// second pipe, and a second after that; then it ends the stream. With
// `nonBlocking`, its standard output is opened non-blocking, as some hosts
// hand it over.
struct SlowHostRun {
  bool emittedWhileUnread = false;
  std::vector<std::string> lines;
  int status = -1;
  // The processor time the child took in the second after saying so, while
  // the host did not read: waiting for room must cost none.
  double secondsWhileUnread = 0;
};

// The processor time the process has taken so far, all its threads.
double processorSeconds(pid_t process) {
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's name, which ends with the last ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i < 14; ++i) fields >> field;
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

SlowHostRun emitToAHostThatIsNotReading(int count, bool nonBlocking) {
  int out[2], told[2];
  if (pipe(out) != 0 || pipe(told) != 0) return {};
  fcntl(out[1], F_SETPIPE_SZ, 4096);
  if (nonBlocking) fcntl(out[1], F_SETFL, O_NONBLOCK);
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    emit({{"state", std::string("listening")}, {"onDevice", true}});
    for (int i = 0; i < count; ++i) {
      emit({{"text", "words so far " + std::to_string(i)}, {"final", false}});
    }
    (void)!write(told[1], "x", 1);
    endStream({{"text", std::string("the end")}, {"final", true}}, 0);
  }
  close(out[1]);
  close(told[1]);
  SlowHostRun run;
  // Generous: emit must return at once, but a loaded machine may be slow to
  // run the child at all.
  pollfd said{told[0], POLLIN, 0};
  run.emittedWhileUnread = poll(&said, 1, 30'000) == 1;
  double secondsWhenSaid = processorSeconds(child);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  run.secondsWhileUnread = processorSeconds(child) - secondsWhenSaid;
  std::string written;
  char buffer[65536];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) written.append(buffer, n);
  for (size_t at = 0, end; (end = written.find('\n', at)) != std::string::npos; at = end + 1) {
    run.lines.push_back(written.substr(at, end - at));
  }
  int status = 0;
  waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  close(out[0]);
  close(told[0]);
  return run;
}

TEST(EventWriter, AHostThatStopsReadingNeverHoldsUpTheProgramAndLosesNoLine) {
  for (bool nonBlocking : {false, true}) {
    // Far more than the pipe holds.
    SlowHostRun run = emitToAHostThatIsNotReading(2000, nonBlocking);
    EXPECT_TRUE(run.emittedWhileUnread) << "emit waited for the host; non-blocking " << nonBlocking;
    ASSERT_EQ(run.lines.size(), 2002u) << "non-blocking " << nonBlocking;
    EXPECT_EQ(nlohmann::json::parse(run.lines.front())["state"], "listening");
    for (int i = 0; i < 2000; ++i) {
      EXPECT_EQ(nlohmann::json::parse(run.lines[i + 1]),
                (nlohmann::json{{"text", "words so far " + std::to_string(i)}, {"final", false}}));
    }
    EXPECT_EQ(nlohmann::json::parse(run.lines.back()),
              (nlohmann::json{{"text", "the end"}, {"final", true}}));
    EXPECT_EQ(run.status, 0);
    // A writer that tried again at once would have spun through the second.
    EXPECT_LT(run.secondsWhileUnread, 0.25) << "non-blocking " << nonBlocking;
  }
}

TEST(EventWriter, AHostThatClosedItsEndEndsTheStreamWithTheStatus) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  close(out[0]);
  pid_t child = fork();
  if (child == 0) {
    signal(SIGPIPE, SIG_IGN);
    dup2(out[1], STDOUT_FILENO);
    emit({{"state", std::string("listening")}, {"onDevice", true}});
    endStream({{"error", std::string("microphone")}}, 5);
  }
  close(out[1]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

}  // namespace
}  // namespace voxline
