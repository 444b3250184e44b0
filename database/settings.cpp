#include "database/settings.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <system_error>

#include "database/database_url.hpp"
#include "platform/mysql/client_certificate.hpp"
#include "platform/mysql/host.hpp"
#include "platform/os/secret_file.hpp"
#include "platform/secure_memory.hpp"

namespace database {

namespace {

using platform::Error;
using platform::Status;
using platform::mysql::TlsMode;

// The largest CA file DB_SSL_CA may name (a provider's bundle is some 200 KB).
constexpr std::size_t kMaxCaFileSize = 4 * 1024 * 1024;

// The longest DB_WAIT_SECONDS.
constexpr unsigned kMaxWaitSeconds = 3600;

// `text` as a whole number from `min` to `max`: digits only, where from_chars alone
// would accept a leading sign or stop at a blank.
std::optional<unsigned> WholeNumber(const std::string& text, unsigned min, unsigned max) {
  unsigned number = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      parsed.ec != std::errc() || number < min || number > max) {
    return std::nullopt;
  }
  return number;
}

constexpr std::array<std::pair<const char*, TlsMode>, 5> kTlsModes = {{
    {"DISABLED", TlsMode::kDisabled},
    {"PREFERRED", TlsMode::kPreferred},
    {"REQUIRED", TlsMode::kRequired},
    {"VERIFY_CA", TlsMode::kVerifyCa},
    {"VERIFY_IDENTITY", TlsMode::kVerifyIdentity},
}};

const char* TlsModeName(TlsMode mode) {
  for (const auto& [name, value] : kTlsModes) {
    if (value == mode) return name;
  }
  return "?";
}

// What a group's parsers fill: the settings, and what DATABASE_URL gave for the
// settings it stands for.
struct Reading {
  Settings settings;
  UrlSettings url;
  std::string path;  // the file the text being parsed came from; empty for none
};

// Each parser reads one setting's text into the settings, moving what it keeps (the
// text may be a secret), or says why the text is not a value, without repeating it.
Status ParseHost(std::string& text, Reading& reading) {
  Settings& settings = reading.settings;
  if (auto error = platform::mysql::CheckHost(text)) return error;
  settings.connection.host = std::move(text);
  return std::nullopt;
}

Status ParsePort(std::string& text, Reading& reading) {
  Settings& settings = reading.settings;
  const auto port = WholeNumber(text, 1, 65535);
  if (!port) return Error("want a number from 1 to 65535");
  settings.connection.port = *port;
  return std::nullopt;
}

Status ParseUser(std::string& text, Reading& reading) {
  Settings& settings = reading.settings;
  settings.connection.user = std::move(text);
  return std::nullopt;
}

Status ParsePassword(std::string& text, Reading& reading) {
  Settings& settings = reading.settings;
  settings.connection.password = std::move(text);
  return std::nullopt;
}

Status ParseDatabaseName(std::string& text, Reading& reading) {
  Settings& settings = reading.settings;
  settings.connection.database = std::move(text);
  return std::nullopt;
}

Status ParseTlsMode(std::string& text, Reading& reading) {
  Settings& settings = reading.settings;
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& [name, mode] : kTlsModes) {
    if (upper == name) {
      settings.connection.tls_mode = mode;
      return std::nullopt;
    }
  }
  return Error("want DISABLED, PREFERRED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY");
}

// Whether the file at `path` (none when empty) holds a PEM block of one of `labels`
// ("CERTIFICATE" for "-----BEGIN CERTIFICATE-----"); the reason, with the system's
// words where it cannot be read, when not. The files are certificates and public
// keys: read up to the size of a provider's CA bundle.
Status CheckPemFile(const std::string& path, std::initializer_list<std::string_view> labels,
                    const std::string& what) {
  if (path.empty()) return std::nullopt;
  auto content = platform::ReadSecretFile(path, kMaxCaFileSize);
  if (!content.ok()) return content.error();
  for (const std::string_view label : labels) {
    if (content.value().find("-----BEGIN " + std::string(label) + "-----") != std::string::npos) {
      return std::nullopt;
    }
  }
  return Error("it holds no PEM " + what + " (\"-----BEGIN " + std::string(*labels.begin()) +
               "-----\")");
}

