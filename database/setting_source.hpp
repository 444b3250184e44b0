#pragma once

// Where a setting's text comes from: the environment variable <NAME>, or the file that
// <NAME>_FILE names, as container secrets are mounted.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace database {

// Reads an environment variable; nullopt when it is not set, an error when its value
// cannot be read faithfully.
using EnvLookup =
    std::function<platform::Result<std::optional<std::string>>(const std::string& key)>;

// The value of environment variable `key` when it is set and not empty, else
// `default_value`; an error when the value cannot be read faithfully (never a silent
// default). `lookup` is a seam for tests; it defaults to the process environment.
platform::Result<std::string> getEnv(const std::string& key, const std::string& default_value,
                                     const EnvLookup& lookup = {});

// The largest file read for a setting.
inline constexpr std::size_t kMaxSettingFileSize = 64 * 1024;

// A setting's text and where it came from.
struct SettingText {
  std::string value;
  std::string path;  // the file that <NAME>_FILE named; empty when <NAME> itself gave it
};

// The text of setting `name`: the environment variable `name`, or else the content of
// the file that `name`_FILE names (as mounted secrets are given), without a leading
// UTF-8 byte-order mark and one trailing line end (LF or CRLF); nullopt when neither
// is set or not empty. An error when both are set, or when the file cannot be read, is
// empty, holds a NUL byte or is UTF-16: it names the variables and the path, never
// the content.
platform::Result<std::optional<SettingText>> ReadSetting(const std::string& name,
                                                         const EnvLookup& lookup = {});

// ReadSetting's value, or `default_value` when the setting is unset.
platform::Result<std::string> GetSetting(const std::string& name, const std::string& default_value,
                                         const EnvLookup& lookup = {});

// Removes a leading UTF-8 byte-order mark and one trailing LF or CRLF from a setting
// file's content, in place; the bytes freed are wiped.
void TrimSettingFile(std::string& content);

}  // namespace database
