#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/eventually.hpp"
#include "tests/support/process.hpp"

namespace test_support {

using Env = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

struct CommandRun {
  int exit_code = -1;
  bool timed_out = false;
  Lines messages;                   // the log lines without their time stamps
  std::vector<std::string> stamps;  // "YYYY/MM/DD HH:MM:SS" of each line
  // In JSON form (LOG_FORMAT=json): each line's object, every value a string; empty
  // in the text form.
  std::vector<std::map<std::string, std::string>> objects;
};

// Whether runs with `env` write JSON lines: LOG_FORMAT=json, also where
// CREATE_ADMIN_TEST_LOG_FORMAT=json asks for it in every run that sets no format.
bool JsonLogs(const Env& env);

// Runs the create-admin binary with exactly `env` (plus LOG_FORMAT where
// CREATE_ADMIN_TEST_LOG_FORMAT names one and `env` sets none). Whatever the outcome,
// it must end with status 0 or 1 (no crash), print nothing on standard output, write
// only well-formed log lines on standard error (in JSON form: one object per line,
// with an RFC 3339 time, a level that fits the message, and a step and cause for a
// failure), and never show the value of ADMIN_PASSWORD or DB_PASSWORD, nor any bcrypt
// hash; the test fails
// otherwise. A run past `limit` is killed and marked.
CommandRun RunCreateAdmin(const Env& env, const std::vector<std::string>& args = {},
                          std::chrono::milliseconds limit = kEventLimit);

// Starts the binary with exactly `env` and the given standard streams (in `directory`
// when it is not empty), for tests that act on it while it runs or look at its
// output as it is; CheckRun then applies RunCreateAdmin's checks to its result.
std::unique_ptr<ChildProcess> StartCreateAdmin(const Env& env, Streams streams = {},
                                               const std::string& directory = "");
CommandRun CheckRun(const Env& env, const ProcessResult& result);

// Makes the run preload `library` (LD_PRELOAD), also under AddressSanitizer, whose
// runtime otherwise insists on coming first.
void Preload(Env& env, const std::string& library);

// Checks the one line of a run that TLS refused: it begins with `expected`, or, for the
// Windows program, whose library words the causes its own way, with the ping failure
// and names TLS or the certificate.
void ExpectTlsRefusal(const std::string& line, const std::string& expected);

// The settings the README's settings table names, in its order: the program's own
// list, as an operator reads it (a unit test keeps the table equal to the command's).
std::vector<std::string> DocumentedSettings();

// True when the runs go to the Windows build under wine (CREATE_ADMIN_EXE, and
// CREATE_ADMIN_RUNNER naming wine) instead of the native binary.
bool RunningUnderWine();

}  // namespace test_support
