/*
 * Counts each run of zeros in the filter, across calls, and settles it only when a nonzero sample
 * or the end of the audio arrives.
 */
#include "platform/linux/digital_silence.h"

namespace voxline::platform::linux_backend {

void withoutDigitalSilence(DigitalSilence& filter, const int16_t* samples, size_t count,
                           std::vector<int16_t>& out) {
  for (size_t i = 0; i < count; ++i) {
    if (samples[i] == 0) {
      ++filter.zeros;
      continue;
    }
    // A run of 159 zeros then a 7 gives 159 zeros and the 7; a run of 160 gives only the 7.
    if (filter.zeros < DigitalSilence::droppedRun) out.insert(out.end(), filter.zeros, 0);
    filter.zeros = 0;
    out.push_back(samples[i]);
  }
}

void endOfAudio(DigitalSilence& filter, std::vector<int16_t>& out) {
  if (filter.zeros < DigitalSilence::droppedRun) out.insert(out.end(), filter.zeros, 0);
  filter.zeros = 0;
}

}  // namespace voxline::platform::linux_backend
