// Where utterances start and end and when the run is decoded again: decided
// from the audio alone.

#include "platform/linux/decoding_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace voxline::platform::linux_backend {
namespace {

struct Ending {
  const char* name;
  size_t hangover;
  size_t warmUp;
  std::string activity;  // the voice activity after each frame: 's' speech, '.' none
  std::string ends;      // '|' where an utterance ends, ' ' elsewhere
};

void PrintTo(const Ending& c, std::ostream* os) {
  *os << c.name;
}

class UtteranceEndings : public ::testing::TestWithParam<Ending> {};

TEST_P(UtteranceEndings, ComeAfterTheHangoverOfQuiet) {
  UtteranceEnds ends{GetParam().hangover, GetParam().warmUp};
  std::string marks;
  for (char frame : GetParam().activity) marks += endsUtterance(ends, frame == 's') ? '|' : ' ';
  EXPECT_EQ(marks, GetParam().ends);
}

INSTANTIATE_TEST_SUITE_P(
    Activity, UtteranceEndings,
    ::testing::Values(Ending{"QuietAloneEndsNothing", 2, 0, "......", "      "},
                      Ending{"NoHangoverEndsAtOnce", 0, 0, "ss.ss.", "  |  |"},
                      Ending{"EndsOnceTheHangoverIsOver", 2, 0, "sss....", "     | "},
                      Ending{"ShorterPauseKeepsOneUtterance", 2, 0, "ss..ss...", "        |"},
                      Ending{"EachUtteranceEndsOnce", 1, 0, "s...s...", "  |   | "},
                      Ending{"SpeechToTheEndEndsNothing", 1, 0, ".sssss", "      "},
                      // What the detection takes for speech while it learns
                      // the room opens no utterance.
                      Ending{"SpeechWhileWarmingUpIsNone", 0, 3, "sss....", "       "},
                      Ending{"SpeechAfterWarmingUpCounts", 0, 3, "sssss..", "     | "},
                      Ending{"WarmsUpOnlyAtTheStart", 0, 2, "ss.s.s.", "    | |"}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

struct Again {
  const char* name;
  bool settled;
  bool done;
  bool awaiting;
  uint64_t heard;
  bool decodes;
};

void PrintTo(const Again& c, std::ostream* os) {
  *os << c.name;
}

class DecodingAgain : public ::testing::TestWithParam<Again> {};

TEST_P(DecodingAgain, OnceTheMeanHasSettledOnceAndWithinTheCap) {
  const Again& c = GetParam();
  EXPECT_EQ(decodesAgain(c.settled, c.done, c.awaiting, c.heard, 1000), c.decodes);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, DecodingAgain,
    ::testing::Values(Again{"NotYetSettled", false, false, false, 500, false},
                      Again{"Settled", true, false, false, 500, true},
                      Again{"SettledAtTheCap", true, false, false, 1000, true},
                      Again{"SettledPastTheCap", true, false, false, 1001, false},
                      Again{"DoneAlready", true, true, false, 500, false},
                      // After "stop" the time left is for what is still to decode.
                      Again{"SettledOnceTheFinalIsAwaited", true, false, true, 500, false}),
    [](const ::testing::TestParamInfo<Again>& info) { return std::string(info.param.name); });

// A signal of `length` samples at `level`, alternating in sign, with bursts
// of speech-like peaks: `peaks` lists (position, height).
std::vector<int16_t> signal(size_t length, int level,
                            const std::vector<std::pair<size_t, int>>& peaks) {
  std::vector<int16_t> samples(length);
  for (size_t i = 0; i < length; ++i) samples[i] = static_cast<int16_t>(i % 2 ? level : -level);
  for (auto [at, height] : peaks) samples[at] = static_cast<int16_t>(height);
  return samples;
}

struct Anchoring {
  const char* name;
  std::vector<std::pair<size_t, int>> peaks;
  size_t from, to;
  size_t anchor;
};

void PrintTo(const Anchoring& c, std::ostream* os) {
  *os << c.name;
}

class Anchors : public ::testing::TestWithParam<Anchoring> {};

// Reach 10 samples over a room at level 10, in 200 samples.
TEST_P(Anchors, AreTheFirstPeakAfterAPauseWhereverTheSearchBegins) {
  const Anchoring& c = GetParam();
  std::vector<int16_t> samples = signal(200, 10, c.peaks);
  EXPECT_EQ(anchorSample(samples.data(), samples.size(), c.from, c.to, 10), c.anchor);
}

INSTANTIATE_TEST_SUITE_P(
    Peaks, Anchors,
    ::testing::Values(
        Anchoring{"LonePeak", {{100, 1000}}, 50, 150, 100},
        // The same peak whether the search begins before it or on it.
        Anchoring{"SearchStartingOnThePeak", {{100, 1000}}, 100, 150, 100},
        // A louder peak within reach after it wins over the first one.
        Anchoring{"LouderPeakWithinReach", {{100, 500}, {105, 1000}}, 50, 150, 105},
        // Out of reach, the first one stands.
        Anchoring{"LouderPeakOutOfReach", {{100, 500}, {115, 1000}}, 50, 150, 100},
        // A peak not four times above what came before it is no onset; the
        // next one after a pause is.
        Anchoring{"PeakThatFollowsSpeech", {{80, 1000}, {100, 1200}, {130, 1100}}, 90, 150, 130},
        // Without an onset, the first peak within reach, not the loudest
        // in the range: that one moves with the range's end.
        Anchoring{"NoOnsetInRange", {{80, 1000}, {100, 1200}}, 90, 150, 100},
        Anchoring{"NoOnsetFirstPeak", {{100, 30}, {145, 35}}, 50, 150, 100},
        // Equal peaks: the first.
        Anchoring{"EqualPeaks", {{100, 1000}, {104, -1000}}, 50, 150, 100},
        // Room sound alone has no onset: a little louder sample is none.
        Anchoring{"RoomSoundAlone", {{140, 30}}, 50, 150, 140},
        Anchoring{"EmptyRange", {}, 60, 60, 60}),
    [](const ::testing::TestParamInfo<Anchoring>& info) { return std::string(info.param.name); });

TEST(Anchors, MoveWithTheAudioSampleForSample) {
  std::vector<int16_t> speech = signal(400, 10, {{150, 400}, {160, 900}, {230, 3000}});
  size_t first = anchorSample(speech.data(), speech.size(), 100, 200, 10);
  for (size_t shift : {1, 3, 7, 160}) {
    std::vector<int16_t> shifted(shift, 10);
    shifted.insert(shifted.end(), speech.begin(), speech.end());
    // The search begins wherever the rough detection said, a little off.
    EXPECT_EQ(anchorSample(shifted.data(), shifted.size(), 100 + shift / 2, 200 + shift, 10),
              first + shift)
        << "shift " << shift;
  }
}

struct Start {
  const char* name;
  size_t anchor, earliest;
  size_t start;
};

void PrintTo(const Start& c, std::ostream* os) {
  *os << c.name;
}

class UtteranceStarts : public ::testing::TestWithParam<Start> {};

// A lead of 1000 samples in frames of 100.
TEST_P(UtteranceStarts, FallOnTheAnchorsFramesAndNeverBeforeTheEarliest) {
  const Start& c = GetParam();
  size_t start = utteranceStart(c.anchor, c.earliest, 1000, 100);
  EXPECT_EQ(start, c.start);
  EXPECT_GE(start, c.earliest);
  EXPECT_EQ((c.anchor + 100000 - start) % 100, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Anchors, UtteranceStarts,
    ::testing::Values(Start{"WholeLead", 5000, 0, 4000}, Start{"LeadToTheSample", 1000, 0, 0},
                      // Near the start of the audio, or after the utterance
                      // before: whole frames, so 20 samples more or less in
                      // front give the same frames.
                      Start{"NearTheStart", 740, 0, 40}, Start{"NearTheStartLater", 760, 0, 60},
                      Start{"AfterTheUtteranceBefore", 5000, 4550, 4600},
                      Start{"OnTheUtteranceBeforesEnd", 5000, 5000, 5000},
                      Start{"AnchorInTheUtteranceBefore", 5000, 5030, 5100},
                      Start{"AnchorAFrameIntoIt", 5000, 5100, 5100}),
    [](const ::testing::TestParamInfo<Start>& info) { return std::string(info.param.name); });

struct Block {
  const char* name;
  size_t at, anchor;
  size_t end;
};

void PrintTo(const Block& c, std::ostream* os) {
  *os << c.name;
}

class BlockEnds : public ::testing::TestWithParam<Block> {};

// Blocks of 100 samples.
TEST_P(BlockEnds, FallOnTheAnchorsBlocks) {
  const Block& c = GetParam();
  EXPECT_EQ(blockEnd(c.at, c.anchor, 100), c.end);
}

INSTANTIATE_TEST_SUITE_P(Anchors, BlockEnds,
                         ::testing::Values(Block{"FromTheAnchor", 5000, 5000, 5100},
                                           Block{"WholeBlocksBeforeIt", 4000, 5000, 4100},
                                           Block{"ShortFirstBlock", 4060, 5000, 4100},
                                           Block{"ShortFirstBlockOfOneSample", 4099, 5000, 4100},
                                           Block{"AnchorOffTheStartsGrid", 0, 5030, 30},
                                           Block{"PastTheAnchor", 5250, 5030, 5330},
                                           Block{"AtTheStartOfTheAudio", 0, 0, 100}),
                         [](const ::testing::TestParamInfo<Block>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace voxline::platform::linux_backend
