#include "platform/mysql/host.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace platform::mysql {
namespace {

bool AllOf(std::string_view text, std::string_view allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

std::vector<std::string_view> DotSeparated(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = host.find('.', start)) != std::string_view::npos; start = dot + 1) {
    parts.push_back(host.substr(start, dot - start));
  }
  parts.push_back(host.substr(start));
  return parts;
}

// A number in C's notations (decimal, octal with a leading 0, hex with 0x), as the
// resolver takes each part of an IPv4 address.
bool CNumber(std::string_view part) {
  if (part.starts_with("0x") || part.starts_with("0X")) {
    return part.size() == 2 || AllOf(part.substr(2), "0123456789abcdefABCDEF");
  }
  return AllOf(part, "0123456789");
}

// A decimal number from 0 to 255 without leading zeros: the one form of a part that
// every reader of an address (inet_pton, the resolver, the certificate check) agrees on.
bool Octet(std::string_view part) {
  return AllOf(part, "0123456789") && part.size() <= 3 && (part.size() == 1 || part[0] != '0') &&
         std::stoi(std::string(part)) <= 255;
}

}  // namespace

Status CheckHost(std::string_view host) {
  if (host.empty()) return Error("it is empty");
  if (host == "*") return Error("'*' is no host: the resolver would read it as this machine");
  if (host.find('%') != std::string_view::npos) {
    // The resolver reads "fe80::1%eth0" as an address, the certificate check as a name.
    return Error("an IPv6 scope id ('%') is not taken: use an address without one, or a name");
  }
  if (host == ".") return Error("it names the local named pipe, not a host to reach over TCP");
  if (host.find_first_of(";=,") != std::string_view::npos ||
      host.find("://") != std::string_view::npos) {
    return Error(
        "';', '=', ',' and \"://\" would make the client library read it as options, a host "
        "list or a connection plugin");
  }
  if (host.find_first_of(" \t\n\v\f\r") != std::string_view::npos) {
    return Error("it holds white space");
  }
  // "127.0.0.1." is a name to the resolver, which asks DNS for it, and an address
  // to whoever reads it.
  std::string_view trimmed = host;
  if (trimmed.ends_with('.')) trimmed.remove_suffix(1);
  const auto trimmed_parts = DotSeparated(trimmed);
  if (trimmed.size() != host.size() &&
      std::all_of(trimmed_parts.begin(), trimmed_parts.end(), CNumber)) {
    return Error("an address ends in '.': write it without the trailing dot");
  }
  const auto parts = DotSeparated(host);
  const bool numeric = parts.size() <= 4 && std::all_of(parts.begin(), parts.end(), CNumber);
  const bool dotted_quad = parts.size() == 4 && std::all_of(parts.begin(), parts.end(), Octet);
  if (numeric && !dotted_quad) {
    return Error(
        "write an IPv4 address as four decimal numbers from 0 to 255 without leading zeros: "
        "the resolver reads other forms as an address the certificate check does not see");
  }
  return std::nullopt;
}

}  // namespace platform::mysql
