#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace platform::mysql {

// kBinary: a string of bytes rather than characters (BINARY, VARBINARY, BLOB).
enum class ColumnKind { kInteger, kDateTime, kBinary, kOther };

// One column of a result row as the server sent it: its text, or nullopt for NULL.
struct Column {
  ColumnKind kind = ColumnKind::kOther;
  std::optional<std::string> text;
};

// The first row of a query's result, read into typed values on request.
class Row {
 public:
  explicit Row(std::vector<Column> columns) : columns_(std::move(columns)) {}

  std::size_t size() const { return columns_.size(); }

  // The column as a signed 64-bit integer; fails for NULL, a missing column or text
  // that is not a whole number in range. Reports show ids as Display gives them.
  Result<std::int64_t> Int64(std::size_t index) const;

  // The column's text; fails for NULL or a missing column.
  Result<std::string> Text(std::size_t index) const;

  // The column as a person reads it: numbers and text as the server sent them (an
  // integer in its full width and sign), byte strings as "0x" and hex digits, NULL as
  // "NULL"; fails only for a missing column.
  Result<std::string> Display(std::size_t index) const;

  // A DATE, DATETIME or TIMESTAMP column as a point in time, its value read as a
  // wall-clock time in the process's local time zone. For the tests only, which check
  // the session's time zone handling with it.
  Result<std::chrono::system_clock::time_point> Time(std::size_t index) const;

 private:
  Result<std::string> NonNull(std::size_t index) const;

  std::vector<Column> columns_;
};

}  // namespace platform::mysql
