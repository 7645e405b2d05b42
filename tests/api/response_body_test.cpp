// The response body's block: appending, reserving, moving.

#include "api/response_body.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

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

TEST(ResponseBody, ALargeBodyKeepsEveryByteAsItGrowsPastSeveralMebibytes) {
  // Small blocks grow in place; large ones are copied into a new block. The
  // pieces differ, so a byte lost or misplaced by either way would show.
  ResponseBody body;
  std::string expected;
  for (int i = 0; i < 24; ++i) {
    std::string piece((size_t{1} << 20) - 7 * i, static_cast<char>('a' + i));
    piece[0] = static_cast<char>('A' + i);
    body.append(piece.data(), piece.size());
    expected += piece;
  }
  ASSERT_EQ(body.size(), expected.size());
  EXPECT_TRUE(body.view() == expected);
  EXPECT_GE(body.capacity(), body.size());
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

TEST(ResponseBody, MovingHandsTheBlockOver) {
  ResponseBody first;
  first.append("abc", 3);
  const char* block = first.data();
  ResponseBody second(std::move(first));
  EXPECT_EQ(second.data(), block);
  EXPECT_EQ(second.view(), "abc");
  EXPECT_TRUE(first.empty());
  ResponseBody third;
  third.append("zz", 2);
  third = std::move(second);
  EXPECT_EQ(third.view(), "abc");
}

}  // namespace
}  // namespace vlk::api
