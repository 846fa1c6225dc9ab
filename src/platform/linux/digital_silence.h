// Digital silence taken out of the audio before anything hears it.
//
// A microphone that opens muted, or a device that starts with zeros, hands
// over stretches of exact zeros. No real microphone's own noise is ever that
// quiet, so they are no room sound: left in, they would set the floor every
// estimate of the room measures from at nothing, and the room's sound after
// them would stand above that floor like speech. A run of zeros at least
// `droppedRun` long is left out whole; shorter ones (a waveform crossing
// zero, a click) stay.
//
// The filter remembers a run across calls, so the samples that come out do
// not depend on how the audio was cut into buffers. Pure: no threads, no I/O.

#ifndef VOXLINE_PLATFORM_LINUX_DIGITAL_SILENCE_H_
#define VOXLINE_PLATFORM_LINUX_DIGITAL_SILENCE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace voxline::platform::linux_backend {

struct DigitalSilence {
  // 10 ms at 16 kHz: one of the decoder's frames.
  static constexpr size_t droppedRun = 160;
  size_t zeros = 0;  // the run of zeros at the end of what came in, held back
};

// Appends to `out` the samples that are not digital silence. The zeros at the
// end are held back until it is known whether their run is long enough to be
// left out.
void withoutDigitalSilence(DigitalSilence& filter, const int16_t* samples, size_t count,
                           std::vector<int16_t>& out);

// At the end of the audio: appends the zeros held back when their run was too
// short to be left out.
void endOfAudio(DigitalSilence& filter, std::vector<int16_t>& out);

}  // namespace voxline::platform::linux_backend

#endif  // VOXLINE_PLATFORM_LINUX_DIGITAL_SILENCE_H_
