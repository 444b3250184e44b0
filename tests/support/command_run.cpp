#include "tests/support/command_run.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <fstream>
#include <regex>

#include "tests/support/expect.hpp"

namespace test_support {

bool RunningUnderWine() {
  const char* runner = std::getenv("CREATE_ADMIN_RUNNER");
  return std::getenv("CREATE_ADMIN_EXE") != nullptr && runner != nullptr &&
         std::string(runner).find("wine") != std::string::npos;
}

namespace {

using test_support::kPingFailed;
using test_support::StartsWith;

struct Invocation {
  std::string program;
  std::vector<std::string> args;
  Env env;
};

// CREATE_ADMIN_EXE names a build to run instead of the native binary, under
// CREATE_ADMIN_RUNNER: the Windows build under wine, or the arm64 build under
// qemu-user; each needs a few variables of its own passed on.
// CREATE_ADMIN_TEST_LOG_FORMAT: the log format for every run whose test sets none, so
// that one suite sees every outcome in that form.
Env WithTestLogFormat(const Env& given_env) {
  Env env = given_env;
  const char* format = std::getenv("CREATE_ADMIN_TEST_LOG_FORMAT");
  if (format != nullptr && env.count("LOG_FORMAT") == 0 && env.count("LOG_FORMAT_FILE") == 0) {
    env.emplace("LOG_FORMAT", format);
  }
  return env;
}

Invocation BinaryInvocation(const Env& given_env, const std::vector<std::string>& args) {
  Env env = WithTestLogFormat(given_env);
  // A sanitized build reports through these; pass them on so its findings count.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && env.count(name) == 0) env[name] = value;
  }
  const char* exe = std::getenv("CREATE_ADMIN_EXE");
  const char* runner = std::getenv("CREATE_ADMIN_RUNNER");
  if (exe == nullptr || runner == nullptr) {
    // CREATE_ADMIN_PROGRAM names an installed program to test instead of the build's.
    const char* installed = std::getenv("CREATE_ADMIN_PROGRAM");
    return {installed != nullptr ? installed : CREATE_ADMIN_BINARY, args, env};
  }
  std::vector<std::string> runner_args = {exe};
  runner_args.insert(runner_args.end(), args.begin(), args.end());
  if (!RunningUnderWine()) {
    // qemu-user: the root file system the program's libraries and plugins come from.
    const char* root = std::getenv("QEMU_LD_PREFIX");
    if (root != nullptr && env.count("QEMU_LD_PREFIX") == 0) env["QEMU_LD_PREFIX"] = root;
    return {runner, runner_args, env};
  }
  for (const char* name : {"WINEPREFIX", "WINEDEBUG", "WINESERVER", "HOME"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && env.count(name) == 0) env[name] = value;
  }
  // wine turns the variables into UTF-16 by the locale's character set; in the C
  // locale every non-ASCII byte would become '?'.
  if (env.count("LANG") == 0) env["LANG"] = "C.UTF-8";
  return {runner, runner_args, env};
}

// A line longer than the log's cap ends in "...", and so may its error field.
std::string Uncapped(const std::string& text) {
  return text.ends_with("...") ? text.substr(0, text.size() - 3) : text;
}

// `message` is the failure line of `step` ("Failed to <step>:", or "<step>:") and
// `error`, as far as a capped line shows them.
bool IsStepAndCause(const std::string& message, const std::string& step, const std::string& error) {
  const std::string label = (message.starts_with("Failed to ") ? "Failed to " : "") + step + ":";
  if (message == label + error) return true;
  return message.ends_with("...") && (label + Uncapped(error)).starts_with(Uncapped(message));
}

// Reads one JSON log line into `run`, checking what every line must hold.
void ReadJsonLine(const std::string& line, CommandRun& run) {
  nlohmann::json object;
  try {
    object = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& failure) {
    ADD_FAILURE() << "not a JSON line (" << failure.what() << "): \"" << line << "\"";
    return;
  }
  if (!object.is_object()) {
    ADD_FAILURE() << "not a JSON object: " << line;
    return;
  }
  std::map<std::string, std::string> values;
  for (const auto& [key, value] : object.items()) {
    if (!value.is_string()) {
      ADD_FAILURE() << key << " is not a string: " << line;
      return;
    }
    values[key] = value.get<std::string>();
  }
  // RFC 3339 in the local zone, with its offset.
  static const std::regex kTime(
      R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}:\d{2}:\d{2})(Z|[+-]\d{2}:\d{2})$)");
  std::smatch time;
  if (!std::regex_match(values["time"], time, kTime) || values.count("msg") == 0) {
    ADD_FAILURE() << "no RFC 3339 time or no msg: " << line;
    return;
  }
  const std::string& message = values["msg"];
  const bool failed =
      message.starts_with("Failed to") || message.starts_with("Unexpected failure:");
  const std::string level = failed ? "error" : message.starts_with("Warning: ") ? "warn" : "info";
  EXPECT_EQ(values["level"], level) << line;
  if (failed) {
    // The step and the cause apart, together the message.
    EXPECT_NE(values.count("step"), 0u) << line;
    EXPECT_TRUE(IsStepAndCause(message, values["step"], values["error"])) << line;
  }
  run.stamps.push_back(time[1].str() + "/" + time[2].str() + "/" + time[3].str() + " " +
                       time[4].str());
  run.messages.push_back(message);
  run.objects.push_back(std::move(values));
}

}  // namespace

