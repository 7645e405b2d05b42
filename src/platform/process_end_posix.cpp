#include "platform/process_end.h"

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define VLK_LEAK_CHECK_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VLK_LEAK_CHECK_AT_EXIT 1
#endif
#endif

namespace vlk::platform {

void end_process(int status) {
#ifdef VLK_LEAK_CHECK_AT_EXIT
  std::exit(status);
#else
  std::_Exit(status);
#endif
}

}  // namespace vlk::platform
