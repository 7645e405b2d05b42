#pragma once
// The bytes of one response body, kept in one block of memory that grows in
// place. A reply can be as large as the service makes it (a 64 MiB answer is
// not unusual), so receiving it must not hold it twice: the block is reserved
// whole when the length is announced, and otherwise grown with realloc, which
// for large blocks moves the pages instead of copying them (glibc uses mremap),
// so growing never needs the old and the new block side by side. A large
// block is hinted for large pages as a whole, so that filling it takes few
// page faults.
// Running out of memory throws std::bad_alloc, as a std::string would.

#include <cstddef>
#include <string_view>

namespace vlk::api {

class ResponseBody {
 public:
  ResponseBody() = default;
  ResponseBody(ResponseBody&& other) noexcept;
  ResponseBody& operator=(ResponseBody&& other) noexcept;
  ResponseBody(const ResponseBody&) = delete;
  ResponseBody& operator=(const ResponseBody&) = delete;
  ~ResponseBody();

  /// Makes room for `size` bytes in all, so that appending up to that many
  /// takes no further allocation.
  void reserve(size_t size);
  void append(const char* data, size_t size);
  void clear() { size_ = 0; }

  const char* data() const { return data_ != nullptr ? data_ : ""; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data(), size_}; }

 private:
  void grow_to(size_t capacity);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace vlk::api
