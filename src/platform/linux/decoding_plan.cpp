#include "platform/linux/decoding_plan.h"

#include <algorithm>
#include <cstdlib>

namespace voxline::platform::linux_backend {

bool endsUtterance(UtteranceEnds& ends, bool speech) {
  if (ends.frames < ends.warmUp) {
    ++ends.frames;
    return false;
  }
  if (speech) {
    ends.open = true;
    ends.quiet = 0;
    return false;
  }
  if (!ends.open || ++ends.quiet <= ends.hangover) return false;
  ends.open = false;
  ends.quiet = 0;
  return true;
}

bool decodesAgain(bool settled, bool done, bool awaiting, uint64_t heard, uint64_t cap) {
  return settled && !done && !awaiting && heard <= cap;
}

namespace {

int magnitude(int16_t sample) {
  return std::abs(static_cast<int>(sample));
}

// Whether nothing in [from, to) is louder than `level`.
bool nothingLouder(const int16_t* samples, size_t from, size_t to, int level) {
  for (size_t i = from; i < to; ++i) {
    if (magnitude(samples[i]) > level) return false;
  }
  return true;
}

}  // namespace

size_t anchorSample(const int16_t* samples, size_t size, size_t from, size_t to, size_t reach) {
  to = std::min(to, size);
  size_t loudest = from;
  size_t firstPeak = to;
  for (size_t i = from; i < to; ++i) {
    int level = magnitude(samples[i]);
    if (level > magnitude(samples[loudest])) loudest = i;
    size_t before = i > reach ? i - reach : 0;
    size_t quiet = before > reach ? before - reach : 0;
    // The first of equal peaks: louder than all before it, as loud as any
    // after it.
    if (!nothingLouder(samples, before, i, level - 1) ||
        !nothingLouder(samples, i + 1, std::min(size, i + reach + 1), level)) {
      continue;
    }
    if (nothingLouder(samples, quiet, before, level / 4)) return i;
    if (firstPeak == to) firstPeak = i;
  }
  return firstPeak < to ? firstPeak : loudest;
}

size_t utteranceStart(size_t anchor, size_t earliest, size_t lead, size_t frame) {
  if (anchor >= earliest) return anchor - std::min(lead, (anchor - earliest) / frame * frame);
  // An anchor inside the utterance before: the first frame after its end
  // that still falls on the anchor's grid.
  return earliest + (frame - (earliest - anchor) % frame) % frame;
}

size_t blockEnd(size_t at, size_t anchor, size_t block) {
  size_t end = at + (anchor % block + block - at % block) % block;
  return end == at ? end + block : end;
}

}  // namespace voxline::platform::linux_backend
