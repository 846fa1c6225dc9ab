// The cepstral mean a run's own speech has, estimated while it is spoken.
//
// The decoder normalises every cepstral frame by subtracting a mean. Its own
// guess comes with the acoustic model and fits no particular microphone or
// voice, and it learns better only slowly, so the first words of a run are
// decoded with the wrong one. This estimate follows the run instead: it
// averages the frames that carry speech, told from the room sound around them
// by their energy (the first coefficient) standing well above the quietest
// frames heard so far, and it leans on the model's guess only while little
// speech has been heard.
//
// Pure arithmetic on frames: no decoder, no audio, no threads.

#ifndef VOXLINE_PLATFORM_LINUX_SPEECH_MEAN_H_
#define VOXLINE_PLATFORM_LINUX_SPEECH_MEAN_H_

#include <cstddef>
#include <vector>

namespace voxline::platform::linux_backend {

struct SpeechMean {
  // The model's own guess, and how many frames of speech it counts as.
  std::vector<float> prior;
  double priorFrames = 100;
  // How far above the floor of the energies heard so far a frame's energy
  // must be to count as speech: the floor is their tenth percentile.
  float margin = 10;
  // How many frames of speech (10 ms each) make the estimate settled: enough
  // to decode again what came before with it.
  size_t settledFrames = 300;

  // Every frame so far, one after the other; the floor moves as they come.
  std::vector<float> frames;
};

// A new estimate that knows only the model's guess.
SpeechMean speechMeanFrom(std::vector<float> prior);

// Adds count frames of prior.size() coefficients each.
void addFrames(SpeechMean& mean, const float* cepstra, size_t count);

// The mean to normalise with now: the mean of the speech frames, weighed
// against the model's guess by their number. The guess alone before any
// speech.
std::vector<float> currentMean(const SpeechMean& mean);

// Whether enough speech has been heard for the estimate to have settled.
bool hasSettled(const SpeechMean& mean);

}  // namespace voxline::platform::linux_backend

#endif  // VOXLINE_PLATFORM_LINUX_SPEECH_MEAN_H_