// A CA file that cannot serve is found here, with the system's reason, rather than
// after the TLS handshake.
Status ParseTlsCa(std::string& text, Reading& reading) {
  Settings& settings = reading.settings;
  if (auto error = CheckPemFile(text, {"CERTIFICATE", "TRUSTED CERTIFICATE"}, "certificate")) {
    return error;
  }
  settings.connection.tls_ca = std::move(text);
  return std::nullopt;
}

// The client's certificate: a PEM file holding one. Whether the key belongs to it is
// checked once both are known.
Status ParseTlsCert(std::string& text, Reading& reading) {
  Settings& settings = reading.settings;
  if (auto error = CheckPemFile(text, {"CERTIFICATE"}, "certificate")) return error;
  settings.connection.tls_cert = std::move(text);
  return std::nullopt;
}

// The client certificate's private key: a PEM file holding it unencrypted, since the
// command has nobody to ask for a passphrase.
Status ParseTlsKey(std::string& text, Reading& reading) {
  Settings& settings = reading.settings;
  if (!text.empty()) {
    auto content = platform::ReadSecretFile(text, kMaxSettingFileSize);
    if (!content.ok()) return content.error();
    const std::string& pem = content.value();
    Status unusable;
    if (pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
        pem.find("Proc-Type: 4,ENCRYPTED") != std::string::npos) {
      unusable = Error(
          "the private key is encrypted, and nobody can give its passphrase here: store it "
          "unencrypted (openssl pkey -in KEY -out KEY.plain), readable by this account only");
    } else if (pem.find("PRIVATE KEY-----") == std::string::npos) {
      unusable = Error("it holds no PEM private key (\"-----BEGIN PRIVATE KEY-----\")");
    }
    platform::SecureWipe(content.value().data(), content.value().size());
    if (unusable) return unusable;
  }
  settings.connection.tls_key = std::move(text);
  return std::nullopt;
}

// The server's RSA public key, pinned: a PEM file the library can read as one. The
// library would quietly ask the server after all where it cannot read the file, so
// the file is checked here.
Status ParseServerPublicKey(std::string& text, Reading& reading) {
  Settings& settings = reading.settings;
  if (auto error = CheckPemFile(text, {"PUBLIC KEY"}, "public key")) return error;
  settings.connection.server_public_key = std::move(text);
  return std::nullopt;
}

Status ParseCleartext(std::string& text, Reading& reading) {
  Settings& settings = reading.settings;
  if (text != "0" && text != "1") return Error("want 0 or 1");
  settings.connection.allow_cleartext = text == "1";
  return std::nullopt;
}

Status ParseWait(std::string& text, Reading& reading) {
  Settings& settings = reading.settings;
  const auto seconds = WholeNumber(text, 0, kMaxWaitSeconds);
  if (!seconds) return Error("want a whole number of seconds from 0 to 3600");
  settings.wait = std::chrono::seconds(*seconds);
  return std::nullopt;
}

Status ParseUrl(std::string& text, Reading& reading) {
  auto parsed = ParseDatabaseUrl(text);
  if (!parsed.ok()) return parsed.error();
  reading.url = std::move(parsed).value();
  return std::nullopt;
}

Status ParseLogFormatName(std::string& text, Reading& reading) {
  const auto format = platform::ParseLogFormat(text);
  if (!format) return Error("want text or json");
  reading.settings.log_format = *format;
  return std::nullopt;
}

Status ParseDryRun(std::string& text, Reading& reading) {
  if (text != "0" && text != "1") return Error("want 0 or 1");
  reading.settings.dry_run = text == "1";
  return std::nullopt;
}

Status ParsePolicy(std::string& text, Reading& reading) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower != "initial" && lower != "reconcile") return Error("want initial or reconcile");
  reading.settings.passwords.reconcile = lower == "reconcile";
  return std::nullopt;
}

Status ParseMinLength(std::string& text, Reading& reading) {
  const auto length = WholeNumber(text, 1, kMaxAdminPasswordMinLength);
  if (!length) return Error("want a whole number of characters from 1 to 72");
  reading.settings.passwords.min_length = static_cast<int>(*length);
  return std::nullopt;
}

Status ParseGenerateFile(std::string& text, Reading& reading) {
  reading.settings.passwords.generate_file = std::move(text);
  return std::nullopt;
}

