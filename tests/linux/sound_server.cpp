#include "linux/sound_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

namespace voxline::testing {

// Feeds the pipe source: every 10 ms it writes enough to stay `ahead` of the
// clock, from the recordings queued to play, or else the noise floor. Sample
// i is heard at start + i / rate.
struct Microphone {
  static constexpr int rate = 16000;
  static constexpr int64_t ahead = rate / 4;  // 250 ms

  int fd = -1;
  std::thread feeder;
  std::atomic<bool> stopping{false};
  std::chrono::steady_clock::time_point start;

  std::mutex mutex;
  std::condition_variable played;
  std::deque<int16_t> queued;
  int64_t written = 0;  // samples since start

  ~Microphone() {
    stopping = true;
    if (feeder.joinable()) feeder.join();
    if (fd >= 0) close(fd);
  }

  // Writes the whole block, unless the feeder is being stopped or the pipe
  // has stayed full for a second: the server is gone, and what it no longer
  // hears goes unheard, as the rest of the recording will.
  void writeAll(const int16_t* samples, size_t count) {
    const char* bytes = reinterpret_cast<const char*>(samples);
    size_t left = count * sizeof(int16_t);
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (left > 0 && !stopping && std::chrono::steady_clock::now() < giveUp) {
      ssize_t n = write(fd, bytes, left);
      if (n > 0) {
        bytes += n;
        left -= static_cast<size_t>(n);
        giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd room{fd, POLLOUT, 0};
        poll(&room, 1, 50);
      } else if (n < 0 && errno != EINTR) {
        return;
      }
    }
  }

