/*
 * Compares the users table with the account's insert by querying information_schema. kWritten is
 * the one list both halves work from: CheckUsersColumns looks up each of its columns and hands the
 * type and length to CannotHold, then ColumnWithoutDefaultStatement turns the same names into a
 * query for a column the insert would leave without a value. The first problem found ends the
 * check, and nullopt means there was none.
 */
#include "database/users_table.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "database/admin_account.hpp"

namespace database {
namespace {

using platform::Error;
using platform::mysql::Param;

// A missing users table gives no rows, just as a missing column does, so it is reported as lacking
// `name`, the first entry of kWritten.
constexpr char kColumnStatement[] =
    "SELECT DATA_TYPE, COLUMN_TYPE, CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS "
    "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'users' AND COLUMN_NAME = ?";
// The length of a bcrypt hash, which password_hash receives.
constexpr std::size_t kHashLength = 60;

// A column the insert (admin_account.cpp) names, and what it writes there.
struct Written {
  const char* column;
  std::string_view value;  // empty: the password hash, whatever it is
  bool number;             // a number goes in as well (the verified flag's true)
  const char* shown;       // the value as the error says it
};
// The names must stay those of the insert: one dropped from here is no longer checked for type,
// and is refused as left out if it is NOT NULL without a default.
constexpr std::array<Written, 5> kWritten = {{
    {"name", adminName, false, "\"Admin User\""},
    {"email", adminEmail, false, "the admin e-mail address"},
    {"password_hash", "", false, "a bcrypt hash"},
    {"role", "admin", false, "'admin'"},
    {"verified", "1", true, "true"},
}};

// The match is exact and case-sensitive, so the caller lowers DATA_TYPE first.
bool OneOf(std::string_view type, std::initializer_list<std::string_view> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

std::string Lower(std::string text) {
  // tolower is undefined for a negative char, hence the cast to unsigned.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Why the column described by `type`, `column_type` and `max_length` cannot hold what
// `written` puts there; nullopt where it can.
platform::Status CannotHold(const Written& written, const std::string& type,
                            const std::string& column_type,
                            const std::optional<std::string>& max_length) {
  const std::string where = std::string("users.") + written.column;
  if (OneOf(type, {"char", "varchar", "tinytext", "text", "mediumtext", "longtext", "binary",
                   "varbinary", "tinyblob", "blob", "mediumblob", "longblob"})) {
    const std::size_t needed = written.value.empty() ? kHashLength : written.value.size();
    unsigned long long length = 0;
    // A length that does not parse stays 0 and is refused as too short, while an absent one skips
    // the check. For the role, varchar(4) fails because 4 < 5.
    if (max_length)
      std::from_chars(max_length->data(), max_length->data() + max_length->size(), length);
    if (max_length && length < needed) {
      return Error(where + " holds at most " + *max_length + " characters, but the insert writes " +
                   std::to_string(needed) + " there (" + written.shown + ")");
    }
    return std::nullopt;
  }
  if (OneOf(type, {"enum", "set"})) {
    // The quotes make the search match a whole member: 'admin' is found in enum('user','admin')
    // but not in enum('superadmin'). The hash, whose value is empty, is refused for any ENUM or
    // SET.
    std::string listed = "'";
    listed += Lower(std::string(written.value));
    listed += '\'';
    if (!written.value.empty() && Lower(column_type).find(listed) != std::string::npos) {
      return std::nullopt;
    }
  } else if (written.number && OneOf(type, {"tinyint", "smallint", "mediumint", "int", "bigint",
                                            "decimal", "float", "double", "bit"})) {
    return std::nullopt;
  }
  return Error(where + " is " + column_type + ", which cannot hold " + written.shown +
               " the insert writes");
}

// The first column the insert leaves out that can get no value of its own.
std::string ColumnWithoutDefaultStatement() {
  std::string named;
  for (const Written& written : kWritten) {
    named += named.empty() ? "'" : ", '";
    named += written.column;
    named += '\'';
  }
  // COALESCE keeps columns whose GENERATION_EXPRESSION is NULL: comparing NULL with '' would drop
  // them from the result.
  return "SELECT COLUMN_NAME FROM information_schema.COLUMNS "
         "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'users' AND COLUMN_NAME NOT IN (" +
         named +
         ") AND IS_NULLABLE = 'NO' AND COLUMN_DEFAULT IS NULL "
         "AND EXTRA NOT LIKE '%auto_increment%' AND COALESCE(GENERATION_EXPRESSION, '') = '' "
         "ORDER BY ORDINAL_POSITION LIMIT 1";
}

}  // namespace

platform::Status CheckUsersColumns(platform::mysql::Session& session) {
  for (const Written& written : kWritten) {
    const Param column[] = {std::string_view(written.column)};
    auto row = session.QueryRow(kColumnStatement, column);
    if (!row.ok()) {
      if (row.error().kind() != platform::ErrorKind::kNoRows) return row.error();
      return Error(std::string("the users table has no column ") + written.column +
                   ", which the insert names");
    }
    const auto type = row.value().Text(0);
    const auto column_type = row.value().Text(1);
    if (!type.ok() || !column_type.ok()) return Error("malformed reply from the server");
    const auto max_length = row.value().Text(2);
    std::optional<std::string> length;
    // A length that cannot be read is no error, since numeric columns have none; CannotHold then
    // gets nullopt.
    if (max_length.ok()) length = max_length.value();
    if (auto error = CannotHold(written, Lower(type.value()), column_type.value(), length)) {
      return error;
    }
  }
  auto left_out = session.QueryRow(ColumnWithoutDefaultStatement(), {});
  // Here a returned row is the failure, and kNoRows is the good outcome.
  if (left_out.ok()) {
    const auto name = left_out.value().Display(0);
    return Error("users." + (name.ok() ? name.value() : std::string("?")) +
                 " has no default and takes no NULL, but the insert leaves it out");
  }
  if (left_out.error().kind() != platform::ErrorKind::kNoRows) return left_out.error();
  return std::nullopt;
}

}  // namespace database
