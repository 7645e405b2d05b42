#include "api/response_body.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/memory.h"

namespace vlk::api {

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
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  // A large body is then filled in a few large pages rather than one fault
  // per small page.
  platform::prepare_block_for_filling(data_, capacity_);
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
