#pragma once

// How the process ends once the program is done.

namespace vlk::platform {

/// Ends the process with `status`. The C library's streams are flushed and a
/// terminal that the line editor holds is given back; then, on Linux, the
/// process ends at once: no destructor of a static object, no `atexit`
/// handler and no finaliser of a loaded library runs. Everything the program
/// prints has gone out in whole writes before it gets here, and what the
/// libraries would release at exit (the TLS library's tables, the finalisers
/// of libcurl's thirty-odd shared objects: about a tenth of one `vlk agent`
/// here) the system takes back anyway. Builds with AddressSanitizer end
/// through `std::exit`, so that its leak check runs; so does Windows, whose
/// libraries are few and end with the process in any case.
[[noreturn]] void end_process(int status);

}  // namespace vlk::platform
