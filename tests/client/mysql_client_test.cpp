// The client layer against the real test server.

#include <gtest/gtest.h>

#include "platform/mysql/client.hpp"
#include "tests/support/expect.hpp"
#include "tests/support/test_server.hpp"

namespace {

using platform::mysql::Param;
using platform::mysql::Pool;
using test_support::StartsWith;

// Gives each test its own server object and a pool opened on the client_test database. The pool is
// declared after the server, so it is destroyed first, while the server object still exists.
class MysqlClient : public testing::Test {
 protected:
  void SetUp() override {
    // The database has to exist before Open, which names it as the pool's default.
    ASSERT_EQ(server_.Exec("CREATE DATABASE IF NOT EXISTS client_test"), "");
    auto opened =
        platform::mysql::Open({"localhost", static_cast<unsigned>(std::stoul(server_.port())),
                               "root", "", "client_test"});
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    pool_ = std::move(opened).value();
  }

  // Reads the first `count` columns of one row as text. A column that cannot be read becomes its
  // error message in angle brackets, so a comparison shows the cause; a failed query records a
  // test failure and returns an empty vector, so callers check the size before indexing.
  std::vector<std::string> Texts(std::string_view sql, std::span<const Param> params, int count) {
    auto row = pool_->QueryRow(sql, params);
    EXPECT_TRUE(row.ok()) << row.error().message();
    std::vector<std::string> out;
    for (int i = 0; row.ok() && i < count; ++i) {
      auto text = row.value().Text(static_cast<std::size_t>(i));
      out.push_back(text.ok() ? text.value() : "<" + text.error().message() + ">");
    }
    return out;
  }

  test_support::TestServer server_;
  std::unique_ptr<Pool> pool_;
};

TEST_F(MysqlClient, AnnouncesUtf8mb4GeneralCiOverTcpEvenForLocalhost) {
  const auto values = Texts(
      "SELECT @@collation_connection, @@character_set_client, "
      "(SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID())",
      {}, 3);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0], "utf8mb4_general_ci");
  EXPECT_EQ(values[1], "utf8mb4");
  // A TCP client shows as host:port, a socket client as plain "localhost".
  EXPECT_TRUE(StartsWith(values[2], "localhost:"));
}

TEST_F(MysqlClient, SendsParametersApartFromTheStatementText) {
  // The explicit length 8 keeps the bytes after the embedded NUL, where a plain C string would end
  // at "nul". The lone "?" shows that a placeholder character inside a value stays data.
  const std::string tricky[] = {"x' OR '1'='1", "back\\slash \"quoted\"",
                                std::string("nul\0byte", 8), "\xf0\x9f\x94\x91 key", "?"};
  for (const auto& value : tricky) {
    SCOPED_TRACE(value);
    const Param params[] = {std::string_view(value), std::int64_t{-42}};
    EXPECT_EQ(Texts("SELECT ?, ?", params, 2), (std::vector<std::string>{value, "-42"}));
  }
}

TEST_F(MysqlClient, ServesEveryStatementFromTheOneVerifiedConnection) {
  ASSERT_FALSE(pool_->Ping().has_value());
  const Param one[] = {std::int64_t{1}};
  const auto plain = Texts("SELECT CONNECTION_ID()", {}, 1);
  // Multiplying by a bound 1 leaves the id unchanged but gives the statement a parameter, so its
  // result can be compared with the plain query's. This statement and the DO below account for the
  // two closes counted at the end; that count is per session, so it also relies on sharing one
  // connection.
  const auto prepared = Texts("SELECT CONNECTION_ID() * ?", one, 1);
  ASSERT_TRUE(pool_->Exec("DO ?", one).ok());
  EXPECT_EQ(plain, prepared);
  EXPECT_EQ(pool_->stats().open, 1);
  EXPECT_EQ(pool_->stats().idle, 1);
  // Every prepared statement was closed after use.
  EXPECT_EQ(Texts("SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
                  "WHERE VARIABLE_NAME = 'COM_STMT_CLOSE'",
                  {}, 1),
            (std::vector<std::string>{"2"}));
}

