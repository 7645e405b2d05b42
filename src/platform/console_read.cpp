#include "platform/console_read.h"

namespace vlk::platform {

ConsoleRead classify_console_read(bool succeeded, uint32_t characters, uint32_t last_error) {
  if (!succeeded) return last_error == kOperationAborted ? ConsoleRead::interrupted : ConsoleRead::failed;
  return characters == 0 ? ConsoleRead::interrupted : ConsoleRead::characters;
}

}  // namespace vlk::platform
