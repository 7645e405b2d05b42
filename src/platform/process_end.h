#pragma once

// How the process ends once the program is done.

namespace vlk::platform {

/// Ends the process with `status` at once, on Linux: no destructor of a
/// static object, no `atexit` handler and no finaliser of a loaded library
/// runs, and the C library's streams are not flushed. What the libraries
/// would release at exit (the TLS library's tables, the finalisers of
/// libcurl's thirty-odd shared objects: about a tenth of one `vlk agent`
/// here) the system takes back anyway. The caller has made sure that what the
/// program printed has gone out (vlk's own output goes in whole writes; the
/// line editor flushes its stream when it closes) and that a terminal the
/// line editor holds is given back (`give_back_held_terminal`). Builds with
/// AddressSanitizer end through `std::exit`, so that its leak check runs; so
/// does Windows, whose libraries are few and end with the process in any case.
[[noreturn]] void end_process(int status);

}  // namespace vlk::platform
