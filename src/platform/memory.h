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

/// The same hint for a block of `size` bytes at `begin`, fresh from the
/// allocator and not yet written, for the large pages that lie wholly inside
/// it (a block aligned to them takes them whole). A no-op where the system
/// has no such hint.
void prepare_block_for_filling(void* begin, size_t size);

}  // namespace vlk::platform
