// A server's error (number, SQLSTATE, text) as the MySQL layer classifies it and adds
// words to it: anything a peer sends must give a message that keeps its text, never a
// crash, an exception or a read out of bounds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/mysql/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Two bytes of error number, five of SQLSTATE (or none, where the first of them is
  // NUL), the rest the server's text; the number also lands in the client library's
  // range, whose texts end in the system's code. Not a loopback host: what the advice
  // adds for one depends on the machine, not on the input.
  constexpr std::size_t kHead = 7;
  if (size < kHead) return 0;
  const unsigned number = static_cast<unsigned>(data[0]) << 8 | data[1];
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string_view sqlstate = data[2] == 0 ? std::string_view() : raw.substr(2, 5);
  const std::string_view message = raw.substr(kHead);
  for (const bool plain : {false, true}) {
    const platform::Error error = platform::mysql::ConnectError(number, sqlstate, message);
    const platform::Error advised =
        platform::mysql::WithConnectAdvice(error, number, "db.example", 3306, plain);
    if (advised.message().find(error.message()) != 0) __builtin_trap();
  }
  // Number 0 is the library failing without words of its own.
  const platform::Error session = platform::mysql::SessionError(number, sqlstate, message);
  if (number != 0 && session.message().find(message) == std::string::npos) __builtin_trap();
  return 0;
}
