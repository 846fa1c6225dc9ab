// The process itself in trouble: a thread that cannot be started, libraries
// told by the environment to log. Every run still ends as the protocol says,
// and standard error stays silent.

#include <gtest/gtest.h>

#include <iostream>

#include "host.h"
#include "linux/faults.h"
#include "linux/sound_server.h"

namespace voxline::testing {
namespace {

const nlohmann::json listening = {{"state", "listening"}, {"onDevice", true}};

// An error line alone with its status, or the listening line, partial lines
// and one final line, last, with status 0.
void expectTheProtocolsShape(const HostRun& run) {
  EXPECT_FALSE(run.timedOut);
  ASSERT_FALSE(run.lines.empty());
  if (run.lines.front().contains("error")) {
    EXPECT_EQ(run.lines.size(), 1u);
    EXPECT_TRUE(run.status == 2 || run.status == 3 || run.status == 5) << run.status;
    return;
  }
  EXPECT_EQ(run.lines.front(), listening);
  for (size_t i = 1; i + 1 < run.lines.size(); ++i) EXPECT_EQ(run.lines[i]["final"], false);
  EXPECT_EQ(run.lines.back().value("final", false), true);
  EXPECT_EQ(run.status, 0);
}

class ThreadThatCannotStart : public SpeechServerTest, public ::testing::WithParamInterface<int> {};

// Each of the threads the program starts, in turn, cannot be created: the
// model's loader, the permission answer, the sound server's loop, the stream's
// writer, the recognition task, the command reader.
TEST_P(ThreadThatCannotStart, EndsTheRunAsTheProtocolSays) {
  Launch launch = voxline();
  injectFault(launch, "VOXLINE_FAIL_THREAD", std::to_string(GetParam()));
  launch.input = "stop\n";
  HostRun run = runHost(launch);

  expectTheProtocolsShape(run);
  EXPECT_EQ(run.standardError, "");
  std::cout << "thread " << GetParam()
            << " failed: " << (run.rawLines.empty() ? "" : run.rawLines.front()) << ", status "
            << run.status << "\n";
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadThatCannotStart, ::testing::Range(1, 9));

class StandardOutputThatFails : public SpeechServerTest,
                                public ::testing::WithParamInterface<const char*> {};

// Nothing can be written: the run still ends, at "stop", rather than trying
// again for ever.
TEST_P(StandardOutputThatFails, EndsTheRunAtStop) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' own poll goes straight to the system, past the fault
  // library: the fault would be half made, writes failing and waits not.
  if (std::string(GetParam()) == "poll") GTEST_SKIP() << "poll cannot be faked under a sanitizer";
#endif
  Launch launch = voxline();
  injectFault(launch, "VOXLINE_STDOUT", GetParam());
  launch.input = "stop\n";
  HostRun run = runHost(launch);

  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.rawLines, std::vector<std::string>{});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.standardError, "");
}

INSTANTIATE_TEST_SUITE_P(Faults, StandardOutputThatFails, ::testing::Values("zero", "poll"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "zero" ? "WriteTakesNothing"
                                                                    : "WaitForRoomFails";
                         });

struct Logging {
  const char* name;
  bool withServer;
};

void PrintTo(const Logging& c, std::ostream* os) {
  *os << c.name;
}

class LibrariesAskedToLog : public SpeechServerTest,
                            public ::testing::WithParamInterface<Logging> {};

TEST_P(LibrariesAskedToLog, WriteNothingToStandardError) {
  Launch launch = voxline();
  launch.environment.insert(launch.environment.end(), {{"PULSE_LOG", "4"},
                                                       {"PULSE_LOG_META", "1"},
                                                       {"PULSE_LOG_TIME", "1"},
                                                       {"PULSE_LOG_BACKTRACE", "5"}});
  if (!GetParam().withServer) {
    launch.environment.push_back({"PULSE_SERVER", "unix:" + server.folder + "/nobody"});
  }
  launch.input = "stop\n";
  HostRun run = runHost(launch);

  expectTheProtocolsShape(run);
  EXPECT_EQ(run.status, GetParam().withServer ? 0 : 5);
  EXPECT_EQ(run.standardError, "");
}

INSTANTIATE_TEST_SUITE_P(Environments, LibrariesAskedToLog,
                         ::testing::Values(Logging{"Listening", true}, Logging{"NoServer", false}),
                         [](const ::testing::TestParamInfo<Logging>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace voxline::testing
