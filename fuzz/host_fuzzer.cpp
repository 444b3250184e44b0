// A host that the check lets through means to the resolver what it means to the
// certificate check: an address in the one form every reader agrees on, or a name that
// no reader takes for an address.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/mysql/host.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string host(reinterpret_cast<const char*>(data), size);
  // The C calls below, like the environment, cannot carry a NUL.
  if (host.find('\0') != std::string::npos) return 0;
  if (platform::mysql::CheckHost(host)) return 0;

  in_addr strict{};
  in6_addr strict6{};
  const bool v4 = inet_pton(AF_INET, host.c_str(), &strict) == 1;
  const bool v6 = inet_pton(AF_INET6, host.c_str(), &strict6) == 1;
  // The resolver's lenient reading of IPv4 (127.1, 0x7f.1, 010) must agree.
  in_addr lenient{};
  if (inet_aton(host.c_str(), &lenient) != 0 &&
      (!v4 || std::memcmp(&lenient, &strict, sizeof(strict)) != 0)) {
    __builtin_trap();
  }
  // What getaddrinfo takes for an address, without asking DNS, must be one exactly.
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), "3306", &hints, &found) == 0) {
    const bool matches =
        (found->ai_family == AF_INET && v4 &&
         std::memcmp(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, &strict,
                     sizeof(strict)) == 0) ||
        (found->ai_family == AF_INET6 && v6 &&
         std::memcmp(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr, &strict6,
                     sizeof(strict6)) == 0 &&
         reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_scope_id == 0);
    freeaddrinfo(found);
    if (!matches) __builtin_trap();
  }
  return 0;
}
