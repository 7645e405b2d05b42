#pragma once
// Hints to the system about memory the program is about to fill.

#include <cstddef>
#include <string>

namespace vlk::platform {

/// Makes `text` able to hold `size` bytes without reallocating. For large
/// sizes the fresh, still untouched memory is marked for huge pages first:
/// filling it then costs a few page faults instead of one per 4 KiB, which
/// on some machines is most of the time spent copying a large reply.
void reserve_for_filling(std::string& text, size_t size);

/// The same hint for a whole block of `size` bytes at `begin` that grows in
/// place (realloc): the hint covers every page of the block, including those
/// already written, so that the block stays one mapping and can still be
/// moved whole when it grows. A no-op for small blocks and where the system
/// has no such hint.
void prepare_block_for_filling(void* begin, size_t size);

}  // namespace vlk::platform
