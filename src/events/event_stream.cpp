#include "events/event_stream.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/main_queue.h"

namespace voxline {
namespace {

struct Writer {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  bool writing = false;  // a line is being written outside the lock
  bool failed = false;   // standard output took an error: nothing more goes out
  bool started = false;
  bool threadless = false;  // no thread could be started: emit writes itself
};

// Never destroyed: the writer thread uses it until the process ends.
Writer& writer = *new Writer;

// Writes the whole line, waiting for room when standard output is a full
// pipe, even one opened non-blocking. False once standard output fails: an
// error, a write that takes nothing, or no way left to wait for room. Each of
// those would otherwise be tried again for ever.
bool writeLine(const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t count = write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (count > 0) {
      done += static_cast<size_t>(count);
    } else if (count == 0) {
      return false;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd output{STDOUT_FILENO, POLLOUT, 0};
      while (poll(&output, 1, -1) < 0) {
        if (errno != EINTR) return false;
      }
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Takes the next line under the lock and writes it outside it, so emit never
// waits for the host.
void writeQueued(std::unique_lock<std::mutex>& lock) {
  while (!writer.lines.empty()) {
    std::string line = std::move(writer.lines.front());
    writer.lines.pop_front();
    if (writer.failed) continue;
    writer.writing = true;
    lock.unlock();
    bool written = writeLine(line);
    lock.lock();
    writer.writing = false;
    writer.failed = writer.failed || !written;
  }
  writer.changed.notify_all();
}

void runWriter() {
  std::unique_lock lock(writer.mutex);
  for (;;) {
    writer.changed.wait(lock, [] { return !writer.lines.empty(); });
    writeQueued(lock);
  }
}

void queue(std::string line) {
  std::unique_lock lock(writer.mutex);
  writer.lines.push_back(std::move(line));
  if (!writer.started) {
    writer.started = true;
    try {
      std::thread(runWriter).detach();
    } catch (const std::system_error&) {
      // Without a thread of its own the stream still works, in order; only a
      // host that stops reading can now hold up the main queue.
      writer.threadless = true;
    }
  }
  if (writer.threadless) {
    writeQueued(lock);
  } else {
    writer.changed.notify_all();
  }
}

}  // namespace

void emit(const Event& event) {
  queue(encodeEvent(event));
}

void endStream(const Event& closing, int status) {
  queue(encodeEvent(closing));
  {
    std::unique_lock lock(writer.mutex);
    writer.changed.wait(lock, [] { return writer.lines.empty() && !writer.writing; });
  }
  platform::exitProcess(status);
}

}  // namespace voxline
