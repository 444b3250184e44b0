/*
 * Starts child processes for the tests and collects what they print. A ChildProcess gets just the
 * environment, streams and directory it is given; its output is read through Pump, which drains
 * standard output and error together, so that neither pipe fills up and blocks the child. Lines of
 * standard error can be read while it runs; Wait then collects the rest and reaps it. A
 * BackgroundProcess is simpler: it inherits the environment, has its standard output read by the
 * line and runs until its destructor stops it.
 */
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <stdexcept>
#include <utility>

namespace test_support {
namespace {

// Owns both ends of a pipe; -1 marks an end that is closed or handed over, which the destructor
// skips. O_CLOEXEC keeps the originals out of the child, while the copies that dup2 makes for it
// stay open.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  void CloseWriteEnd() {
    close(fds[1]);
    fds[1] = -1;
  }
};

// The pointers lead into `strings`, which must outlive them unchanged. The closing null is how
// exec finds the end of argv and envp.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, Streams streams,
                           const std::string& directory) {
  Pipe out;
  Pipe err;
  int terminal = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  const bool terminal_streams = streams.err == Streams::Err::kTerminal;
  if (terminal_streams) {
    // All three on a pseudo-terminal, whose master side is collected as standard error.
    close(err.fds[0]);
    if (openpty(&err.fds[0], &terminal, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    // openpty sets no close-on-exec flag, so without this the child would hold the master side of
    // its own terminal.
    fcntl(err.fds[0], F_SETFD, FD_CLOEXEC);
    for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_adddup2(&actions, terminal, fd);
    posix_spawn_file_actions_addclose(&actions, terminal);
  } else {
    if (streams.close_stdin) {
      posix_spawn_file_actions_addclose(&actions, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (streams.close_stdout) {
      posix_spawn_file_actions_addclose(&actions, 1);
    } else {
      posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    }
    if (streams.err == Streams::Err::kClosed) {
      posix_spawn_file_actions_addclose(&actions, 2);
    } else {
      if (streams.err == Streams::Err::kBrokenPipe) {
        // With no reader left before the child starts, its first write to standard error fails
        // with EPIPE or raises SIGPIPE.
        close(err.fds[0]);
        err.fds[0] = -1;
      }
      posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
    }
  }
  // Ignored signals stay ignored across exec: give the child the defaults.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // The signal mask is inherited across exec as well, so a signal blocked in the test would stay
  // blocked in the child.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings;
  for (const auto& [key, value] : env) env_strings.push_back(key + "=" + value);
  auto argv = CStrings(argv_strings);
  auto envp = CStrings(env_strings);

  const int spawned =
      posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent's copies of the child's ends must go, here and below: while one is open, the read
  // side does not see the end when the child exits, and Wait would run to its limit.
  if (terminal >= 0) close(terminal);
  if (spawned != 0) throw std::runtime_error("cannot start " + program);
  out.CloseWriteEnd();
  err.CloseWriteEnd();
  // Takes the read end over from the Pipe, which would otherwise close it on return. A stream that
  // is not collected keeps no descriptor here.
  if (!streams.close_stdout && !terminal_streams) std::swap(out_, out.fds[0]);
  if (streams.err == Streams::Err::kCollect || terminal_streams) std::swap(err_, err.fds[0]);
}

// Kills and reaps a child that Wait has not; after Wait pid_ is -1, so a process that later gets
// the same number is not hit.
ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

// Waits once, up to wait_ms (-1: no limit), and reads at most 4096 bytes from each stream that is
// ready. poll passes over descriptors of -1. A read of 0 or an error, which is how a terminal
// reports that its other side is gone, closes the stream.
void ChildProcess::Pump(int wait_ms) {
  std::array<pollfd, 2> fds{{{out_, POLLIN, 0}, {err_, POLLIN, 0}}};
  if (poll(fds.data(), fds.size(), wait_ms) <= 0) return;
  int* owners[2] = {&out_, &err_};
  std::string* sinks[2] = {&result_.out, &result_.err};
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
    if (got > 0) {
      sinks[i]->append(buffer, static_cast<std::size_t>(got));
    } else {
      close(*owners[i]);
      *owners[i] = -1;
    }
  }
}

// Moves err_read_ past the line and leaves result_.err whole, so Wait still returns the full text.
// With "a\nb" collected, it returns "a", sets err_read_ to 2, and then waits for the end of "b".
// Empty when the time is up or the stream has closed.
std::string ChildProcess::ReadErrLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const std::size_t end = result_.err.find('\n', err_read_);
    if (end != std::string::npos) {
      std::string line = result_.err.substr(err_read_, end - err_read_);
      err_read_ = end + 1;
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (err_ < 0 || left.count() <= 0) return {};
    // The cast cuts 1.7 ms down to 1, so one is added to keep poll from waking just before the
    // deadline.
    Pump(static_cast<int>(left.count()) + 1);
  }
}

std::string ChildProcess::ReadErrLineWith(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    std::string line = ReadErrLine(left);
    // An empty result while the stream is open can be a blank line, so the search goes on until
    // the deadline.
    if (line.empty() && err_ < 0) return {};
    if (line.find(text) != std::string::npos) return line;
  }
}

// For use before Wait, which sets pid_ to -1: kill takes that as every process it may signal.
void ChildProcess::Signal(int signal) const { kill(pid_, signal); }

// Reads until both streams close, then waits for the exit, under one deadline for both. Past it
// the child is killed and timed_out set, and what it had already written is still collected.
// Either exit_code or term_signal is set from the status.
ProcessResult ChildProcess::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (out_ >= 0 || err_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!result_.timed_out && left.count() <= 0) {
      kill(pid_, SIGKILL);
      result_.timed_out = true;
    }
    Pump(result_.timed_out ? -1 : static_cast<int>(left.count()) + 1);
  }
  int status = 0;
  if (result_.timed_out) {
    waitpid(pid_, &status, 0);
  } else {
    // Both outputs closed (or were never collected): wait out the rest of the limit.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        result_.timed_out = true;
        waitpid(pid_, &status, 0);
        break;
      }
      usleep(2000);
    }
  }
  pid_ = -1;
  if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.term_signal = WTERMSIG(status);
  return result_;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         std::chrono::milliseconds limit, Streams streams) {
  return ChildProcess(program, args, env, streams).Wait(limit);
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
  Pipe out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  std::vector<std::string> strings = argv;
  auto args = CStrings(strings);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
  pid_ = pid;
  // Lets ReadLine see the end of the output if the child dies, where it would otherwise block.
  out.CloseWriteEnd();
  out_ = out.fds[0];
  out.fds[0] = -1;
}

// Waits without a limit, so the child has to end on SIGTERM.
BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

// Reads byte by byte so that nothing after the newline is taken from the next call. It blocks
// until a line or the end of the output comes.
std::string BackgroundProcess::ReadLine() {
  std::string line;
  char c = 0;
  while (read(out_, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace test_support
