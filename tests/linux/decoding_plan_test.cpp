// Where utterances end and when the run is decoded again: decided from the
// audio alone, frame by frame.

#include "platform/linux/decoding_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voxline::platform::linux_backend {
namespace {

struct Ending {
  const char* name;
  size_t hangover;
  std::string activity;  // the voice activity after each frame: 's' speech, '.' none
  std::string ends;      // '|' where an utterance ends, ' ' elsewhere
};

void PrintTo(const Ending& c, std::ostream* os) {
  *os << c.name;
}

class UtteranceEndings : public ::testing::TestWithParam<Ending> {};

TEST_P(UtteranceEndings, ComeAfterTheHangoverOfQuiet) {
  UtteranceEnds ends{GetParam().hangover};
  std::string marks;
  for (char frame : GetParam().activity) marks += endsUtterance(ends, frame == 's') ? '|' : ' ';
  EXPECT_EQ(marks, GetParam().ends);
}

INSTANTIATE_TEST_SUITE_P(
    Activity, UtteranceEndings,
    ::testing::Values(Ending{"QuietAloneEndsNothing", 2, "......", "      "},
                      Ending{"NoHangoverEndsAtOnce", 0, "ss.ss.", "  |  |"},
                      Ending{"EndsOnceTheHangoverIsOver", 2, "sss....", "     | "},
                      Ending{"ShorterPauseKeepsOneUtterance", 2, "ss..ss...", "        |"},
                      Ending{"EachUtteranceEndsOnce", 1, "s...s...", "  |   | "},
                      Ending{"SpeechToTheEndEndsNothing", 1, ".sssss", "      "}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

struct Again {
  const char* name;
  bool settled;
  bool done;
  uint64_t heard;
  bool decodes;
};

void PrintTo(const Again& c, std::ostream* os) {
  *os << c.name;
}

class DecodingAgain : public ::testing::TestWithParam<Again> {};

TEST_P(DecodingAgain, OnceTheMeanHasSettledOnceAndWithinTheCap) {
  const Again& c = GetParam();
  EXPECT_EQ(decodesAgain(c.settled, c.done, c.heard, 1000), c.decodes);
}

INSTANTIATE_TEST_SUITE_P(Moments, DecodingAgain,
                         ::testing::Values(Again{"NotYetSettled", false, false, 500, false},
                                           Again{"Settled", true, false, 500, true},
                                           Again{"SettledAtTheCap", true, false, 1000, true},
                                           Again{"SettledPastTheCap", true, false, 1001, false},
                                           Again{"DoneAlready", true, true, 500, false}),
                         [](const ::testing::TestParamInfo<Again>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace voxline::platform::linux_backend
