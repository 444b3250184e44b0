#include "tests/support/command_run.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/process.hpp"

namespace test_support {

CommandRun RunCreateAdmin(const Env& env, const std::vector<std::string>& args) {
  const auto result = RunProcess(CREATE_ADMIN_BINARY, args, env);
  EXPECT_EQ(result.out, "");
  for (const char* name : {"ADMIN_PASSWORD", "DB_PASSWORD"}) {
    const auto found = env.find(name);
    if (found != env.end() && !found->second.empty()) {
      EXPECT_EQ(result.err.find(found->second), std::string::npos)
          << name << " appears in the output:\n"
          << result.err;
    }
  }
  static const std::regex kLine(R"(^(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}) (.*)$)");
  CommandRun run;
  run.exit_code = result.exit_code;
  std::size_t start = 0;
  while (start < result.err.size()) {
    std::size_t end = result.err.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "last line has no newline: " << result.err;
    if (end == std::string::npos) end = result.err.size();
    const std::string line = result.err.substr(start, end - start);
    std::smatch match;
    if (std::regex_match(line, match, kLine)) {
      run.stamps.push_back(match[1]);
      run.messages.push_back(match[2]);
    } else {
      ADD_FAILURE() << "not a log line: \"" << line << "\"";
    }
    start = end + 1;
  }
  return run;
}

}  // namespace test_support
