#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "platform/mysql/answer_limit.hpp"

namespace {

using platform::mysql::AnswerLimit;
using std::chrono::steady_clock;

// A wait that records the time-out it was given and answers as told.
int given_timeout = 0;
int answer = 0;
int FakeWait(std::uintptr_t, bool, int timeout_ms) {
  given_timeout = timeout_ms;
  return answer;
}

// The library's wait cut to what is left until the limit: only a wait the limit cut
// short counts as the limit reached, and the innermost limit of the thread holds.
TEST(AnswerLimit, CutsTheLibrarysWaitToTheDeadlineAndTellsWhenItEndedOne) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> left;  // nullopt: no deadline
    int library_timeout;
    int answer;
    bool cut;  // the wait got less than the library asked for
    bool reached;
  };
  const Case cases[] = {
      {"no deadline, no time-out", std::nullopt, -1, 0, false, false},
      {"no deadline, the library's time-out", std::nullopt, 5000, 0, false, false},
      {"no time-out: cut, and ended by the limit", std::chrono::seconds(30), -1, 0, true, true},
      {"cut, the server answered first", std::chrono::seconds(30), -1, 1, true, false},
      {"the library's shorter time-out stands", std::chrono::seconds(30), 2000, 0, false, false},
      {"a deadline passed still waits a little", std::chrono::seconds(-5), -1, 0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<steady_clock::time_point> deadline;
    if (c.left) deadline = steady_clock::now() + *c.left;
    AnswerLimit limit(deadline);
    answer = c.answer;
    EXPECT_EQ(AnswerLimit::Wait(&FakeWait, 7, true, c.library_timeout), c.answer);
    if (c.cut) {
      EXPECT_GE(given_timeout, 1);
      EXPECT_LE(given_timeout, c.left->count() > 0 ? c.left->count() : 1);
    } else {
      EXPECT_EQ(given_timeout, c.library_timeout);
    }
    EXPECT_EQ(limit.Reached(), c.reached);
  }
}

TEST(AnswerLimit, TheInnermostLimitHoldsAndTheOuterOneIsBackAfterIt) {
  AnswerLimit outer(steady_clock::now() + std::chrono::hours(1));
  answer = 0;
  {
    AnswerLimit inner(std::nullopt);
    AnswerLimit::Wait(&FakeWait, 7, true, -1);
    EXPECT_EQ(given_timeout, -1);
    EXPECT_FALSE(inner.Reached());
  }
  AnswerLimit::Wait(&FakeWait, 7, true, -1);
  EXPECT_GT(given_timeout, 0);
  EXPECT_TRUE(outer.Reached());
}

}  // namespace
