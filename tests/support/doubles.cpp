/*
 * Builds the argument list that starts a Python test double, with env setting PYTHONPATH to the
 * tests directory so that -m finds the package.
 */
#include "tests/support/doubles.hpp"

namespace test_support {

std::vector<std::string> DoubleCommand(const std::string& module,
                                       const std::vector<std::string>& args) {
  std::vector<std::string> command = {"/usr/bin/env", "PYTHONPATH=" CREATE_ADMIN_TESTS_DIR,
                                      "/usr/bin/python3", "-B", "-m", "doubles." + module};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

}  // namespace test_support