Status ParseAdminPassword(std::string& text, Reading& reading) {
  reading.settings.admin_password = SettingText{std::move(text), reading.path};
  return std::nullopt;
}

// Every setting, in the order of the reference, which within a group is the order of
// reading: its variable, its group, its default when unset or empty, one line on what
// it does, whether DATABASE_URL stands for it, and its parser; how its errors name it
// where not by its variable (`shown`: a value given directly, "invalid <shown>
// \"value\""; `label`: a value from its file or the URL, which is never shown), whether
// no value of it is ever shown (`hidden`), and the field that says it was given where
// that changes what is logged.
struct Setting {
  const char* name;
  SettingGroup group;
  const char* default_value;
  const char* usage;
  bool by_url;
  Status (*parse)(std::string& text, Reading& reading);
  const char* shown = nullptr;
  const char* label = nullptr;
  bool hidden = false;
  bool Settings::*given = nullptr;
};
using Group = SettingGroup;
constexpr char kUrlName[] = "DATABASE_URL";
constexpr Setting kSettings[] = {
    {kUrlName, Group::kConnection, "",
     "the whole connection as mysql://user:password@host:port/database?ssl-mode=...&ssl-ca=..."
     "&ssl-cert=...&ssl-key=..., instead of the settings it stands for",
     false, ParseUrl, nullptr, "URL", true},
    {"DB_HOST", Group::kConnection, "127.0.0.1",
     "the server's host name or address, always reached over TCP", true, ParseHost, "host", "host"},
    {"DB_PORT", Group::kConnection, "3306", "the server's port, 1 to 65535", true, ParsePort,
     "port", "port"},
    {"DB_USER", Group::kConnection, "root", "the account to log in as", true, ParseUser},
    {"DB_PASSWORD", Group::kConnection, "",
     "its password (a token with DB_ENABLE_CLEARTEXT_PLUGIN)", true, ParsePassword},
    {"DB_NAME", Group::kConnection, "quorlane", "the application's database, named at login", true,
     ParseDatabaseName},
    {"DB_SSL_MODE", Group::kConnection, "DISABLED",
     "TLS for the link: DISABLED, PREFERRED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY", true,
     ParseTlsMode, nullptr, nullptr, false, &Settings::tls_mode_given},
    {"DB_SSL_CA", Group::kConnection, "", "a PEM file of the CAs the verifying modes trust", true,
     ParseTlsCa},
    {"DB_SSL_CERT", Group::kConnection, "",
     "the client's certificate (PEM), for accounts that demand one", true, ParseTlsCert},
    {"DB_SSL_KEY", Group::kConnection, "", "that certificate's unencrypted private key (PEM)", true,
     ParseTlsKey},
    {"DB_SERVER_PUBLIC_KEY", Group::kConnection, "",
     "the server's RSA public key (PEM), pinned for a plain link", false, ParseServerPublicKey},
    {"DB_ENABLE_CLEARTEXT_PLUGIN", Group::kConnection, "0",
     "1: allow the clear-text login method for cloud IAM tokens, with a verifying mode", false,
     ParseCleartext},
    {"DB_WAIT_SECONDS", Group::kConnection, "0",
     "how long to wait for a server that cannot be reached or cannot serve yet, 0 to 3600 s", false,
     ParseWait},
    {"ADMIN_PASSWORD", Group::kAdminPassword, "",
     "the administrator's initial password, at most 72 bytes; read only when it is created "
     "(or, with ADMIN_PASSWORD_POLICY=reconcile, checked)",
     false, ParseAdminPassword, nullptr, "password", true},
    {"ADMIN_PASSWORD_POLICY", Group::kPasswordPolicy, "initial",
     "initial: the password is set when the account is created; reconcile: an existing "
     "account's password is changed to ADMIN_PASSWORD where it differs",
     false, ParsePolicy, nullptr, "policy"},
    {"ADMIN_PASSWORD_MIN_LENGTH", Group::kPasswordPolicy, "",
     "the fewest characters (1 to 72) a given ADMIN_PASSWORD may have; unset: any", false,
     ParseMinLength, nullptr, "length"},
    {"ADMIN_PASSWORD_GENERATE_FILE", Group::kPasswordPolicy, "",
     "a new file to write a generated first password to, instead of ADMIN_PASSWORD", false,
     ParseGenerateFile, nullptr, "path"},
    {"DRY_RUN", Group::kRun, "0",
     "1: check everything a run would do up to its first write, and write nothing", false,
     ParseDryRun},
    {"LOG_FORMAT", Group::kLog, "text", "text, or json for one JSON object per line", false,
     ParseLogFormatName, nullptr, "log format"},
};

