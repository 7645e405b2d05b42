#include "api/response_body.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/memory.h"

namespace vlk::api {

namespace {

// The first string doubles from kFirstCapacity while below kFirstLimit. Then
// pieces follow, each as large as the body so far, from kFirstLimit up to at
// most kPiece; they are aligned to the large page size of x86-64 and arm64,
// and from that size on a multiple of it, so that they take large pages whole.
constexpr size_t kFirstCapacity = 16 * 1024;
constexpr size_t kFirstLimit = 256 * 1024;
constexpr size_t kPiece = size_t{8} << 20;
constexpr size_t kLargePage = size_t{2} << 20;
constexpr std::align_val_t kPieceAlignment{kLargePage};

// A fresh string for `capacity` bytes, hinted for large pages while untouched.
std::string fresh_string(size_t capacity) {
  std::string text;
  platform::reserve_for_filling(text, capacity);
  return text;
}

}  // namespace

void ResponseBody::Piece::Free::operator()(char* block) const { ::operator delete[](block, kPieceAlignment); }

ResponseBody::ResponseBody(ResponseBody&& other) noexcept
    : bytes_(std::exchange(other.bytes_, {})),
      pieces_(std::exchange(other.pieces_, {})),
      size_(std::exchange(other.size_, 0)) {}

ResponseBody& ResponseBody::operator=(ResponseBody&& other) noexcept {
  if (this != &other) {
    bytes_ = std::exchange(other.bytes_, {});
    pieces_ = std::exchange(other.pieces_, {});
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void ResponseBody::clear() {
  bytes_.clear();
  pieces_.clear();
  size_ = 0;
}

std::string ResponseBody::take() {
  joined();
  size_ = 0;
  return std::exchange(bytes_, {});
}

void ResponseBody::reserve(size_t size) {
  if (size > bytes_.max_size()) throw std::bad_alloc();  // not length_error: callers expect only this
  if (size > bytes_.capacity()) {
    std::string reserved = fresh_string(size);
    reserved.append(bytes_);
    bytes_ = std::move(reserved);
  }
}

void ResponseBody::append(const char* data, size_t size) {
  if (size == 0) return;
  if (size > bytes_.max_size() - size_) throw std::bad_alloc();
  if (pieces_.empty()) {
    // The first string: filled while it has room, doubled while small.
    const size_t room = bytes_.capacity() - bytes_.size();
    if (size <= room) {
      bytes_.append(data, size);
      size_ += size;
      return;
    }
    if (bytes_.capacity() < kFirstLimit) {
      const size_t wanted = bytes_.size() + size;
      const size_t capacity = std::max({kFirstCapacity, std::min(bytes_.capacity() * 2, kFirstLimit), wanted});
      std::string grown = fresh_string(capacity);
      grown.append(bytes_);
      grown.append(data, size);
      bytes_ = std::move(grown);
      size_ += size;
      return;
    }
    bytes_.append(data, room);
    data += room;
    size -= room;
    size_ += room;
  }
  // Further pieces: the last one filled, then a new one.
  if (!pieces_.empty()) {
    Piece& last = pieces_.back();
    const size_t part = std::min(size, last.capacity - last.size);
    std::memcpy(last.block.get() + last.size, data, part);
    last.size += part;
    data += part;
    size -= part;
    size_ += part;
  }
  if (size != 0) {
    size_t capacity = std::max(std::clamp(size_, kFirstLimit, kPiece), size);
    if (capacity >= kLargePage) capacity = (capacity + kLargePage - 1) / kLargePage * kLargePage;
    Piece piece{std::unique_ptr<char, Piece::Free>(static_cast<char*>(::operator new[](capacity, kPieceAlignment))),
                capacity, size};
    platform::prepare_block_for_filling(piece.block.get(), capacity);
    std::memcpy(piece.block.get(), data, size);
    pieces_.push_back(std::move(piece));
    size_ += size;
  }
}

const std::string& ResponseBody::joined() const {
  if (pieces_.empty()) return bytes_;
  // Each piece is let go as soon as it is copied, so that the body is held
  // at most once plus one piece.
  // (Swapping with an empty string frees; assigning one would keep the block.)
  std::string whole = fresh_string(size_);
  whole.append(bytes_);
  std::string().swap(bytes_);
  for (Piece& piece : pieces_) {
    whole.append(piece.block.get(), piece.size);
    piece.block.reset();
  }
  pieces_.clear();
  bytes_ = std::move(whole);
  return bytes_;
}

}  // namespace vlk::api
