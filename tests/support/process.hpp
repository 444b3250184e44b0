#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/eventually.hpp"

namespace test_support {

struct ProcessResult {
  int exit_code = -1;      // -1 when the process did not exit normally
  int term_signal = 0;     // the signal that ended it, if one did
  bool timed_out = false;  // killed for running past its time limit
  std::string out;
  std::string err;
};

// How a child's standard streams are set up. By default standard input reads
// /dev/null and both outputs are collected.
struct Streams {
  enum class Err {
    kCollect,
    kClosed,      // descriptor 2 not open at all
    kBrokenPipe,  // a pipe whose reader is already gone
    kTerminal,    // all three standard streams on a pseudo-terminal, which is collected
  };
  bool close_stdin = false;
  bool close_stdout = false;
  Err err = Err::kCollect;
};

// A child process with exactly the environment `env` (nothing inherited) and the
// default disposition of every signal, whatever the test process ignores.
class ChildProcess {
 public:
  // Runs in `directory` when it is not empty.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, Streams streams = {},
               const std::string& directory = "");
  ~ChildProcess();  // kills the child if Wait was never called
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line it writes on standard error, without its newline (it is kept for
  // Wait's result too); empty when the stream ends or `limit` passes first.
  std::string ReadErrLine(std::chrono::milliseconds limit);
  // The next line on standard error that contains `text`, skipping the lines before
  // it; empty when the stream ends or `limit` passes first. For waiting on what the
  // run says rather than on the clock.
  std::string ReadErrLineWith(std::string_view text, std::chrono::milliseconds limit);
  void Signal(int signal) const;
  pid_t pid() const { return pid_; }
  // Collects the rest of both outputs and the exit status; kills the child once
  // `limit` has passed.
  ProcessResult Wait(std::chrono::milliseconds limit);

 private:
  // Reads what is ready on the collected streams, waiting at most `wait_ms`.
  void Pump(int wait_ms);

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::size_t err_read_ = 0;  // how much of result_.err ReadErrLine has handed out
  ProcessResult result_;
};

// Runs `program` to its end (see ChildProcess) and collects both output streams.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         std::chrono::milliseconds limit = kEventLimit, Streams streams = {});

// A helper process running beside a test, such as a scripted server. It inherits the
// test's environment and is terminated by its process id when the object goes.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // The next line the process prints on standard output, without its newline;
  // empty when it ends its output first.
  std::string ReadLine();

 private:
  int pid_ = -1;
  int out_ = -1;
};

}  // namespace test_support
