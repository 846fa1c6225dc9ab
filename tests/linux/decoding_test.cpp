// The recognition task fed a recording whole, as fast as it decodes
// (voxline_decode_recording): its words depend on the samples alone, so these
// tests need no sound server and come out the same on any machine.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "linux/sound_server.h"

namespace voxline::testing {
namespace {

const std::string recordings = "/usr/share/pocketsphinx/test/data/";
using Samples = std::vector<int16_t>;

class Decoding : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/voxline-decoding-XXXXXX";
    folder = mkdtemp(name);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // The final text of the samples.
  std::string decoded(const Samples& samples) {
    std::string path = folder + "/recording.raw";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(int16_t)));
    std::string text = outputOf(std::string(VOXLINE_DECODE_RECORDING) + " " + path);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  std::string folder;
};

Samples operator+(Samples first, const Samples& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

Samples scaled(const Samples& samples, double gain) {
  Samples out;
  for (int16_t sample : samples) out.push_back(static_cast<int16_t>(std::lround(sample * gain)));
  return out;
}

// 30 dB quieter than the model expects, the first words come right only once
// they are decoded again with the run's own mean.
TEST_F(Decoding, QuietSpeechIsHeardAgainWithTheRunsOwnMean) {
  Samples speech = scaled(samplesOf(recordings + "goforward.raw"), 0.0316) + quietRoom(24000) +
                   scaled(samplesOf(recordings + "something.raw"), 0.0316);
  EXPECT_EQ(decoded(speech), "Go forward 10 meters go somewhere and do something");
}

// Room sounds of the kinds microphones hear, four seconds of each.
struct Room {
  const char* name;
  double (*sample)(std::minstd_rand& noise, size_t i);
};

void PrintTo(const Room& c, std::ostream* os) {
  *os << c.name;
}

double hiss(std::minstd_rand& noise, size_t) {
  return std::normal_distribution<double>(0, 100)(noise);
}

double hum(std::minstd_rand& noise, size_t i) {
  return 42 * std::sin(2 * M_PI * 100 * static_cast<double>(i) / 16000) +
         std::normal_distribution<double>(0, 9)(noise);
}

double rumble(std::minstd_rand& noise, size_t i) {
  static double level = 0;
  level = (i == 0 ? 0 : 0.98 * level) + std::normal_distribution<double>(0, 6)(noise);
  return level;
}

// The room going on under the speech.
Samples inTheRoom(const Room& room, const Samples& speech) {
  std::minstd_rand noise(7);
  size_t lead = 64000;
  Samples samples(lead + speech.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    double sample = room.sample(noise, i) + (i >= lead ? speech[i - lead] : 0);
    samples[i] = static_cast<int16_t>(std::lround(std::clamp(sample, -32768.0, 32767.0)));
  }
  return samples;
}

// Speech that follows an utterance soon after the decoder has waited through
// its quiet to end it keeps its first words: listening already knows the room
// and does not learn the speech's start as more of it. Two commands, quiet in
// hiss, 75 ms apart: hiss where listening, deaf for its first half second,
// took "go forward" for the room.
TEST_F(Decoding, SpeechSoonAfterAnUtteranceKeepsItsFirstWords) {
  auto hissed = [](const Samples& speech, unsigned seed) {
    std::minstd_rand noise(seed);
    Samples samples;
    for (int16_t sample : speech) {
      samples.push_back(static_cast<int16_t>(
          std::lround(0.3 * sample + std::normal_distribution<double>(0, 60)(noise))));
    }
    return samples;
  };
  for (unsigned seed : {9, 12}) {
    Samples first = hissed(samplesOf(recordings + "something.raw"), seed);
    Samples pause = hissed(Samples(1200), seed + 200);
    Samples second = hissed(samplesOf(recordings + "goforward.raw"), seed + 100);
    std::string words = decoded(first + pause + second);
    EXPECT_TRUE(words.starts_with("Go somewhere and do something go forward"))
        << words << " (hiss " << seed << ")";
  }
}

class DigitalSilenceFirst : public Decoding, public ::testing::WithParamInterface<Room> {};

// A microphone that opens muted: a second and a half of exact zeros before the
// room is heard changes no word.
TEST_P(DigitalSilenceFirst, ChangesNoWord) {
  Samples speech = samplesOf(recordings + "goforward.raw");
  Samples zeros(24000, 0);
  Samples room = inTheRoom(GetParam(), speech);
  std::string words = decoded(room);
  EXPECT_NE(words, "");
  EXPECT_EQ(decoded(zeros + room), words);
  EXPECT_EQ(decoded(zeros + speech), decoded(speech));
}

INSTANTIATE_TEST_SUITE_P(Rooms, DigitalSilenceFirst,
                         ::testing::Values(Room{"Hiss", hiss}, Room{"Hum", hum},
                                           Room{"Rumble", rumble}),
                         [](const ::testing::TestParamInfo<Room>& info) {
                           return std::string(info.param.name);
                         });

// Where the capture began against the speech, to the sample: more of the same
// room sound in front changes no word, whether it moves the speech by whole
// frames or by parts of one. A read sentence whose words, decoded from where
// the capture began, moved with it; digits spoken from the first moment,
// before listening has learned the room, whose first words a shorter lead
// before the anchor lost; and a quiet read sentence that starts within the
// lead, whose words moved while the run's mean heard all of the room before
// it and was handed over wherever the blocks from the start of the audio fell.
struct Recording {
  const char* name;
  const char* file;
  bool inHiss;
  double gain;
};

void PrintTo(const Recording& c, std::ostream* os) {
  *os << c.name;
}

class WhereverItFalls : public Decoding, public ::testing::WithParamInterface<Recording> {};

TEST_P(WhereverItFalls, TheSameSpeechGivesTheSameWords) {
  Samples recording = scaled(samplesOf(recordings + GetParam().file), GetParam().gain);
  if (GetParam().inHiss) recording = inTheRoom(Room{"Hiss", hiss}, recording);
  std::string words = decoded(recording);
  EXPECT_NE(words, "");
  for (size_t more : {1, 77, 1017, 2047}) {
    Samples shifted(recording.begin(), recording.begin() + static_cast<ptrdiff_t>(more));
    EXPECT_EQ(decoded(shifted + recording), words) << more << " samples more";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, WhereverItFalls,
    ::testing::Values(Recording{"ReadSentence",
                                "librivox/sense_and_sensibility_01_austen_64kb-0920.wav", true, 1},
                      Recording{"SpokenFromTheFirstMoment", "tidigits/dhd.2934z.raw", false, 1},
                      Recording{"QuietSentenceWithinTheLead",
                                "librivox/sense_and_sensibility_01_austen_64kb-0930.wav", false,
                                0.0316}),
    [](const ::testing::TestParamInfo<Recording>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voxline::testing