  void feed() {
    std::minstd_rand noise(20261212);
    std::uniform_int_distribution<int> floor(-3, 3);
    std::vector<int16_t> block;
    while (!stopping) {
      auto now = std::chrono::steady_clock::now();
      int64_t due = std::chrono::duration_cast<std::chrono::microseconds>(now - start).count() *
                        rate / 1'000'000 +
                    ahead;
      int queuedInPipe = 0;
      ioctl(fd, FIONREAD, &queuedInPipe);
      {
        std::lock_guard lock(mutex);
        // A source nobody records from may not read its pipe (PipeWire
        // suspends it). The room sound of that time goes unheard instead of
        // piling up in the pipe ahead of the next recording.
        if (queued.empty() && queuedInPipe / 2 >= ahead) written = due;
        block.clear();
        for (int64_t at = written; at < due; ++at) {
          if (queued.empty()) {
            block.push_back(static_cast<int16_t>(floor(noise)));
          } else {
            block.push_back(queued.front());
            queued.pop_front();
          }
        }
        written = due;
        if (queued.empty()) played.notify_all();
      }
      writeAll(block.data(), block.size());
      std::this_thread::sleep_until(now + std::chrono::milliseconds(10));
    }
  }
};

namespace {

pid_t spawn(const std::vector<std::string>& arguments,
            const std::vector<std::pair<std::string, std::string>>& environment,
            const std::string& log) {
  Command command = commandOf(arguments, environment);
  pid_t child = fork();
  if (child == 0) {
    // A group of its own, so that everything it starts can be ended by id.
    setsid();
    int output = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, STDIN_FILENO);
    execute(command);
  }
  return child;
}

bool accepts(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool waitUntilAccepting(const SoundServer& server) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!accepts(server.socket)) {
    if (std::chrono::steady_clock::now() > deadline || waitpid(server.pid, nullptr, WNOHANG) != 0) {
      ADD_FAILURE() << "the sound server did not come up; see " << server.folder << "/server.log";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Opens the pipe the server reads and starts feeding it. Opened for reading
// and writing, so that the open never waits and a server gone does not end
// the feeder with a signal.
std::shared_ptr<Microphone> feedMicrophone(const std::string& pipe) {
  auto microphone = std::make_shared<Microphone>();
  // The server makes the pipe as it loads the source, which may be after it
  // has begun to accept clients.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((microphone->fd = open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (microphone->fd < 0) {
    ADD_FAILURE() << "cannot open the microphone's pipe " << pipe;
    return microphone;
  }
  microphone->start = std::chrono::steady_clock::now();
  microphone->feeder = std::thread([raw = microphone.get()] { raw->feed(); });
  return microphone;
}

std::string pipeSourceArguments(const std::string& folder) {
  return "module-pipe-source source_name=mic file=" + folder +
         "/mic.fifo format=s16le rate=16000 channels=1";
}

SoundServer newServerFolder() {
  SoundServer server;
  char folder[] = "/tmp/voxline-sound-XXXXXX";
  server.folder = mkdtemp(folder);
  std::filesystem::create_directories(server.folder + "/client");
  std::filesystem::create_directories(server.folder + "/home");
  return server;
}

// PipeWire, its session manager and its PulseAudio server, on a session bus of
// their own, with the same fed microphone as the PulseAudio setup.
SoundServer startPipeWire() {
  SoundServer server = newServerFolder();
  server.socket = server.folder + "/pulse/native";
  // The graph runs at the microphone's rate, as it would at a microphone's
  // own: otherwise every sample is resampled to 48 kHz and back, and no
  // longer exactly what was played. Its cycles are 128 ms long: at 64 ms,
  // with both cores busy, a cycle now and then comes too late for the record
  // stream and 1024 samples are lost in the middle of a recording.
  std::filesystem::create_directories(server.folder + "/home/pipewire/pipewire.conf.d");
  std::ofstream(server.folder + "/home/pipewire/pipewire.conf.d/rate.conf")
      << "context.properties = { default.clock.rate = 16000 default.clock.quantum = 2048 "
         "default.clock.min-quantum = 2048 }\n";
  // The session bus's socket goes in the server's folder too: the bus is
  // killed, not stopped, and would leave it in /tmp.
  std::string bus = server.folder + "/bus.conf";
  std::ofstream(bus)
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
         "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:dir="
      << server.folder
      << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
         "<allow own=\"*\"/></policy></busconfig>\n";
  server.pid = spawn({"dbus-run-session", "--config-file=" + bus, "--", "sh", "-c",
                      "pipewire & sleep 0.2; wireplumber & exec pipewire-pulse"},
                     {{"HOME", server.folder + "/home"},
                      {"XDG_RUNTIME_DIR", server.folder},
                      {"XDG_CONFIG_HOME", server.folder + "/home"},
                      {"XDG_STATE_HOME", server.folder + "/home"},
                      {"PIPEWIRE_RUNTIME_DIR", server.folder},
                      {"PULSE_RUNTIME_PATH", server.folder + "/pulse"}},
                     server.folder + "/server.log");
  if (!waitUntilAccepting(server)) return server;
  pactl(server, "load-module " + pipeSourceArguments(server.folder));
  // The default source is the session manager's to publish, and on a busy
  // machine it may come up after the server answers: until it has taken the
  // mic as the default, a client is told there is none.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pactl(server, "get-default-source") != "mic\n") {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "PipeWire did not take the mic as its default source";
      break;
    }
    if (pactl(server, "list short sources").find("\tmic\t") != std::string::npos) {
      pactl(server, "set-default-source mic");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  server.microphone = feedMicrophone(server.folder + "/mic.fifo");
  return server;
}

}  // namespace

bool onPipeWire() {
  const char* kind = std::getenv("VOXLINE_TEST_SOUND_SERVER");
  return kind != nullptr && std::string(kind) == "pipewire";
}

std::vector<std::pair<std::string, std::string>> SoundServer::clientEnvironment() const {
  return {{"PULSE_SERVER", "unix:" + socket},
          {"HOME", folder + "/client"},
          {"XDG_RUNTIME_DIR", folder + "/client"},
          {"XDG_CONFIG_HOME", folder + "/client"}};
}

SoundServer startSoundServer(const std::vector<std::string>& script) {
  SoundServer server = newServerFolder();
  server.socket = server.folder + "/native";
  // The server runs its script in order, and answers on its socket from the
  // moment the unix protocol loads: with that line last, a server that
  // answers has loaded everything else (another protocol's port, a sink).
  std::vector<std::string> ordered = script;
  std::stable_partition(ordered.begin(), ordered.end(), [](const std::string& line) {
    return line.find("module-native-protocol-unix") == std::string::npos;
  });
  std::ofstream file(server.folder + "/server.pa");
  for (const std::string& line : ordered) file << replaceAll(line, "$DIR", server.folder) << "\n";
  file.close();
  server.pid = spawn({"pulseaudio", "-n", "-F", server.folder + "/server.pa", "--daemonize=no",
                      "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr"},
                     {{"HOME", server.folder + "/home"},
                      {"XDG_RUNTIME_DIR", server.folder},
                      {"XDG_CONFIG_HOME", server.folder + "/home"},
                      {"PULSE_RUNTIME_PATH", server.folder},
                      {"PULSE_STATE_PATH", server.folder + "/home"}},
                     server.folder + "/server.log");
  waitUntilAccepting(server);
  return server;
}

SoundServer startSpeechServer(const std::vector<std::string>& more) {
  if (onPipeWire()) return startPipeWire();
  std::vector<std::string> script = {
      "load-module module-native-protocol-unix auth-anonymous=1 socket=$DIR/native",
      "load-module " + pipeSourceArguments("$DIR"),
      "set-default-source mic",
  };
  script.insert(script.end(), more.begin(), more.end());
  SoundServer server = startSoundServer(script);
  server.microphone = feedMicrophone(server.folder + "/mic.fifo");
  return server;
}

void signalSoundServer(const SoundServer& server, int signal) {
  if (server.pid > 0) kill(-server.pid, signal);
}

void stopSoundServer(SoundServer& server) {
  server.microphone.reset();
  if (server.pid > 0) {
    signalSoundServer(server, SIGKILL);
    waitpid(server.pid, nullptr, 0);
    server.pid = -1;
  }
  if (!server.folder.empty() && !::testing::Test::HasFailure()) {
    std::filesystem::remove_all(server.folder);
  }
}

std::vector<int16_t> samplesOf(const std::string& recording) {
  std::ifstream file(recording, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A WAV file's samples follow its "data" chunk header.
  if (bytes.starts_with("RIFF")) {
    size_t data = bytes.find("data", 12);
    bytes.erase(0, data == std::string::npos ? bytes.size() : data + 8);
  }
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

bool play(const SoundServer& server, const std::string& recording) {
  std::vector<int16_t> samples = samplesOf(recording);
  Microphone* microphone = server.microphone.get();
  if (samples.empty() || microphone == nullptr || !microphone->feeder.joinable()) return false;
  int64_t end;
  {
    std::unique_lock lock(microphone->mutex);
    microphone->queued.insert(microphone->queued.end(), samples.begin(), samples.end());
    microphone->played.wait(lock, [&] { return microphone->queued.empty(); });
    end = microphone->written;
  }
  // Written ahead of the clock: heard once the clock has caught up.
  std::this_thread::sleep_until(microphone->start +
                                std::chrono::microseconds(end * 1'000'000 / Microphone::rate));
  return true;
}

HostRun playWhenListening(Launch launch, const SoundServer& server, const std::string& recording) {
  std::thread player;
  launch.onLine = [&](const std::string& line, const std::shared_ptr<HostInput>& input) {
    if (player.joinable() || !nlohmann::json::parse(line).contains("state")) return;
    player = std::thread([&server, &recording, input] {
      EXPECT_TRUE(play(server, recording));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      input->write("stop\n");
    });
  };
  HostRun run = runHost(launch);
  if (player.joinable()) player.join();
  return run;
}

pid_t startClient(const SoundServer& server, const std::string& program, int input[2],
                  int output[2]) {
  Command command = commandOf({program}, server.clientEnvironment());
  pid_t child = fork();
  if (child == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    execute(command);
  }
  close(input[0]);
  close(output[1]);
  return child;
}

std::string outputOf(const std::string& command) {
  FILE* output = popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, output)) > 0) text.append(buffer, n);
  pclose(output);
  return text;
}

std::string pactl(const SoundServer& server, const std::string& arguments) {
  return outputOf("PULSE_SERVER=unix:" + server.socket + " pactl " + arguments + " 2>&1");
}

std::vector<int16_t> quietRoom(size_t count) {
  std::minstd_rand noise(20261213);
  std::uniform_int_distribution<int> room(-3, 3);
  std::vector<int16_t> samples(count);
  for (int16_t& sample : samples) sample = static_cast<int16_t>(room(noise));
  return samples;
}

int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace voxline::testing
