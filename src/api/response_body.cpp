#include "api/response_body.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/memory.h"

namespace vlk::api {

namespace {
// From this capacity on, growing copies the bytes into a new block (see grow_to).
constexpr size_t kMovedByCopy = size_t{8} << 20;
}  // namespace

ResponseBody::ResponseBody(ResponseBody&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ResponseBody& ResponseBody::operator=(ResponseBody&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ResponseBody::~ResponseBody() { std::free(data_); }

void ResponseBody::grow_to(size_t capacity) {
  if (capacity < kMovedByCopy) {
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return;
  }
  // A large block is made afresh and the bytes copied over. realloc would
  // move the pages instead (mremap), which breaks the large pages up (their
  // new address is rarely aligned like the old one) and, on some virtual
  // machines, makes each small page cost a fault on the next read: reading
  // a 64 MiB body grown that way took several times as long as one grown by
  // copying. The new block is marked for large pages before it is filled.
  auto* grown = static_cast<char*>(std::malloc(capacity));
  if (grown == nullptr) throw std::bad_alloc();
  platform::prepare_block_for_filling(grown, capacity);
  if (size_ != 0) std::memcpy(grown, data_, size_);
  std::free(data_);
  data_ = grown;
  capacity_ = capacity;
}

void ResponseBody::reserve(size_t size) {
  if (size > capacity_) grow_to(size);
}

void ResponseBody::append(const char* data, size_t size) {
  if (size == 0) return;
  if (size > capacity_ - size_) {
    if (size > static_cast<size_t>(-1) - size_) throw std::bad_alloc();
    // Doubling keeps the number of reallocations small; the part not yet
    // written is only address space, not memory in use.
    size_t wanted = size_ + size;
    size_t doubled = capacity_ > static_cast<size_t>(-1) / 2 ? wanted : capacity_ * 2;
    size_t capacity = 16 * 1024;
    if (doubled > capacity) capacity = doubled;
    if (wanted > capacity) capacity = wanted;
    grow_to(capacity);
  }
  std::memcpy(data_ + size_, data, size);
  size_ += size;
}

}  // namespace vlk::api