bool JsonLogs(const Env& env) {
  const Env effective = WithTestLogFormat(env);
  const auto format = effective.find("LOG_FORMAT");
  return format != effective.end() && format->second == "json";
}

std::unique_ptr<ChildProcess> StartCreateAdmin(const Env& env, Streams streams,
                                               const std::string& directory) {
  const Invocation run = BinaryInvocation(env, {});
  return std::make_unique<ChildProcess>(run.program, run.args, run.env, streams, directory);
}

CommandRun RunCreateAdmin(const Env& env, const std::vector<std::string>& args,
                          std::chrono::milliseconds limit) {
  const Invocation run = BinaryInvocation(env, args);
  return CheckRun(env, RunProcess(run.program, run.args, run.env, limit));
}

CommandRun CheckRun(const Env& env, const ProcessResult& result) {
  if (!result.timed_out) {
    EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1)
        << "exit code " << result.exit_code << ", signal " << result.term_signal << "\n"
        << result.err;
  }
  EXPECT_EQ(result.out, "");
  for (const char* name : {"ADMIN_PASSWORD", "DB_PASSWORD"}) {
    const auto found = env.find(name);
    if (found != env.end() && !found->second.empty()) {
      EXPECT_EQ(result.err.find(found->second), std::string::npos)
          << name << " appears in the output:\n"
          << result.err;
    }
  }
  // No password hash either, stored or new.
  static const std::regex kHash(R"(\$2[aby]\$\d{2}\$[./A-Za-z0-9]{8})");
  EXPECT_FALSE(std::regex_search(result.err, kHash)) << "a hash appears in the output:\n"
                                                     << result.err;
  static const std::regex kLine(R"(^(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}) (.*)$)");
  const bool json = JsonLogs(env);
  CommandRun run;
  run.exit_code = result.exit_code;
  run.timed_out = result.timed_out;
  std::size_t start = 0;
  while (start < result.err.size()) {
    std::size_t end = result.err.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "last line has no newline: " << result.err;
    if (end == std::string::npos) end = result.err.size();
    const std::string line = result.err.substr(start, end - start);
    std::smatch match;
    if (json) {
      ReadJsonLine(line, run);
    } else if (std::regex_match(line, match, kLine)) {
      run.stamps.push_back(match[1]);
      run.messages.push_back(match[2]);
    } else {
      ADD_FAILURE() << "not a log line: \"" << line << "\"";
    }
    start = end + 1;
  }
  return run;
}

void Preload(Env& env, const std::string& library) {
  env["LD_PRELOAD"] = library;
  const char* asan = std::getenv("ASAN_OPTIONS");
  if (asan != nullptr) env["ASAN_OPTIONS"] = std::string(asan) + ":verify_asan_link_order=0";
}

void ExpectTlsRefusal(const std::string& line, const std::string& expected) {
  if (!RunningUnderWine()) {
    EXPECT_TRUE(StartsWith(line, expected));
    return;
  }
  EXPECT_TRUE(StartsWith(line, kPingFailed));
  EXPECT_TRUE(line.find("TLS") != std::string::npos || line.find("ertificate") != std::string::npos)
      << line;
}

std::vector<std::string> DocumentedSettings() {
  std::ifstream readme(CREATE_ADMIN_TESTS_DIR "/../README.md");
  std::vector<std::string> names;
  std::string line;
  bool table = false;
  while (std::getline(readme, line)) {
    if (line == "| variable | default | what it does |") table = true;
    if (table && line.empty()) break;
    if (table && line.starts_with("| `")) names.push_back(line.substr(3, line.find('`', 3) - 3));
  }
  EXPECT_FALSE(names.empty()) << "README.md has no settings table";
  return names;
}

}  // namespace test_support
