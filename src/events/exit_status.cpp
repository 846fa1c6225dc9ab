/*
 * Looks up each Failure's error code and exit status in one table whose rows follow the order of
 * Failure's values, and ends the stream with that code as the closing error event.
 */
#include "events/exit_status.h"

#include "events/event_stream.h"

namespace voxline {
namespace {

struct FailureEntry {
  const char* code;
  int status;
};

// Indexed by Failure.
constexpr FailureEntry failureTable[] = {
    {"speech-permission", 2}, {"microphone-permission", 2},
    {"unavailable", 3},       {"no-microphone", 5},
    {"microphone", 5},
};

}  // namespace

const char* errorCode(Failure failure) {
  return failureTable[failure].code;
}

int exitStatus(Failure failure) {
  return failureTable[failure].status;
}

void fail(Failure failure) {
  endStream({{"error", std::string(errorCode(failure))}}, exitStatus(failure));
}

}  // namespace voxline
