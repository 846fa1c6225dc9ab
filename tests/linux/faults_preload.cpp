// Faults injected into the real program from below, as a library preloaded
// before the ones it links:
//
//   VOXLINE_FAIL_THREAD=N   the Nth thread the process starts (counting from
//                           1) cannot be created, as when a user's process
//                           limit is reached
//   VOXLINE_SLOW_DECODE=MS  PocketSphinx takes MS milliseconds more over
//                           each piece of audio it is given, as on a machine
//                           too slow or too busy to keep up
//   VOXLINE_SLOW_AGAIN=MS   the same, but only over audio from before audio
//                           it has been given already: decoding the run
//                           again, on a machine that has become busy
//   VOXLINE_SLOW_END=S      PocketSphinx takes S seconds more to close each
//                           utterance, as a decoder far behind would
//   VOXLINE_SLOW_LOAD=S     the model takes S seconds more to load, as on a
//                           busy machine or a cold disk
//   VOXLINE_BUSY_SERVER=N   the first N connections to the sound server's
//                           socket are turned away at once (EAGAIN), as by a
//                           server too busy to let one more client wait
//   VOXLINE_STDOUT=zero     every write to standard output takes nothing and
//                           says so (returns 0)
//   VOXLINE_STDOUT=poll     standard output is always full (EAGAIN), and
//                           waiting for room fails (ENOMEM)
//
// Everything else is the real library's own.

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

int setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : 0;
}

bool standardOutputIs(const char* fault) {
  const char* value = std::getenv("VOXLINE_STDOUT");
  return value != nullptr && std::strcmp(value, fault) == 0;
}

std::atomic<int> threadsStarted{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (threadsStarted.fetch_add(1) + 1 == setting("VOXLINE_FAIL_THREAD")) return EAGAIN;
  return real(thread, attributes, start, argument);
}

// The sound server's socket, PulseAudio's or PipeWire's: ".../native".
bool isSoundServer(const sockaddr* address, socklen_t length) {
  if (address == nullptr || address->sa_family != AF_UNIX) return false;
  const auto* local = reinterpret_cast<const sockaddr_un*>(address);
  size_t size = strnlen(local->sun_path, length - offsetof(sockaddr_un, sun_path));
  std::string_view path(local->sun_path, size);
  return path.ends_with("/native");
}

std::atomic<int> turnedAway{0};

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
  using Connect = int (*)(int, const sockaddr*, socklen_t);
  static const auto real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
  if (isSoundServer(address, length) && turnedAway.fetch_add(1) < setting("VOXLINE_BUSY_SERVER")) {
    errno = EAGAIN;
    return -1;
  }
  return real(fd, address, length);
}

extern "C" int ps_end_utt(void* decoder) {
  using End = int (*)(void*);
  static const auto real = reinterpret_cast<End>(dlsym(RTLD_NEXT, "ps_end_utt"));
  if (int seconds = setting("VOXLINE_SLOW_END")) sleep(static_cast<unsigned>(seconds));
  return real(decoder);
}

extern "C" int ps_process_raw(void* decoder, const int16_t* data, size_t samples, int noSearch,
                              int fullUtterance) {
  using Process = int (*)(void*, const int16_t*, size_t, int, int);
  static const auto real = reinterpret_cast<Process>(dlsym(RTLD_NEXT, "ps_process_raw"));
  // The audio heard is one array, never moved, so audio from before what
  // came before lies at a lower address.
  static std::atomic<const int16_t*> furthest{nullptr};
  bool again = data < furthest.load();
  if (!again) furthest = data + samples;
  int milliseconds = setting("VOXLINE_SLOW_DECODE");
  if (again) milliseconds += setting("VOXLINE_SLOW_AGAIN");
  if (milliseconds > 0) usleep(static_cast<useconds_t>(milliseconds) * 1000);
  return real(decoder, data, samples, noSearch, fullUtterance);
}

extern "C" void* ps_init(void* config) {
  using Init = void* (*)(void*);
  static const auto real = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "ps_init"));
  if (int seconds = setting("VOXLINE_SLOW_LOAD")) sleep(static_cast<unsigned>(seconds));
  return real(config);
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const auto real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  if (fd == STDOUT_FILENO && standardOutputIs("zero")) return 0;
  if (fd == STDOUT_FILENO && standardOutputIs("poll")) {
    errno = EAGAIN;
    return -1;
  }
  return real(fd, data, size);
}

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
  using Poll = int (*)(pollfd*, nfds_t, int);
  static const auto real = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
  if (standardOutputIs("poll") && count == 1 && fds[0].fd == STDOUT_FILENO &&
      (fds[0].events & POLLOUT) != 0) {
    errno = ENOMEM;
    return -1;
  }
  return real(fds, count, timeout);
}
