#include "platform/process_end.h"

#include <cstdlib>

namespace vlk::platform {

void end_process(int status) { std::exit(status); }

}  // namespace vlk::platform
