#include "platform/mysql/error_text.hpp"

namespace platform::mysql {

std::string ServerErrorText(unsigned number, std::string_view sqlstate, std::string_view message) {
  std::string text = "Error " + std::to_string(number);
  if (!sqlstate.empty()) {
    text += " (";
    text += sqlstate;
    text += ")";
  }
  text += ": ";
  text += message;
  return text;
}

}  // namespace platform::mysql
