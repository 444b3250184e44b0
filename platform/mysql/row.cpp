/*
 * Turns the text the server sent for a column into typed values on each call. The readers go
 * through NonNull, which refuses a missing column or NULL with an Error; Display alone answers
 * NULL with a text of its own, before it gets there.
 */
#include "platform/mysql/row.hpp"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace platform::mysql {

Result<std::string> Row::NonNull(std::size_t index) const {
  if (index >= columns_.size()) {
    return Error("column " + std::to_string(index) + " is out of range: the row has " +
                 std::to_string(columns_.size()));
  }
  if (!columns_[index].text) return Error("column " + std::to_string(index) + " is NULL");
  return *columns_[index].text;
}

Result<std::int64_t> Row::Int64(std::size_t index) const {
  auto text = NonNull(index);
  if (!text.ok()) return text.error();
  const std::string& digits = text.value();
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Parsing stops at the first character that does not fit, so "12.5" yields 12 with the end at
  // the point and is refused. An unsigned value above 9223372036854775807 fails through ec.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return Error("column " + std::to_string(index) + ": \"" + digits +
                 "\" is not a 64-bit integer");
  }
  return value;
}

Result<std::string> Row::Text(std::size_t index) const { return NonNull(index); }

Result<std::string> Row::Display(std::size_t index) const {
  if (index < columns_.size() && !columns_[index].text) return std::string("NULL");
  auto text = NonNull(index);
  // The failed text is tested first: for a missing column, columns_[index] must not be reached.
  if (!text.ok() || columns_[index].kind != ColumnKind::kBinary) return text;
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string hex = "0x";
  for (const char c : text.value()) {
    // A plain char may be negative, and shifting it would index before the table. Byte 31 becomes
    // "1F".
    const auto byte = static_cast<unsigned char>(c);
    hex += kHexDigits[byte >> 4];
    hex += kHexDigits[byte & 0x0f];
  }
  return hex;
}

Result<std::chrono::system_clock::time_point> Row::Time(std::size_t index) const {
  auto text = NonNull(index);
  if (!text.ok()) return text.error();
  if (columns_[index].kind != ColumnKind::kDateTime) {
    return Error("column " + std::to_string(index) + " is not a date or time column");
  }
  std::tm fields{};
  int consumed = 0;
  const int matched = std::sscanf(text.value().c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n",
                                  &fields.tm_year, &fields.tm_mon, &fields.tm_mday, &fields.tm_hour,
                                  &fields.tm_min, &fields.tm_sec, &consumed);
  // A DATE matches 3 fields and keeps midnight from the zeroed tm; a DATETIME matches 6. Zero
  // dates such as "0000-00-00" name no point in time and are refused.
  if ((matched != 3 && matched != 6) || fields.tm_year == 0 || fields.tm_mon == 0 ||
      fields.tm_mday == 0) {
    return Error("column " + std::to_string(index) + ": \"" + text.value() +
                 "\" is not a valid date and time");
  }
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  // Leaves it to mktime to work out whether daylight saving time applies on that date.
  fields.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&fields);
  auto when = std::chrono::system_clock::from_time_t(seconds);
  // Fractional seconds follow as ".ffffff" when the column has them.
  const std::string& value = text.value();
  if (matched == 6 && static_cast<std::size_t>(consumed) < value.size() &&
      value[static_cast<std::size_t>(consumed)] == '.') {
    long micros = 0;
    int digits = 0;
    for (std::size_t i = static_cast<std::size_t>(consumed) + 1; i < value.size() && digits < 6;
         ++i, ++digits) {
      micros = micros * 10 + (value[i] - '0');
    }
    // Scales a short fraction up to microseconds: ".25" is read as 25 with 2 digits, then becomes
    // 250000.
    for (; digits < 6; ++digits) micros *= 10;
    when += std::chrono::microseconds(micros);
  }
  return when;
}

}  // namespace platform::mysql