// A value of `setting` that does not hold, in the same words for every setting:
// given directly, `invalid <shown> "value": why` (without the value where it is
// hidden); read from its file, `<name>_FILE "path": invalid <label>: why`; given by
// DATABASE_URL, `DATABASE_URL: invalid <label>: why`. Neither of the last two shows
// the value.
Error InvalidValue(const Setting& setting, const SettingText& text, bool by_url, const Error& why) {
  const std::string shown = setting.shown != nullptr ? setting.shown : setting.name;
  const std::string label = setting.label != nullptr ? setting.label : setting.name;
  std::string prefix;
  if (by_url) {
    prefix = std::string(kUrlName) + ": invalid " + label + ": ";
  } else if (!text.path.empty()) {
    prefix = std::string(setting.name) + "_FILE \"" + text.path + "\": invalid " + label + ": ";
  } else if (setting.hidden) {
    prefix = "invalid " + shown + ": ";
  } else {
    prefix = "invalid " + shown + " \"" + text.value + "\": ";
  }
  return Error(prefix + why.message());
}

// How the settings combine; each on its own is valid by now.
Status CheckCombination(const Settings& settings) {
  const TlsMode mode = settings.connection.tls_mode;
  const bool verifies = mode == TlsMode::kVerifyCa || mode == TlsMode::kVerifyIdentity;
  if (!settings.connection.tls_ca.empty() && !verifies) {
    // A CA file that would be ignored is a mistake worth hearing about.
    return Error(std::string("DB_SSL_CA is set but DB_SSL_MODE is ") + TlsModeName(mode) +
                 ": a CA file is used only with VERIFY_CA or VERIFY_IDENTITY");
  }
  if (settings.connection.allow_cleartext && !verifies) {
    return Error(std::string("DB_ENABLE_CLEARTEXT_PLUGIN is 1 but DB_SSL_MODE is ") +
                 TlsModeName(mode) +
                 ": the password would go as it is to a server whose certificate is not checked; "
                 "use VERIFY_CA or VERIFY_IDENTITY");
  }
  if (mode == TlsMode::kVerifyCa && settings.connection.tls_ca.empty()) {
    // The system's store holds public CAs, which issue certificates to anyone for any
    // name: without a name to check, every such certificate would pass.
    return Error(
        "DB_SSL_MODE is VERIFY_CA but DB_SSL_CA is not set: against the system's CAs, any "
        "certificate they issued, for any name, would pass; set DB_SSL_CA to the CA file of "
        "your server, or use VERIFY_IDENTITY");
  }
  if (!settings.connection.server_public_key.empty() &&
      (mode == TlsMode::kPreferred || mode == TlsMode::kRequired)) {
    // Over TLS the password goes inside the link, never to the pinned key: whoever
    // answers with any certificate would receive it.
    return Error(std::string("DB_SERVER_PUBLIC_KEY is set but DB_SSL_MODE is ") +
                 TlsModeName(mode) +
                 ": over a TLS link whose certificate is not checked the password goes to "
                 "whoever answers, never to the pinned key; use VERIFY_CA or VERIFY_IDENTITY, or "
                 "the pinned key on a plain link (DISABLED)");
  }
  const auto& cert = settings.connection.tls_cert;
  const auto& key = settings.connection.tls_key;
  if (cert.empty() != key.empty()) {
    return Error("DB_SSL_CERT and DB_SSL_KEY go together: set both or neither");
  }
  if (cert.empty()) return std::nullopt;
  if (mode == TlsMode::kDisabled || mode == TlsMode::kPreferred) {
    // PREFERRED may end up plain, where no certificate is shown at all.
    return Error(std::string("DB_SSL_CERT is set but DB_SSL_MODE is ") + TlsModeName(mode) +
                 ": a client certificate is used only with REQUIRED, VERIFY_CA or "
                 "VERIFY_IDENTITY");
  }
  if (auto error = platform::mysql::CheckClientCertificate(cert, key)) {
    return Error::Wrap("DB_SSL_CERT and DB_SSL_KEY cannot serve together: ", *error);
  }
  return std::nullopt;
}

