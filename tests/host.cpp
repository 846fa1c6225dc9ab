/*
 * Runs a program with each standard stream on a pipe and collects its output lines, standard error
 * and exit status, or kills it at a deadline. commandOf builds all of the child's memory before
 * fork, so between fork and exec the child only calls dup2, open, close and execvp. runHost hands
 * the input to a detached thread through a shared HostInput, then polls both output pipes on the
 * calling thread, which is also where the launch's callbacks run. HostInput's mutex lets that
 * thread and the callbacks write and close in any order.
 */
#include "host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace voxline::testing {

Command commandOf(const std::vector<std::string>& arguments,
                  const std::vector<std::pair<std::string, std::string>>& environment) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable)
    variables.emplace_back(*variable);
  // In order, as setenv and unsetenv would: a later change of a name wins.
  for (const auto& [name, value] : environment) {
    // Example: {"A","1"} then {"A",""} first sets A=1, then removes every A entry, so A ends up
    // absent.
    std::erase_if(variables,
                  [&](const std::string& entry) { return entry.starts_with(name + "="); });
    if (!value.empty()) variables.push_back(name + "=" + value);
  }
  Command command;
  command.strings = arguments;
  command.strings.insert(command.strings.end(), variables.begin(), variables.end());
  // Pointers only once the strings stay where they are.
  for (size_t i = 0; i < command.strings.size(); ++i) {
    char* string = command.strings[i].data();
    (i < arguments.size() ? command.argv : command.envp).push_back(string);
  }
  command.argv.push_back(nullptr);
  command.envp.push_back(nullptr);
  return command;
}

void execute(const Command& command) {
  // execvp takes the new program's environment, and its PATH search, from environ.
  environ = const_cast<char**>(command.envp.data());
  execvp(command.argv[0], command.argv.data());
  // _exit skips the atexit handlers and stdio buffers copied from the parent.
  _exit(127);
}

bool HostInput::write(const std::string& text) {
  std::lock_guard lock(mutex_);
  size_t done = 0;
  // Partial writes are retried until the whole text is written. The result is false once the
  // descriptor is closed, or when write fails, for example with EPIPE after the child closes its
  // input.
  while (fd_ >= 0 && done < text.size()) {
    ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

void HostInput::close() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

void splitLines(std::string& pending, const Launch& launch, HostRun& run,
                const std::shared_ptr<HostInput>& input) {
  size_t end;
  // Only complete lines are taken; a trailing partial line stays in pending until more output
  // arrives.
  while ((end = pending.find('\n')) != std::string::npos) {
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    run.rawLines.push_back(line);
    if (launch.jsonLines) {
      try {
        run.lines.push_back(nlohmann::json::parse(line));
      } catch (const nlohmann::json::exception& e) {
        ADD_FAILURE() << "not a JSON line: " << line << " (" << e.what() << ")";
      }
    }
    // The callback gets every line, even one that failed to parse.
    if (launch.onLine) launch.onLine(line, input);
  }
}

}  // namespace

HostRun runHost(const Launch& launch) {
  // With SIGPIPE ignored, writing to a child that has closed its input fails with an error instead
  // of ending the test process.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the pipes out of the exec'd program; the copies made by dup2 do not carry the
  // flag and survive.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  std::vector<std::string> arguments = {launch.program};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  Command command = commandOf(arguments, launch.environment);
  pid_t child = fork();
  if (child == 0) {
    switch (launch.mode) {
      case Input::keepOpen:
      case Input::closeAfter:
        dup2(in[0], STDIN_FILENO);
        break;
      case Input::devNull:
        dup2(open("/dev/null", O_RDONLY | O_CLOEXEC), STDIN_FILENO);
        break;
      case Input::closed:
        close(STDIN_FILENO);
        break;
    }
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execute(command);
  }
  // The parent closes the child's ends so that reads see end of file once the child exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);

  auto input = std::make_shared<HostInput>(in[1], child);
  if (launch.mode == Input::keepOpen || launch.mode == Input::closeAfter) {
    // Written from a thread of its own: a large input must not stall reading
    // the output.
    std::thread([text = launch.input, mode = launch.mode, input] {
      input->write(text);
      if (mode == Input::closeAfter) input->close();
    }).detach();
  } else {
    input->close();
  }

  HostRun run;
  std::string pendingOut;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<int>(launch.timeoutSeconds * 1000));
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      kill(child, SIGKILL);
      break;
    }
    // On a timeout or an interrupted poll, the loop goes round again and the deadline is checked
    // again.
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (pollfd& fd : fds) {
      if (fd.fd < 0 || fd.revents == 0) continue;
      char buffer[65536];
      ssize_t n = read(fd.fd, buffer, sizeof buffer);
      // End of file or a read error retires that stream; the loop ends when both are retired.
      if (n <= 0) {
        close(fd.fd);
        fd.fd = -1;
        --open;
      } else if (fd.fd == out[0]) {
        pendingOut.append(buffer, static_cast<size_t>(n));
        splitLines(pendingOut, launch, run, input);
      } else {
        run.standardError.append(buffer, static_cast<size_t>(n));
        if (launch.onStandardError) launch.onStandardError(run.standardError, input);
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  if (!pendingOut.empty() && launch.jsonLines) {
    ADD_FAILURE() << "output ends without a line feed: " << pendingOut;
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A killed child, timed out or not, reports -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Closing here makes any later write, from the writer thread or a callback, do nothing.
  input->close();
  return run;
}

}  // namespace voxline::testing
