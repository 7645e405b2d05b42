// The values the WinHTTP session gives WinHTTP: the keep-alive option and
// what is left of the connection phase's deadline. Pure, run in every build.

#include <gtest/gtest.h>

#include "api/winhttp_options.h"

namespace vlk::api {
namespace {

using std::chrono::milliseconds;

TEST(WinHttpOptionsTest, KeepAliveIsOnWithTheClientsTimes) {
  // The client's settings: first probe after 15 s idle, then every 15 s.
  EXPECT_EQ(tcp_keepalive_option(), (TcpKeepAliveOption{1, 15'000, 15'000}));
  struct Case {
    milliseconds idle, interval;
    TcpKeepAliveOption expected;
  };
  const Case cases[] = {
      {milliseconds(2'500), milliseconds(700), {1, 2'500, 700}},
      {milliseconds(0), milliseconds(-5), {1, 1, 1}},  // never "0": that would not probe at all
      {milliseconds(10'000'000'000), milliseconds(1), {1, 4'294'967'295u, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tcp_keepalive_option(c.idle, c.interval), c.expected) << c.idle.count() << "/" << c.interval.count();
  }
}

TEST(WinHttpOptionsTest, TheTimeLeftRunsDownToZeroAndStays) {
  const auto start = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  struct Case {
    milliseconds elapsed;
    milliseconds left;
  };
  const Case cases[] = {
      {milliseconds(0), milliseconds(60'000)},
      {milliseconds(59'999), milliseconds(1)},
      {milliseconds(60'000), milliseconds(0)},
      {milliseconds(90'000), milliseconds(0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(time_left(start, milliseconds(60'000), start + c.elapsed), c.left) << c.elapsed.count();
  }
}

}  // namespace
}  // namespace vlk::api
