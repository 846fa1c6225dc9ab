/*
 * Estimates the cepstral mean of a run's own speech and blends it with the model's prior.
 * addFrames only appends raw coefficients. currentMean and hasSettled each rebuild the estimate
 * from every stored frame through speechIn. speechIn takes the floor as the tenth-percentile
 * energy, adds the margin, and sums the frames above that threshold. With fewer than ten frames
 * nothing counts as speech, so currentMean returns the prior.
 */
#include "platform/linux/speech_mean.h"

#include <algorithm>
#include <utility>

namespace voxline::platform::linux_backend {
namespace {

// Fewer frames than this give no floor worth the name.
constexpr size_t framesForAFloor = 10;

// The sum of the speech frames heard so far, and their count.
struct Speech {
  std::vector<double> sum;
  size_t frames = 0;
};

// The floor is the count/10-th smallest energy: with 25 frames that is index 2, the third
// smallest.
Speech speechIn(const SpeechMean& mean) {
  size_t width = mean.prior.size();
  Speech speech{std::vector<double>(width, 0), 0};
  // Integer division drops a trailing partial frame, and a zero width yields no frames rather than
  // dividing by zero.
  size_t count = width == 0 ? 0 : mean.frames.size() / width;
  if (count < framesForAFloor) return speech;
  std::vector<float> energies(count);
  for (size_t i = 0; i < count; ++i) energies[i] = mean.frames[i * width];
  auto tenth = energies.begin() + static_cast<std::ptrdiff_t>(count / 10);
  std::nth_element(energies.begin(), tenth, energies.end());
  float threshold = *tenth + mean.margin;
  for (size_t i = 0; i < count; ++i) {
    const float* frame = &mean.frames[i * width];
    // Frames at or below the threshold are room sound and add nothing.
    if (frame[0] <= threshold) continue;
    for (size_t j = 0; j < width; ++j) speech.sum[j] += frame[j];
    ++speech.frames;
  }
  return speech;
}

}  // namespace

SpeechMean speechMeanFrom(std::vector<float> prior) {
  SpeechMean mean;
  mean.prior = std::move(prior);
  return mean;
}

void addFrames(SpeechMean& mean, const float* cepstra, size_t count) {
  mean.frames.insert(mean.frames.end(), cepstra, cepstra + count * mean.prior.size());
}

std::vector<float> currentMean(const SpeechMean& mean) {
  Speech speech = speechIn(mean);
  std::vector<float> result(mean.prior.size());
  for (size_t j = 0; j < result.size(); ++j) {
    // With prior 1, priorFrames 100 and 100 speech frames averaging 3, this gives (100 + 300) /
    // 200 = 2.
    result[j] = static_cast<float>((mean.prior[j] * mean.priorFrames + speech.sum[j]) /
                                   (mean.priorFrames + static_cast<double>(speech.frames)));
  }
  return result;
}

bool hasSettled(const SpeechMean& mean) {
  return speechIn(mean).frames >= mean.settledFrames;
}

}  // namespace voxline::platform::linux_backend
