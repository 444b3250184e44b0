#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace test_support {

struct ProcessResult {
  int exit_code = -1;      // -1 when the process did not exit normally
  int term_signal = 0;     // the signal that ended it, if one did
  bool timed_out = false;  // killed for running past its time limit
  std::string out;
  std::string err;
};

// Runs `program` with `args` and exactly the environment `env` (nothing inherited),
// no standard input, and collects both output streams. Kills it once `limit` has passed.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         std::chrono::milliseconds limit = std::chrono::minutes(2));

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