TEST_F(MysqlClient, ReadsTypedValuesFromTextAndBinaryResults) {
  // TZ is +05:45 for this test: wall-clock values are read in that zone.
  const auto utc = std::chrono::system_clock::from_time_t(1797304797);  // 2026-12-15 03:19:57Z
  // 03:19:57 on a clock 5 h 45 min ahead of UTC is 21:34:57 UTC the day before; the 250 ms checks
  // that fractions survive.
  const auto expected = utc - std::chrono::minutes(5 * 60 + 45) + std::chrono::milliseconds(250);
  const Param none[] = {std::string_view("x")};
  // Both passes yield the same four columns, so one set of expectations covers both result
  // formats; only the source of the "x" differs, a literal or a parameter.
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "prepared" : "plain text");
    auto row = pool_->QueryRow(binary ? "SELECT CAST(-9223372036854775808 AS SIGNED), NULL, "
                                        "CAST('2026-12-15 03:19:57.250' AS DATETIME(3)), ? "
                                      : "SELECT CAST(-9223372036854775808 AS SIGNED), NULL, "
                                        "CAST('2026-12-15 03:19:57.250' AS DATETIME(3)), 'x'",
                               binary ? std::span<const Param>(none) : std::span<const Param>());
    ASSERT_TRUE(row.ok()) << row.error().message();
    EXPECT_EQ(row.value().Int64(0).value(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(row.value().Int64(1).error().message(), "column 1 is NULL");
    auto when = row.value().Time(2);
    ASSERT_TRUE(when.ok()) << when.error().message();
    EXPECT_EQ(when.value(), expected);
    EXPECT_EQ(row.value().Int64(3).error().message(), "column 3: \"x\" is not a 64-bit integer");
    EXPECT_EQ(row.value().Time(3).error().message(), "column 3 is not a date or time column");
    // Columns count from zero, so index 4 is the first one past a row of four.
    EXPECT_EQ(row.value().Text(4).error().message(), "column 4 is out of range: the row has 4");
  }
}

TEST_F(MysqlClient, ReportsNoRowsAndServerErrorsAndKeepsTheConnection) {
  const Param one[] = {std::int64_t{1}};
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "prepared" : "plain text");
    const auto params = binary ? std::span<const Param>(one) : std::span<const Param>();
    // The condition compares 0 with 1 in both forms, so the statement succeeds with an empty
    // result, which must still come back as an error.
    auto none = pool_->QueryRow(
        binary ? "SELECT 1 FROM DUAL WHERE 0 = ?" : "SELECT 1 FROM DUAL WHERE 0 = 1", params);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "no rows in result set");

    auto missing = pool_->Exec(
        binary ? "INSERT INTO missing VALUES (?)" : "INSERT INTO missing VALUES (1)", params);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(),
              "Error 1146 (42S02): Table 'client_test.missing' doesn't exist");
  }
  // Four failed calls, two in each pass, leave the pool's open count at one.
  EXPECT_EQ(pool_->stats().open, 1);
}

TEST_F(MysqlClient, ReturnsTheGeneratedIdOfAnInsert) {
  // Starting above 4294967295 exposes an id cut to 32 bits, which would come back as 705032704.
  ASSERT_EQ(
      server_.Exec("CREATE OR REPLACE TABLE client_test.items "
                   "(id BIGINT AUTO_INCREMENT PRIMARY KEY, name TEXT) AUTO_INCREMENT = 5000000000"),
      "");
  const Param name[] = {std::string_view("first")};
  // The unqualified table name resolves through the pool's default database, client_test.
  auto result = pool_->Exec("INSERT INTO items (name) VALUES (?)", name);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result.value().LastInsertId(), 5000000000u);
  EXPECT_EQ(result.value().RowsAffected(), 1u);
}

}  // namespace
