// The response body's block: appending, reserving, moving, handing over.

#include "api/response_body.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

namespace vlk::api {
namespace {

TEST(ResponseBody, AppendsInOrderAcrossGrowth) {
  ResponseBody body;
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(body.view(), "");
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    std::string piece = std::to_string(i) + ",";
    body.append(piece.data(), piece.size());
    expected += piece;
  }
  EXPECT_EQ(body.view(), expected);
  EXPECT_GE(body.capacity(), body.size());
}

TEST(ResponseBody, ALargeBodyKeepsEveryByteAsItGrowsInPieces) {
  // Past 8 MiB the bytes go into pieces, joined into one string of exactly
  // the body's size when it is read. Appends of several sizes: small ones,
  // ones that straddle the pieces' ends, one larger than a piece. Each byte
  // depends on its offset, so a byte lost or misplaced would show.
  const std::vector<std::vector<size_t>> patterns = {
      std::vector<size_t>(6000, 4096),
      {1 << 20, (1 << 20) - 7, (1 << 20) - 14, 3 << 20, (5 << 20) + 3, 1, 2, (9 << 20) + 11, 100},
      {10, size_t{20} << 20, 10, size_t{9} << 20},
  };
  for (const auto& sizes : patterns) {
    ResponseBody body;
    std::string expected;
    for (size_t size : sizes) {
      std::string piece(size, '\0');
      for (size_t k = 0; k < size; ++k) piece[k] = static_cast<char>((expected.size() + k) * 131 >> 8);
      body.append(piece.data(), piece.size());
      expected += piece;
      ASSERT_EQ(body.size(), expected.size());
    }
    EXPECT_TRUE(body.view() == expected) << sizes.size() << " appends";
    EXPECT_EQ(body.capacity(), body.size());
    std::string taken = body.take();
    EXPECT_TRUE(taken == expected);
    EXPECT_TRUE(body.empty());
  }
}

TEST(ResponseBody, AReservedBlockIsFilledWithoutMoving) {
  ResponseBody body;
  body.reserve(1 << 20);
  const char* block = body.data();
  std::string piece(4096, 'x');
  for (int i = 0; i < 256; ++i) body.append(piece.data(), piece.size());
  EXPECT_EQ(body.data(), block);
  EXPECT_EQ(body.size(), size_t{1} << 20);
  body.clear();
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(body.capacity(), size_t{1} << 20);
}

TEST(ResponseBody, MovingAndTakingHandTheBlockOver) {
  const std::string text(100, 'a');
  ResponseBody first;
  first.append(text.data(), text.size());
  const char* block = first.data();
  ResponseBody second(std::move(first));
  EXPECT_EQ(second.data(), block);
  EXPECT_EQ(second.view(), text);
  EXPECT_TRUE(first.empty());
  ResponseBody third;
  third.append("zz", 2);
  third = std::move(second);
  EXPECT_EQ(third.view(), text);
  EXPECT_TRUE(second.empty());

  std::string taken = third.take();
  EXPECT_EQ(taken.data(), block);
  EXPECT_EQ(taken, text);
  EXPECT_TRUE(third.empty());
}

TEST(ResponseBody, AnImpossibleReservationIsOutOfMemory) {
  // A Content-Length beyond what any string can hold fails as running out of
  // memory does, which the sessions turn into a transfer error.
  ResponseBody body;
  EXPECT_THROW(body.reserve(static_cast<size_t>(-1)), std::bad_alloc);
  body.append("ok", 2);
  EXPECT_EQ(body.view(), "ok");
}

}  // namespace
}  // namespace vlk::api
