#include "platform/linux/decoding_plan.h"

namespace voxline::platform::linux_backend {

bool endsUtterance(UtteranceEnds& ends, bool speech) {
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

bool decodesAgain(bool settled, bool done, uint64_t heard, uint64_t cap) {
  return settled && !done && heard <= cap;
}

}  // namespace voxline::platform::linux_backend
