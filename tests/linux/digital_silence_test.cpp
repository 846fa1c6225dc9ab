// Digital silence left out of the audio: long runs of exact zeros go, whatever
// buffers they arrive in; everything else stays, in order.

#include "platform/linux/digital_silence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voxline::platform::linux_backend {
namespace {

// A stretch of audio: `count` samples of `value`.
struct Run {
  int16_t value;
  size_t count;
};

std::vector<int16_t> audio(const std::vector<Run>& runs) {
  std::vector<int16_t> samples;
  for (const Run& run : runs) samples.insert(samples.end(), run.count, run.value);
  return samples;
}

// The audio through the filter in buffers of `buffer` samples, then its end.
std::vector<int16_t> filtered(const std::vector<int16_t>& samples, size_t buffer) {
  DigitalSilence filter;
  std::vector<int16_t> out;
  for (size_t at = 0; at < samples.size(); at += buffer) {
    withoutDigitalSilence(filter, samples.data() + at, std::min(buffer, samples.size() - at), out);
  }
  endOfAudio(filter, out);
  return out;
}

struct Case {
  const char* name;
  std::vector<Run> in;
  std::vector<Run> out;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class DigitalSilenceCases : public ::testing::TestWithParam<Case> {};

TEST_P(DigitalSilenceCases, LeaveTheSameSamplesWhateverTheBuffers) {
  std::vector<int16_t> in = audio(GetParam().in);
  for (size_t buffer : {size_t{1}, size_t{7}, size_t{160}, size_t{1024}, in.size() + 1}) {
    EXPECT_EQ(filtered(in, buffer), audio(GetParam().out)) << "buffers of " << buffer;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Audio, DigitalSilenceCases,
    ::testing::Values(
        Case{"NoZeros", {{3, 5}, {-2, 4}}, {{3, 5}, {-2, 4}}},
        // A waveform crossing zero, a click of silence: heard as they are.
        Case{"ShortRunStays", {{3, 5}, {0, 159}, {-2, 4}}, {{3, 5}, {0, 159}, {-2, 4}}},
        Case{"TenMillisecondsGo", {{3, 5}, {0, 160}, {-2, 4}}, {{3, 5}, {-2, 4}}},
        // A microphone that opens muted, then hears the room.
        Case{"OpeningZerosGo", {{0, 24000}, {2, 300}}, {{2, 300}}},
        Case{"MutedInTheMiddleGoes", {{2, 300}, {0, 5000}, {-1, 300}}, {{2, 300}, {-1, 300}}},
        Case{"LongRunAtTheEndGoes", {{2, 300}, {0, 400}}, {{2, 300}}},
        Case{"ShortRunAtTheEndStays", {{2, 300}, {0, 100}}, {{2, 300}, {0, 100}}},
        Case{"NothingButZeros", {{0, 16000}}, {}}, Case{"NoAudio", {}, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voxline::platform::linux_backend
