#include "api/winhttp_library.h"

#include "platform/dynamic_library.h"

namespace vlk::api {

namespace {

Result<void> bind_all(const platform::DynamicLibrary& library, WinHttpLibrary& winhttp) {
  for (auto step : {
           library.bind(winhttp.Open, "WinHttpOpen"),
           library.bind(winhttp.CloseHandle, "WinHttpCloseHandle"),
           library.bind(winhttp.SetOption, "WinHttpSetOption"),
           library.bind(winhttp.SetTimeouts, "WinHttpSetTimeouts"),
           library.bind(winhttp.SetStatusCallback, "WinHttpSetStatusCallback"),
           library.bind(winhttp.Connect, "WinHttpConnect"),
           library.bind(winhttp.OpenRequest, "WinHttpOpenRequest"),
           library.bind(winhttp.SendRequest, "WinHttpSendRequest"),
           library.bind(winhttp.ReceiveResponse, "WinHttpReceiveResponse"),
           library.bind(winhttp.QueryHeaders, "WinHttpQueryHeaders"),
           library.bind(winhttp.SetCredentials, "WinHttpSetCredentials"),
           library.bind(winhttp.ReadData, "WinHttpReadData"),
           library.bind(winhttp.QueryOption, "WinHttpQueryOption"),
       }) {
    if (!step) return step;
  }
  return {};
}

WinHttpLibrary loaded_functions;

Result<const WinHttpLibrary*> load() {
  // Never closed: the session's handles and WinHTTP's own threads may
  // outlive every caller until the process ends.
  static const Result<platform::DynamicLibrary>& library =
      *new Result<platform::DynamicLibrary>(platform::DynamicLibrary::open("winhttp.dll"));
  if (!library) return library.error();
  if (auto bound = bind_all(*library, loaded_functions); !bound) {
    return Error("cannot use winhttp.dll", {bound.error().message()});
  }
  return &loaded_functions;
}

}  // namespace

const Result<const WinHttpLibrary*>& winhttp_library() {
  static const Result<const WinHttpLibrary*> loaded = load();
  return loaded;
}

WinHttpLibrary* winhttp_library_for_tests() { return winhttp_library() ? &loaded_functions : nullptr; }

}  // namespace vlk::api
