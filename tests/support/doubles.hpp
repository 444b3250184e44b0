#pragma once

#include <string>
#include <vector>

namespace test_support {

// The command line that runs test double `module` of tests/doubles/ ("mysql_peer",
// "fault_proxy") with `args`, as a module of that package, leaving no byte code in the
// source tree.
std::vector<std::string> DoubleCommand(const std::string& module,
                                       const std::vector<std::string>& args);

}  // namespace test_support
