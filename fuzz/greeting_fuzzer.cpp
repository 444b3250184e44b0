// The first packet a server sends, as the greeting gate reads it before the client
// library answers: anything a peer sends must give a greeting or an error, never a
// crash or a read out of bounds.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/mysql/greeting.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (size >= platform::mysql::kPacketHeaderBytes) {
    (void)platform::mysql::PayloadLength(bytes.first<platform::mysql::kPacketHeaderBytes>());
  }
  const auto greeting = platform::mysql::ParseGreeting(bytes);
  if (greeting.ok()) {
    // The version ends at the first NUL, which the packet must hold.
    if (greeting.value().server_version.find('\0') != std::string::npos) __builtin_trap();
    (void)greeting.value().offers_tls();
  } else if (greeting.error().message().empty()) {
    __builtin_trap();
  }
  return 0;
}
