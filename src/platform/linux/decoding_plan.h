// The decisions of the decoding that depend on the audio alone, frame by
// frame, so that the same speech gives the same words however it arrives:
// where an utterance's frames start and where it ends, and whether to decode
// what was heard again once the run's own mean has settled. Pure: no decoder,
// no threads.

#ifndef VOXLINE_PLATFORM_LINUX_DECODING_PLAN_H_
#define VOXLINE_PLATFORM_LINUX_DECODING_PLAN_H_

#include <cstddef>
#include <cstdint>

namespace voxline::platform::linux_backend {

// Where utterances end. The decoder's voice activity detection says after
// each 10 ms frame whether it hears speech; it already waits half a second
// of quiet before it says no. An utterance ends once it has said no for more
// than `hangover` frames in a row: a shorter pause leaves one utterance, whose
// words the language model reads together. The detection starts knowing
// nothing of the room, and what it calls speech in its first `warmUp` frames
// is not.
struct UtteranceEnds {
  size_t hangover = 0;
  size_t warmUp = 0;
  size_t frames = 0;  // since the detection started, up to warmUp
  bool open = false;  // speech has been heard since the last end
  size_t quiet = 0;   // frames without speech since
};

// Takes the voice activity after one frame; true when the utterance ends there.
bool endsUtterance(UtteranceEnds& ends, bool speech);

// Whether to decode everything heard so far again, from the start, now that
// the run's own mean has settled: once, only while what has been heard is at
// most `cap` samples, so that it never takes longer than decoding that much,
// and never once someone is `awaiting` the final result, which the time is
// then for. Decided at a frame boundary, from the audio alone while the
// audio goes on.
bool decodesAgain(bool settled, bool done, bool awaiting, uint64_t heard, uint64_t cap);

// A sample the speech itself decides, to start an utterance's frames from, so
// that they fall the same way on the same speech wherever it falls against
// frames and buffers: the first sample in [from, to) that is the loudest
// within `reach` on either side and four times louder than anything in the
// `reach` before that, as the first peak of speech after a pause is. Where
// there is no such peak (speech in noise), the first sample that is the
// loudest within `reach` on either side, which moves with the audio too
// unless the search's start passes one; the loudest in the range only where
// there is none of those either. Reads samples from
// `from` - 2 `reach` to `to` + `reach`, within [0, size).
size_t anchorSample(const int16_t* samples, size_t size, size_t from, size_t to, size_t reach);

// Where an utterance's frames start: `lead` samples before its anchor, or,
// where that would reach back before `earliest` (the start of the audio, or
// the end of the utterance before), as many whole `frame`s before the anchor
// as fit after it; never before `earliest`. The frames then fall the same way
// on the speech whatever came before, and only how much room sound leads
// into it differs.
size_t utteranceStart(size_t anchor, size_t earliest, size_t lead, size_t frame);

// Where the block of decoding that begins at `at` ends: at the first sample
// after `at` a whole number of `block`s from `anchor`, before or after it.
// The run's mean is handed to the decoder between blocks, so blocks that fall
// the same way on the speech hand it over at the same frames however much
// came before it; the first block of an utterance is as short as that needs.
size_t blockEnd(size_t at, size_t anchor, size_t block);

}  // namespace voxline::platform::linux_backend

#endif  // VOXLINE_PLATFORM_LINUX_DECODING_PLAN_H_
