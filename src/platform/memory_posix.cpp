#include "platform/memory.h"

#include <cstdint>
#include <sys/mman.h>

namespace vlk::platform {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}

void reserve_for_filling(std::string& text, size_t size) {
  if (size < 4 * kHugePage || text.capacity() >= size) {
    text.reserve(size);
    return;
  }
  text.clear();
  text.shrink_to_fit();
  text.reserve(size);
#ifdef MADV_HUGEPAGE
  auto begin = reinterpret_cast<uintptr_t>(text.data());
  uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t end = (begin + size) & ~(kHugePage - 1);
  if (end > aligned) madvise(reinterpret_cast<void*>(aligned), end - aligned, MADV_HUGEPAGE);
#endif
}

void prepare_block_for_filling([[maybe_unused]] void* begin, [[maybe_unused]] size_t size) {
#ifdef MADV_HUGEPAGE
  if (size < kHugePage) return;
  auto first = reinterpret_cast<uintptr_t>(begin);
  uintptr_t aligned = (first + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t end = (first + size) & ~(kHugePage - 1);
  if (end > aligned) madvise(reinterpret_cast<void*>(aligned), end - aligned, MADV_HUGEPAGE);
#endif
}

}  // namespace vlk::platform
