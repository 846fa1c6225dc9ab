// The decisions of the decoding that depend on the audio alone, frame by
// frame, so that the same speech gives the same words however it arrives:
// where an utterance ends, and whether to decode what was heard again once
// the run's own mean has settled. Pure: no decoder, no threads.

#ifndef VOXLINE_PLATFORM_LINUX_DECODING_PLAN_H_
#define VOXLINE_PLATFORM_LINUX_DECODING_PLAN_H_

#include <cstddef>
#include <cstdint>

namespace voxline::platform::linux_backend {

// Where utterances end. The decoder's voice activity detection says after
// each 10 ms frame whether it hears speech; it already waits half a second
// of quiet before it says no. An utterance ends once it has said no for more
// than `hangover` frames in a row: a shorter pause leaves one utterance, whose
// words the language model reads together.
struct UtteranceEnds {
  size_t hangover = 0;
  bool open = false;  // speech has been heard since the last end
  size_t quiet = 0;   // frames without speech since
};

// Takes the voice activity after one frame; true when the utterance ends there.
bool endsUtterance(UtteranceEnds& ends, bool speech);

// Whether to decode everything heard so far again, from the start, now that
// the run's own mean has settled: once, and only while what has been heard
// is at most `cap` samples, so that it never takes longer than decoding that
// much. Decided at a frame boundary, from the audio alone.
bool decodesAgain(bool settled, bool done, uint64_t heard, uint64_t cap);

}  // namespace voxline::platform::linux_backend

#endif  // VOXLINE_PLATFORM_LINUX_DECODING_PLAN_H_
