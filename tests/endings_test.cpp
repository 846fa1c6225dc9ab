// The ways listening ends: stop command, end of input (or no way to read it),
// the listening limit, and the grace period after each, with capture stopped
// once and in order.

#include <gtest/gtest.h>

#include "scripted_run.h"

namespace voxline::testing {
namespace {

// The scenario delivers the partial "go forward" at 1.0 s. Results listed in afterEndAudio are
// timed from the stop, so a 0.4 entry lands at 1.4 s.
nlohmann::json stopAfterFirstPartial(const nlohmann::json& afterEndAudio) {
  return {{"results", nlohmann::json::array({result(1.0, "go forward")})},
          {"afterEndAudio", afterEndAudio},
          {"inputAt", nlohmann::json::array({1.0})}};
}

// Runs the scenario with a host that writes "stop" once the first partial
// result shows.
ScriptedRun runWithHost(const nlohmann::json& scenario) {
  // The flag lives on this stack frame, and the lambda that captures it is used only inside
  // runScripted.
  bool stopped = false;
  return runScripted(scenario, "", Input::keepOpen,
                     [&stopped](const std::string& line, const std::shared_ptr<HostInput>& input) {
                       // A line without "final" counts as final, so the listening line is skipped.
                       // The flag makes the first partial the only one that writes "stop".
                       if (stopped || nlohmann::json::parse(line).value("final", true)) return;
                       stopped = true;
                       EXPECT_TRUE(input->write("stop\n"));
                     });
}

TEST(Stop, FinalResultWithinTheGraceIsTheLastLine) {
  ScriptedRun run = runWithHost(
      stopAfterFirstPartial(nlohmann::json::array({result(0.4, "go forward ten", true)})));
  EXPECT_EQ(run.lines, (std::vector<nlohmann::json>{
                           {{"state", "listening"}, {"onDevice", true}},
                           {{"text", "go forward"}, {"final", false}},
                           {{"text", "go forward ten"}, {"final", true}},
                       }));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.timeOf("stopEngine"), 1.0);
  // The stop comes at 1.0 and the final result arrives 0.4 s later, ending the run before the 2.5
  // s grace would.
  EXPECT_DOUBLE_EQ(run.timeOf("exit 0"), 1.4);
  EXPECT_EQ(run.standardError, "");
}

TEST(Stop, CaptureEndsEngineThenTapThenRequestAndArmsTheGrace) {
  ScriptedRun run = runWithHost(stopAfterFirstPartial(nlohmann::json::array()));
  std::vector<std::string> calls = run.calls();
  int first = run.indexOf("stopEngine");
  ASSERT_GE(first, 0);
  // This is the same order stopListening follows: engine first, then tap, then request, then the
  // grace timer.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + first, calls.begin() + first + 4),
            (std::vector<std::string>{"stopEngine", "removeTap bus=0", "endAudio buffers=3",
                                      "timer 2.5"}));
}

TEST(Stop, WithoutAFinalResultTheGraceEndsWithTheLastText) {
  ScriptedRun run = runWithHost(stopAfterFirstPartial(nlohmann::json::array()));
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines.back(), (nlohmann::json{{"text", "go forward"}, {"final", true}}));
  EXPECT_EQ(run.status, 0);
  // The stop at 1.0 plus the 2.5 s grace gives 3.5, and the last partial's text is repeated as
  // final.
  EXPECT_DOUBLE_EQ(run.timeOf("exit 0"), 3.5);
}

TEST(Stop, ResultsKeepComingWhileStopping) {
  ScriptedRun run = runWithHost(stopAfterFirstPartial(
      nlohmann::json::array({result(0.2, "go forward"), result(0.3, "go forward ten"),
                             result(1.0, "go forward ten meters", true)})));
  // The repeated "go forward" shows that each result is emitted even when its text has not
  // changed.
  EXPECT_EQ(run.lines, (std::vector<nlohmann::json>{
                           {{"state", "listening"}, {"onDevice", true}},
                           {{"text", "go forward"}, {"final", false}},
                           {{"text", "go forward"}, {"final", false}},
                           {{"text", "go forward ten"}, {"final", false}},
                           {{"text", "go forward ten meters"}, {"final", true}},
                       }));
}

TEST(Stop, StopWrittenWhilePermissionsArePendingStopsRightAfterListeningBegins) {
  ScriptedRun run = runScripted({}, "stop\n");
  EXPECT_LT(run.indexOf("task"), run.indexOf("stopEngine"));
  // The "stop" waits in the pipe until the reader starts, which happens after the task, so the
  // stop lands at time 0.
  EXPECT_EQ(run.timeOf("stopEngine"), 0);
  EXPECT_EQ(run.lines, (std::vector<nlohmann::json>{{{"state", "listening"}, {"onDevice", true}},
                                                    {{"text", ""}, {"final", true}}}));
}

TEST(Stop, AReaderThatCannotStartEndsListeningAsTheEndOfInputWould) {
  ScriptedRun run = runScripted({{"readerStarts", false}});
  EXPECT_EQ(run.count("reader failed"), 1);
  EXPECT_EQ(run.timeOf("stopEngine"), 0);
  // The reader cannot start, so stopListening runs at 0, and the grace ends the run at 2.5.
  EXPECT_DOUBLE_EQ(run.timeOf("exit 0"), 2.5);
  EXPECT_EQ(run.lines, (std::vector<nlohmann::json>{{{"state", "listening"}, {"onDevice", true}},
                                                    {{"text", ""}, {"final", true}}}));
}

TEST(Limit, NobodySpeaksAndNoStopComes) {
  ScriptedRun run = runScripted({});
  EXPECT_EQ(run.timeOf("stopEngine"), 60);
  // The 60 s limit plus the 2.5 s grace gives 62.5.
  EXPECT_DOUBLE_EQ(run.timeOf("exit 0"), 62.5);
  EXPECT_EQ(run.lines, (std::vector<nlohmann::json>{{{"state", "listening"}, {"onDevice", true}},
                                                    {{"text", ""}, {"final", true}}}));
}

TEST(Limit, TheWaitForPermissionsDoesNotCount) {
  ScriptedRun run = runScripted({{"results", nlohmann::json::array({result(59.9, "late words")})}});
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines.back(), (nlohmann::json{{"text", "late words"}, {"final", true}}));
  // Words at 59.9 s still count because the limit timer is armed only after listening begins,
  // after the reader.
  EXPECT_LT(run.indexOf("reader"), run.indexOf("timer 60"));
}

TEST(Limit, StopThenLimitStopCaptureOnceAndScheduleFinishOnce) {
  // The host stops at 59 s; the limit fires inside the grace.
  nlohmann::json scenario = {{"results", nlohmann::json::array({result(59.0, "almost")})},
                             {"inputAt", nlohmann::json::array({59.0})}};
  ScriptedRun run = runWithHost(scenario);
  EXPECT_EQ(run.count("stopEngine"), 1);
  EXPECT_EQ(run.count("removeTap bus=0"), 1);
  EXPECT_EQ(run.count("endAudio buffers=3"), 1);
  EXPECT_EQ(run.count("timer 2.5"), 1);
  // The host stops at 59, and the limit at 60 finds stopping already set, so the exit comes at 59
  // + 2.5 = 61.5.
  EXPECT_DOUBLE_EQ(run.timeOf("exit 0"), 61.5);
  EXPECT_EQ(run.lines.back(), (nlohmann::json{{"text", "almost"}, {"final", true}}));
}

}  // namespace
}  // namespace voxline::testing
