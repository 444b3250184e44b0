#include "database/database_url.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace database {
namespace {

using platform::Error;

// Gives -1 for a character that is no hex digit, which Decode tests for before it combines two
// digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` percent-decoded once; nullopt for a '%' that starts no %XX.
std::optional<std::string> Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it before
    // text[i + 2] is read.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For %2F this is 2 * 16 + 15 = 47, the '/'.
    out += static_cast<char>(high * 16 + low);
    // Steps over the two digits, so decoded output is not decoded again: "%2541" becomes "%41",
    // not "A". A '+' stays a plus sign.
    i += 2;
  }
  return out;
}

// A part of the URL, decoded, or the error that names it. A NUL byte would end the
// value where the client library reads it, so that it would name another user or
// database than the URL shows.
platform::Result<std::string> DecodePart(std::string_view text, const std::string& part) {
  auto decoded = Decode(text);
  if (!decoded) {
    return Error("the " + part + " holds a '%' that starts no %XX: write '%' as %25 there");
  }
  if (decoded->find('\0') != std::string::npos)
    return Error("the " + part + " holds a NUL byte (%00)");
  return std::move(*decoded);
}

// MySQL Shell's parameter names, and the settings they stand for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kParameters = {{
    {"ssl-mode", "DB_SSL_MODE"},
    {"ssl-ca", "DB_SSL_CA"},
    {"ssl-cert", "DB_SSL_CERT"},
    {"ssl-key", "DB_SSL_KEY"},
}};

platform::Status ParseQuery(std::string_view query, UrlSettings& settings) {
  if (query.find(';') != std::string_view::npos) {
    return Error("parameters are separated by '&', not ';' (write a ';' in a value as %3B)");
  }
  std::size_t start = 0;
  // With <=, an empty piece is still looked at: a bare '?' or a trailing '&' ends in the error for
  // a missing '='. After the last parameter, end is query.size(), so start becomes one more and
  // the loop stops.
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view parameter = query.substr(start, end - start);
    // Splits at the first '=', so a value may contain further ones.
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) return Error("a parameter without '=' and a value");
    const std::string_view key = parameter.substr(0, equals);
    // The key is compared undecoded and case-sensitively: "SSL-MODE" is an unknown parameter.
    const auto known = std::find_if(kParameters.begin(), kParameters.end(),
                                    [&](const auto& entry) { return entry.first == key; });
    if (known == kParameters.end()) {
      return Error("an unknown parameter: the URL takes ssl-mode, ssl-ca, ssl-cert and ssl-key");
    }
    if (settings.contains(known->second)) {
      return Error("parameter " + std::string(known->first) + " is given twice");
    }
    const std::string named = "parameter " + std::string(known->first);
    auto value = DecodePart(parameter.substr(equals + 1), "value of " + named);
    if (!value.ok()) return value.error();
    // An empty value would quietly mean the setting's default (for ssl-ca: the
    // system's CAs).
    if (value.value().empty()) return Error(named + " has an empty value: leave it out instead");
    settings.emplace(known->second, std::move(value).value());
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

platform::Result<UrlSettings> ParseDatabaseUrl(std::string_view url) {
  // Platforms hand out either scheme for the same protocol.
  std::string_view rest;
  for (const std::string_view scheme : {"mysql://", "mariadb://"}) {
    std::string given(url.substr(0, std::min(url.size(), scheme.size())));
    for (char& c : given) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (given == scheme) rest = url.substr(scheme.size());
  }
  if (rest.data() == nullptr) return Error("it does not begin with mysql:// or mariadb://");
  if (rest.find('#') != std::string_view::npos) {
    return Error("it holds a '#': write it as %23 in the password or wherever it belongs");
  }

  // The authority ends at the first '/' or '?'; an '@' after it means a user or
  // password held one of them unencoded.
  const std::size_t authority_end = std::min(rest.find_first_of("/?"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = rest.substr(authority_end);
  if (tail.find('@') != std::string_view::npos) {
    return Error("the user or password holds a '/' or '?': write them as %2F and %3F");
  }
  UrlSettings settings;
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    if (userinfo.find('@') != std::string_view::npos) {
      return Error("the user or password holds an '@': write it as %40");
    }
    // The first ':' separates user from password, so "u:a:b" gives user "u" and password "a:b"; a
    // ':' in the user must be written as %3A.
    const std::size_t colon = userinfo.find(':');
    auto user = DecodePart(userinfo.substr(0, colon), "user");
    if (!user.ok()) return user.error();
    if (user.value().empty() && colon != std::string_view::npos) {
      // It would log in as the default user, root, with a password meant for another.
      return Error("it gives a password but no user");
    }
    if (!user.value().empty()) settings.emplace("DB_USER", std::move(user).value());
    // "u:@host" stores an empty DB_PASSWORD, whereas "u@host" stores none at all.
    if (colon != std::string_view::npos) {
      auto password = DecodePart(userinfo.substr(colon + 1), "password");
      if (!password.ok()) return password.error();
      settings.emplace("DB_PASSWORD", std::move(password).value());
    }
    authority = authority.substr(at + 1);
  }

  std::string_view host;
  std::string_view port;
  // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:3307"
  // gives host "::1" and port "3307".
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error("an IPv6 host without its closing ']'");
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) {
      return Error("after the IPv6 host's ']' only ':' and the port may follow");
    }
    if (!after.empty()) port = after.substr(1);
  } else {
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) return Error("it names no host");
  // The host is not decoded, so an escape in it would otherwise reach DB_HOST literally.
  if (host.find('%') != std::string_view::npos) return Error("the host holds a '%'");
  settings.emplace("DB_HOST", std::string(host));
  // The port is passed on as text, without a check that it is a number. "host:" counts as giving
  // no port.
  if (!port.empty()) settings.emplace("DB_PORT", std::string(port));

  // tail is empty or begins with '/' or '?'. For "/app?ssl-mode=X" the path is "/app"; a lone "/"
  // leaves DB_NAME unset.
  std::string_view path = tail.substr(0, std::min(tail.find('?'), tail.size()));
  if (path.starts_with("/")) path.remove_prefix(1);
  if (path.find('/') != std::string_view::npos) {
    return Error("the database name holds a '/': write it as %2F");
  }
  if (!path.empty()) {
    auto database = DecodePart(path, "database name");
    if (!database.ok()) return database.error();
    settings.emplace("DB_NAME", std::move(database).value());
  }
  const std::size_t question = tail.find('?');
  if (question != std::string_view::npos) {
    if (auto error = ParseQuery(tail.substr(question + 1), settings)) return *error;
  }
  return settings;
}

}  // namespace database
