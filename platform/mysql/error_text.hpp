#pragma once

#include <string>
#include <string_view>

namespace platform::mysql {

// "Error 1045 (28000): Access denied ..." for an error the server reported, or
// "Error 1040: Too many connections" when it sent no SQLSTATE.
std::string ServerErrorText(unsigned number, std::string_view sqlstate, std::string_view message);

}  // namespace platform::mysql
