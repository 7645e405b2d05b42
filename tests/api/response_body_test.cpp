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
