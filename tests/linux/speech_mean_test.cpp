// The run's own cepstral mean: speech frames told from room sound by their
// energy, weighed against the model's guess by how many there are.

#include "platform/linux/speech_mean.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voxline::platform::linux_backend {
namespace {

// Frames of two coefficients: the energy, and one that tells them apart.
struct Frames {
  float energy;
  float value;
  int count;
};

struct Case {
  const char* name;
  std::vector<Frames> heard;  // in order
  std::vector<float> expected;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The model guesses an energy of 40 with a value of 0, worth 100 frames.
const std::vector<float> prior = {40, 0};

// An estimate that has heard the frames, one by one, in order.
SpeechMean heard(const std::vector<Frames>& heard) {
  SpeechMean mean = speechMeanFrom(prior);
  for (const Frames& frames : heard) {
    for (int i = 0; i < frames.count; ++i) {
      float frame[] = {frames.energy, frames.value};
      addFrames(mean, frame, 1);
    }
  }
  return mean;
}

class SpeechMeanCases : public ::testing::TestWithParam<Case> {};

TEST_P(SpeechMeanCases, WeighsSpeechAgainstTheModelsGuess) {
  SpeechMean mean = heard(GetParam().heard);
  std::vector<float> result = currentMean(mean);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_NEAR(result[0], GetParam().expected[0], 1e-3);
  EXPECT_NEAR(result[1], GetParam().expected[1], 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SpeechMeanCases,
    ::testing::Values(
        Case{"NothingHeard", {}, {40, 0}},
        Case{"TooFewFramesForAFloor", {{20, 5, 2}, {60, 9, 5}}, {40, 0}},
        // Room sound alone never stands out from itself.
        Case{"OnlyRoomSound", {{25, 5, 300}}, {40, 0}},
        // As many speech frames as the guess is worth: halfway.
        Case{"SpeechAsMuchAsTheGuess", {{25, 5, 100}, {60, 8, 100}}, {50, 4}},
        // The room sound around the speech counts for nothing.
        Case{"RoomSoundOnBothSides", {{25, 5, 100}, {60, 8, 100}, {25, 5, 200}}, {50, 4}},
        Case{"MuchSpeechOutweighsTheGuess", {{25, 5, 1100}, {60, 8, 9000}}, {59.78022f, 7.91209f}},
        // Within the margin of the floor is not speech; just above it is.
        Case{"JustUnderTheMargin", {{25, 5, 100}, {35, 8, 100}}, {40, 0}},
        Case{"JustOverTheMargin", {{25, 5, 100}, {35.5, 8, 100}}, {37.75, 4}},
        // Speech from the first frame stands out only once a pause has set a
        // floor under it.
        Case{"SpeechFromTheFirstFrameAlone", {{60, 8, 50}}, {40, 0}},
        Case{"SpeechFromTheFirstFrameThenAPause", {{60, 8, 100}, {25, 5, 100}}, {50, 4}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

struct Settling {
  const char* name;
  std::vector<Frames> heard;
  bool settled;
};

void PrintTo(const Settling& c, std::ostream* os) {
  *os << c.name;
}

class SpeechMeanSettling : public ::testing::TestWithParam<Settling> {};

TEST_P(SpeechMeanSettling, AfterThreeSecondsOfSpeech) {
  SpeechMean mean = heard(GetParam().heard);
  EXPECT_EQ(hasSettled(mean), GetParam().settled);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SpeechMeanSettling,
    ::testing::Values(
        Settling{"NothingHeard", {}, false}, Settling{"ALongSilence", {{25, 5, 6000}}, false},
        Settling{"JustShort", {{25, 5, 100}, {60, 8, 299}}, false},
        Settling{"JustEnough", {{25, 5, 100}, {60, 8, 300}}, true},
        // Pauses between the words do not count, but do not undo
        // what was heard.
        Settling{"WithPauses", {{25, 5, 100}, {60, 8, 150}, {25, 5, 100}, {60, 8, 150}}, true},
        // Loud throughout: nothing stands out from a floor inside it.
        Settling{"NoFloorUnderTheSpeech", {{60, 8, 2000}}, false}),
    [](const ::testing::TestParamInfo<Settling>& info) { return std::string(info.param.name); });

TEST(SpeechMean, TakesFramesInBlocksAsWellAsOneByOne) {
  SpeechMean blocks = speechMeanFrom(prior);
  SpeechMean single = speechMeanFrom(prior);
  std::vector<float> frames;
  for (int i = 0; i < 60; ++i) {
    frames.insert(frames.end(), {i < 30 ? 20.0f : 70.0f, static_cast<float>(i % 7)});
  }
  addFrames(blocks, frames.data(), 25);
  addFrames(blocks, frames.data() + 50, 35);
  for (int i = 0; i < 60; ++i) addFrames(single, frames.data() + 2 * i, 1);
  EXPECT_EQ(currentMean(blocks), currentMean(single));
}

}  // namespace
}  // namespace voxline::platform::linux_backend
