/*
 * Checks names built as prefix, pid and nanoseconds since the epoch, joined by underscores. The
 * live clock is tested only through bounds, while the exact forms are tested through the functions
 * that take the time and pid as arguments. The 128-bit count and its decimal text are then tried
 * at their edges.
 */
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/unique_name.hpp"

namespace shr::common {
namespace {

using namespace std::chrono;

TEST(UniqueName, PrefixPidAndCurrentNanoseconds) {
  // Read before the name is made, as `after` is read once it exists, so the time inside the name
  // must lie between the two; this needs a clock that is not set back meanwhile.
  const std::string before = to_decimal(nanoseconds_since_epoch(system_clock::now()));
  const std::string name = unique_name("stream_hook_race");
  const std::string after = to_decimal(nanoseconds_since_epoch(system_clock::now()));

  const std::string head = "stream_hook_race_" + std::to_string(getpid()) + "_";
  ASSERT_EQ(name.substr(0, head.size()), head);
  const std::string time = name.substr(head.size());
  // The pattern also rules out leading zeros, which the text comparison below relies on.
  EXPECT_TRUE(std::regex_match(time, std::regex("[1-9][0-9]{18}"))) << time;
  // Same length (19 digits until 2286), so text order is numeric order.
  EXPECT_LE(before, time);
  EXPECT_LE(time, after);
}

TEST(UniqueName, ComposedFromItsFields) {
  struct Case {
    std::string prefix;
    Nanoseconds128 time;
    std::uint32_t pid;
    std::string expected;
  };
  // The time is passed before the pid but comes last in the name. An empty prefix still leaves its
  // underscore, as in "_1_5".
  const std::vector<Case> cases = {
      {"body", 1'700'000'000'123'456'789u, 4242, "body_4242_1700000000123456789"},
      {"", 5, 1, "_1_5"},
      {"with_under_scores", 0, 7, "with_under_scores_7_0"},
      {"p", 10, 4'294'967'295u, "p_4294967295_10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(unique_name_at(c.prefix, c.time, c.pid), c.expected);
  }
}

TEST(UniqueName, DecimalOf128BitCounts) {
  // The 1 is widened before the shift, because shifting an int by 64 is undefined. The values
  // around it show that the carry past 64 bits is printed right.
  const Nanoseconds128 two_to_64 = Nanoseconds128{1} << 64;
  EXPECT_EQ(to_decimal(0), "0");
  EXPECT_EQ(to_decimal(10), "10");
  EXPECT_EQ(to_decimal(two_to_64 - 1), "18446744073709551615");
  EXPECT_EQ(to_decimal(two_to_64), "18446744073709551616");
  EXPECT_EQ(to_decimal(~Nanoseconds128{0}), "340282366920938463463374607431768211455");
}

TEST(UniqueName, NanosecondsSinceTheEpoch) {
  // The count is unsigned, so a time before the epoch is clamped to 0, even one nanosecond before,
  // instead of wrapping to a huge number.
  const sys_days epoch{1970y / January / 1};
  EXPECT_EQ(to_decimal(nanoseconds_since_epoch(epoch)), "0");
  EXPECT_EQ(to_decimal(nanoseconds_since_epoch(sys_time<nanoseconds>(-1ns))), "0");
  EXPECT_EQ(to_decimal(nanoseconds_since_epoch(sys_days{1969y / December / 31})), "0");
  EXPECT_EQ(to_decimal(nanoseconds_since_epoch(sys_time<nanoseconds>(1s + 5ns))), "1000000005");
  // Far past the year 2554, where a 64-bit count would have wrapped.
  const sys_time<nanoseconds> noon_2000{sys_days{2000y / January / 1} + 12h};
  EXPECT_EQ(to_decimal(nanoseconds_since_epoch(noon_2000)), "946728000000000000");
  // Held in seconds because a signed 64-bit nanosecond time point ends in 2262; the fraction is
  // added to the 128-bit count afterwards.
  const auto year_3000 = sys_seconds{sys_days{3000y / January / 1}};
  EXPECT_EQ(to_decimal(nanoseconds_since_epoch(year_3000) + 123'456'789u), "32503680000123456789");
  EXPECT_EQ(unique_name_at("body", nanoseconds_since_epoch(year_3000), 9), "body_9_32503680000000000000");
}

}  // namespace
}  // namespace shr::common
