// The libcurl session waits for its sockets on the task runtime's event loop
// and begins each wait without first asking the socket whether it is ready
// already. That is sound only because the loop checks the socket's readiness
// whenever a wait begins, even when the loop's readiness notice for those
// bytes was already taken (and dropped) while no such wait was pending.
// These cases hold the loop to that; each would hang without it.

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

struct SocketPair {
  int ends[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
  ~SocketPair() {
    for (int end : ends)
      if (end >= 0) ::close(end);
  }
};

// Begins a wait for reading and runs the loop until it ends or a second has
// passed; true when the wait ended with success.
bool wait_to_read(asio::io_context& loop, asio::posix::stream_descriptor& socket) {
  bool ready = false;
  socket.async_wait(asio::posix::stream_descriptor::wait_read, [&](const asio::error_code& error) { ready = !error; });
  loop.restart();
  loop.run_for(1s);
  return ready;
}

TEST(EventLoopTest, AWaitBegunAfterTheNoticeWasTakenStillSeesTheBytes) {
  enum class Before { kOnlyAWaitToWriteWasPending, kAWaitToReadEndedAndNothingWasRead };
  for (Before before : {Before::kOnlyAWaitToWriteWasPending, Before::kAWaitToReadEndedAndNothingWasRead}) {
    SCOPED_TRACE(static_cast<int>(before));
    SocketPair pair;
    asio::io_context loop;
    asio::posix::stream_descriptor socket(loop);
    socket.assign(::dup(pair.ends[0]));
    ASSERT_EQ(::write(pair.ends[1], "ab", 2), 2);

    if (before == Before::kOnlyAWaitToWriteWasPending) {
      // The loop takes the notice of the bytes with the one of writability,
      // while no wait to read is pending.
      bool writable = false;
      socket.async_wait(asio::posix::stream_descriptor::wait_write,
                        [&](const asio::error_code& error) { writable = !error; });
      loop.run_for(1s);
      ASSERT_TRUE(writable);
    } else {
      // A wait to read takes the notice; the bytes stay unread.
      ASSERT_TRUE(wait_to_read(loop, socket));
    }

    EXPECT_TRUE(wait_to_read(loop, socket)) << "a wait for bytes already there did not end";
    char bytes[2];
    EXPECT_EQ(::read(pair.ends[0], bytes, 2), 2);
  }
}

}  // namespace
