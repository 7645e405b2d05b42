#pragma once
// WinHTTP, opened at run time from the system folder by the first service
// client, as libcurl is on Linux. vlk.exe does not import it, so the commands
// that never talk to the service (--version, --help, a parser error, init,
// monitor) never load it: loading it at start costs as much again as the
// rest of the program's start. Windows only.

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include "base/result.h"

namespace vlk::api {

/// The WinHTTP functions the session uses, named as WinHTTP names them
/// without the "WinHttp" prefix.
struct WinHttpLibrary {
  decltype(&::WinHttpOpen) Open = nullptr;
  decltype(&::WinHttpCloseHandle) CloseHandle = nullptr;
  decltype(&::WinHttpSetOption) SetOption = nullptr;
  decltype(&::WinHttpSetTimeouts) SetTimeouts = nullptr;
  decltype(&::WinHttpSetStatusCallback) SetStatusCallback = nullptr;
  decltype(&::WinHttpConnect) Connect = nullptr;
  decltype(&::WinHttpOpenRequest) OpenRequest = nullptr;
  decltype(&::WinHttpSendRequest) SendRequest = nullptr;
  decltype(&::WinHttpReceiveResponse) ReceiveResponse = nullptr;
  decltype(&::WinHttpQueryHeaders) QueryHeaders = nullptr;
  decltype(&::WinHttpSetCredentials) SetCredentials = nullptr;
  decltype(&::WinHttpReadData) ReadData = nullptr;
  decltype(&::WinHttpQueryOption) QueryOption = nullptr;  // for the debug trace
};

/// The process-wide WinHTTP, loaded on first call and kept for the life of
/// the process. Fails, with the loader's reason as the cause, when
/// winhttp.dll cannot be loaded from the system folder or lacks a function.
const Result<const WinHttpLibrary*>& winhttp_library();

/// For tests: the loaded functions themselves, so that a test can put a
/// failing stand-in in place of one. Null when WinHTTP cannot be loaded.
WinHttpLibrary* winhttp_library_for_tests();

}  // namespace vlk::api
