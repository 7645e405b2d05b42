#pragma once
// For tests only: a Windows console that refuses virtual-terminal processing,
// as one too old for it does (SetConsoleMode fails with
// ERROR_INVALID_PARAMETER when asked for it), so that a test can see what the
// program writes there. Windows only; the program itself never sets it.

namespace vlk::platform::console_mode_seam {

/// True: every later switch into virtual-terminal processing fails.
void set_refuse_virtual_terminal(bool refuse);

}  // namespace vlk::platform::console_mode_seam
