#pragma once
// The bytes of one response body, in a string that the reply can take over
// whole: a reply's text is decoded in the body's own memory (a 64 MiB answer
// is not unusual), so that it is never held twice.
//
// A body whose length is announced is received into one string reserved
// whole. Otherwise the string doubles as it fills up to 256 KiB; past that the
// bytes go into further pieces (as large as the body so far, up to 8 MiB),
// joined into one string once when the body is first read. Growing a string
// by doubling would copy every byte again at each step and briefly hold the
// old string and one twice its size, all of it fresh memory; the pieces take
// one copy in all and at most one piece more than the body. Large blocks are
// hinted for large pages while still untouched, so that filling them takes
// few page faults.
// Running out of memory throws std::bad_alloc, as a std::string would.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vlk::api {

class ResponseBody {
 public:
  ResponseBody() = default;
  ResponseBody(ResponseBody&& other) noexcept;
  ResponseBody& operator=(ResponseBody&& other) noexcept;
  ResponseBody(const ResponseBody&) = delete;
  ResponseBody& operator=(const ResponseBody&) = delete;

  /// Makes room for `size` bytes in all, so that appending up to that many
  /// takes no further allocation. Only before the first append.
  void reserve(size_t size);
  void append(const char* data, size_t size);
  void clear();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  /// Joins the pieces into one string, which takes the whole body's size
  /// once more: the sessions do it when the body is complete, so that
  /// running out of memory there fails the transfer like any append. The
  /// readers below join it themselves if it was not.
  void join() { joined(); }

  /// These read the body as one string.
  const char* data() const { return joined().data(); }
  std::string_view view() const { return joined(); }
  size_t capacity() const { return joined().capacity(); }

  /// Hands the bytes over as one string without copying them again; the
  /// body is left empty.
  std::string take();

 private:
  // A later piece: a block aligned to large pages, so that it takes them whole.
  struct Piece {
    struct Free {
      void operator()(char* block) const;
    };
    std::unique_ptr<char, Free> block;
    size_t capacity = 0;
    size_t size = 0;
  };

  const std::string& joined() const;

  // The body (or its first piece) and its later pieces; joining them is
  // done on first read, so they are mutable.
  mutable std::string bytes_;
  mutable std::vector<Piece> pieces_;
  size_t size_ = 0;
};

}  // namespace vlk::api
