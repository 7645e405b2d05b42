#include "platform/os_error.h"

namespace vlk::platform {

std::string describe_os_error(int code) { return describe_errno(code); }

}  // namespace vlk::platform
