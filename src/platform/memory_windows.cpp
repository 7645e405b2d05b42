#include "platform/memory.h"

namespace vlk::platform {

// Windows has no hint for memory that is about to be filled: a plain reserve.
void reserve_for_filling(std::string& text, size_t size) { text.reserve(size); }
void prepare_block_for_filling(void*, size_t) {}

}  // namespace vlk::platform