// How a file to generate the password into combines with the other password settings.
Status CheckPasswordPolicy(const Settings& settings, const EnvLookup& lookup) {
  if (settings.passwords.generate_file.empty()) return std::nullopt;
  // Whether the password is given, from the variable or a file, without reading it.
  for (const std::string given : {"ADMIN_PASSWORD", "ADMIN_PASSWORD_FILE"}) {
    auto value = getEnv(given, "", lookup);
    if (!value.ok()) return value.error();
    const bool set = !value.value().empty();
    platform::SecureWipe(value.value().data(), value.value().size());
    if (set) {
      return Error("ADMIN_PASSWORD_GENERATE_FILE and " + given +
                   " are both set: give only one of them");
    }
  }
  if (settings.passwords.reconcile) {
    return Error(
        "ADMIN_PASSWORD_GENERATE_FILE is set but ADMIN_PASSWORD_POLICY is reconcile: a generated "
        "password is a first one only; give the password to keep in ADMIN_PASSWORD");
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string_view> SettingNames(SettingGroup group) {
  std::vector<std::string_view> names;
  for (const Setting& setting : kSettings) {
    if (setting.group == group) names.emplace_back(setting.name);
  }
  return names;
}

std::vector<SettingUsage> SettingReference() {
  std::vector<SettingUsage> reference;
  for (const Setting& setting : kSettings) {
    reference.push_back({setting.name, setting.default_value, setting.usage});
  }
  return reference;
}

platform::Result<Settings> ReadSettings(SettingGroup group, const EnvLookup& lookup) {
  Reading reading;
  // The URL holds the password: its values are wiped however this ends.
  struct WipeValues {
    UrlSettings& values;
    ~WipeValues() {
      for (auto& [name, value] : values) platform::SecureWipe(value.data(), value.size());
    }
  } wipe{reading.url};

  for (const Setting& setting : kSettings) {
    if (setting.group != group) continue;
    auto read = ReadSetting(setting.name, lookup);
    if (!read.ok()) return read.error();
    if (!reading.url.empty() && read.value() && setting.by_url) {
      platform::SecureWipe(read.value()->value.data(), read.value()->value.size());
      const std::string given =
          std::string(setting.name) + (read.value()->path.empty() ? "" : "_FILE");
      return Error(std::string(kUrlName) + " and " + given +
                   " are both set: give only one of them");
    }
    // Unset: what the URL gives, else the default, exactly as if it had been given;
    // nothing where there is none.
    const auto from_url = reading.url.find(setting.name);
    const bool by_url = !read.value() && from_url != reading.url.end();
    if (setting.given != nullptr) reading.settings.*setting.given = read.value() || by_url;
    if (!read.value() && !by_url && *setting.default_value == '\0') continue;
    SettingText text = read.value() ? std::move(*read.value())
                       : by_url     ? SettingText{from_url->second, ""}
                                    : SettingText{setting.default_value, ""};
    reading.path = text.path;
    auto invalid = setting.parse(text.value, reading);
    if (invalid) invalid = InvalidValue(setting, text, by_url, *invalid);
    platform::SecureWipe(text.value.data(), text.value.size());
    if (invalid) return *invalid;
  }
  Settings& settings = reading.settings;
  if (group == SettingGroup::kPasswordPolicy) {
    if (auto error = CheckPasswordPolicy(settings, lookup)) return *error;
  }
  if (group != SettingGroup::kConnection) return std::move(settings);
  if (auto error = CheckCombination(settings)) return *error;
  if (settings.connection.allow_cleartext && !reading.url.contains("DB_PASSWORD")) {
    // A token that another process renews while the command waits: read anew for each
    // connection attempt.
    settings.connection.password_source = [lookup]() -> platform::Result<std::string> {
      return GetSetting("DB_PASSWORD", "", lookup);
    };
  }
  return std::move(settings);
}

}  // namespace database
