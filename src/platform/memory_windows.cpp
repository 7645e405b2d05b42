#include "platform/memory.h"

namespace vlk::platform {

// Windows has no hint for memory that is about to be filled: a plain reserve.
void reserve_for_filling(std::string& text, size_t size) { text.reserve(size); }

}  // namespace vlk::platform
