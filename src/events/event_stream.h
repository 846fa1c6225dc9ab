// The event stream: the protocol on standard output.
//
// Every event is a flat map from text keys to text or boolean values, written
// as one compact JSON object on one line, so that a host reading a pipe sees
// each event as soon as it happens. Nothing but events is ever written to
// standard output.
//
// The stream has one owner, this module, and one writer: a thread of its own
// that writes the lines in the order they were emitted, as fast as the host
// reads them. The main queue never waits for the host: emit only queues the
// line, so timers and "stop" keep working, and the microphone is released on
// time, while a host is not reading. The stream ends with exactly one closing
// event, written last by construction: endStream is the only way to write one,
// and it never returns.
//
// Threading: emit and endStream are called on the main queue only.

#ifndef VOXLINE_EVENTS_EVENT_STREAM_H_
#define VOXLINE_EVENTS_EVENT_STREAM_H_

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace voxline {

using EventValue = std::variant<std::string, bool>;
// Keys in the order they are written; readers must not depend on that order.
using Event = std::vector<std::pair<std::string, EventValue>>;

// The event as one line of compact JSON, with its line feed. Control
// characters are escaped, so the line holds no other line break. Text that is
// not valid UTF-8 has each bad sequence replaced by U+FFFD: an event is never
// lost for its text, least of all a final one a host waits for.
std::string encodeEvent(const Event& event);

// Queues the event's line for the writer and returns at once. Write errors
// (a host that closed its end) are dropped; emit never fails towards its
// caller and never ends the process.
void emit(const Event& event);

// Queues the closing event (the final text, or an error), waits until the
// writer has written every line or standard output has failed, and ends the
// process with the status. Nothing can be written after it.
[[noreturn]] void endStream(const Event& closing, int status);

}  // namespace voxline

#endif  // VOXLINE_EVENTS_EVENT_STREAM_H_
