#include "database/database_url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using database::ParseDatabaseUrl;
using database::UrlSettings;

TEST(ParseDatabaseUrl, DecodesEachPartOnceAndLeavesOutWhatTheUrlDoesNotGive) {
  const std::pair<std::string, UrlSettings> cases[] = {
      {"mysql://app:p%40ss%3Aw%2Fo%25rd%2B@db.example:3307/shop",
       {{"DB_USER", "app"},
        {"DB_PASSWORD", "p@ss:w/o%rd+"},
        {"DB_HOST", "db.example"},
        {"DB_PORT", "3307"},
        {"DB_NAME", "shop"}}},
      // A password decoded once: "%2541" stays "%41".
      {"mysql://app:%2541@h", {{"DB_USER", "app"}, {"DB_PASSWORD", "%41"}, {"DB_HOST", "h"}}},
      {"mysql://app@[::1]/shop", {{"DB_USER", "app"}, {"DB_HOST", "::1"}, {"DB_NAME", "shop"}}},
      {"mysql://[::1]:3307", {{"DB_HOST", "::1"}, {"DB_PORT", "3307"}}},
      {"MySQL://db.example", {{"DB_HOST", "db.example"}}},
      {"mariadb://app@db.example/shop",
       {{"DB_USER", "app"}, {"DB_HOST", "db.example"}, {"DB_NAME", "shop"}}},
      {"MariaDB://db.example", {{"DB_HOST", "db.example"}}},
      {"mysql://u:@h/", {{"DB_USER", "u"}, {"DB_PASSWORD", ""}, {"DB_HOST", "h"}}},
      {"mysql://h/q%C3%BC%20x", {{"DB_HOST", "h"}, {"DB_NAME", "q\xc3\xbc x"}}},
      {"mysql://h/d?ssl-mode=verify_ca&ssl-ca=%2Fetc%2Fca.pem&ssl-cert=c.pem&ssl-key=k%2B.pem",
       {{"DB_HOST", "h"},
        {"DB_NAME", "d"},
        {"DB_SSL_MODE", "verify_ca"},
        {"DB_SSL_CA", "/etc/ca.pem"},
        {"DB_SSL_CERT", "c.pem"},
        {"DB_SSL_KEY", "k+.pem"}}},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    const auto parsed = ParseDatabaseUrl(url);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed.value(), expected);
  }
}

TEST(ParseDatabaseUrl, SaysWhichPartIsWrongWithoutRepeatingIt) {
  // Every URL holds the password "Sec3t", which no message may show.
  const std::pair<std::string, std::string> cases[] = {
      {"postgres://u:Sec3t@h/d", "it does not begin with mysql:// or mariadb://"},
      {"mysql:u:Sec3t@h/d", "it does not begin with mysql:// or mariadb://"},
      {"maria://u:Sec3t@h/d", "it does not begin with mysql:// or mariadb://"},
      {"mysql://u:Sec3t@x@h/d", "the user or password holds an '@': write it as %40"},
      {"mysql://u:Sec3t/x@h/d",
       "the user or password holds a '/' or '?': write them as %2F and %3F"},
      {"mysql://u:Sec3t%zz@h/d",
       "the password holds a '%' that starts no %XX: write '%' as %25 there"},
      {"mysql://u:Sec3t%4@h/d",
       "the password holds a '%' that starts no %XX: write '%' as %25 there"},
      {"mysql://u:Sec3t@h/d%",
       "the database name holds a '%' that starts no %XX: write '%' as %25 there"},
      {"mysql://u:Sec3t#x@h/d",
       "it holds a '#': write it as %23 in the password or wherever it belongs"},
      {"mysql://u:Sec3t@/d", "it names no host"},
      {"mysql://u:Sec3t@[::1/d", "an IPv6 host without its closing ']'"},
      {"mysql://u:Sec3t@[::1]x/d", "after the IPv6 host's ']' only ':' and the port may follow"},
      {"mysql://u:Sec3t@h/a/b", "the database name holds a '/': write it as %2F"},
      {"mysql://u:Sec3t@h/d?sslmode=required",
       "an unknown parameter: the URL takes ssl-mode, ssl-ca, ssl-cert and ssl-key"},
      {"mysql://u:Sec3t@h/d?ssl-mode=required&ssl-mode=disabled",
       "parameter ssl-mode is given twice"},
      {"mysql://u:Sec3t@h/d?ssl-mode=required;ssl-ca=x",
       "parameters are separated by '&', not ';' (write a ';' in a value as %3B)"},
      {"mysql://u:Sec3t@h/d?ssl-mode", "a parameter without '=' and a value"},
      {"mysql://u:Sec3t@h/d?ssl-ca=%G1",
       "the value of parameter ssl-ca holds a '%' that starts no %XX: write '%' as %25 there"},
      // An empty value would quietly stand for the default: for ssl-ca, the system's CAs.
      {"mysql://u:Sec3t@h/d?ssl-mode=VERIFY_CA&ssl-ca=",
       "parameter ssl-ca has an empty value: leave it out instead"},
      {"mysql://u:Sec3t@h/d?ssl-mode=",
       "parameter ssl-mode has an empty value: leave it out instead"},
      // The client library would stop reading at the NUL and see another name.
      {"mysql://u:Sec3t@h/quorlane%00other", "the database name holds a NUL byte (%00)"},
      {"mysql://app%00evil:Sec3t@h/d", "the user holds a NUL byte (%00)"},
      {"mysql://u:Sec3t%00@h/d", "the password holds a NUL byte (%00)"},
      {"mysql://u:Sec3t@h/d?ssl-ca=a%00b", "the value of parameter ssl-ca holds a NUL byte (%00)"},
      // It would log in as the default user, root, with another account's password.
      {"mysql://:Sec3t@h/d", "it gives a password but no user"},
  };
  for (const auto& [url, error] : cases) {
    SCOPED_TRACE(url);
    const auto parsed = ParseDatabaseUrl(url);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message(), error);
    EXPECT_EQ(parsed.error().message().find("Sec3t"), std::string::npos);
  }
}

}  // namespace
