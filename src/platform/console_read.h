#pragma once
// What one read of a Windows console (ReadConsoleW) means for the line
// reader, from the call's result alone. A pure function, tested on every
// platform.
//
// Ctrl+C or Ctrl+Break pressed during a read aborts it: the call succeeds
// with no characters and the last-error code ERROR_OPERATION_ABORTED, while
// the console runs the process's control handlers on a thread of their own,
// and by default they end the process (status 0xC000013A). Such a read is no
// end of input: the reader leaves the handlers time to act and then reads
// again, so that a process that ignores Ctrl+C goes on reading as a shell's
// prompt does. The input ends only at a Ctrl+Z typed on a line (found among
// the characters) or at a read that fails for another reason (its error).

#include <cstdint>

namespace vlk::platform {

/// The Windows error code of an aborted operation (ERROR_OPERATION_ABORTED).
inline constexpr uint32_t kOperationAborted = 995;

enum class ConsoleRead {
  characters,   // characters arrived
  interrupted,  // none: the read was aborted (Ctrl+C, Ctrl+Break, a cancel); read again
  failed,       // the call failed: its error ends the input
};

/// `succeeded` and `characters` as the call returned them, `last_error` as
/// GetLastError gave it right after. A successful read without characters is
/// an interruption whatever the last-error code says (the console gives no
/// other reason for one); a failed read is an interruption only when its
/// error is ERROR_OPERATION_ABORTED.
ConsoleRead classify_console_read(bool succeeded, uint32_t characters, uint32_t last_error);

}  // namespace vlk::platform
