#include <windows.h>

#include "platform/dynamic_library.h"
#include "platform/os_error.h"
#include "platform/utf16.h"

namespace vlk::platform {

Result<DynamicLibrary> DynamicLibrary::open(const std::string& file_name) {
  const std::u16string wide = utf8_to_utf16(file_name);
  // The system folder only: never the current directory nor the program's
  // own folder, where anyone could have placed a library of that name (the
  // libraries opened this way are parts of Windows).
  HMODULE handle = LoadLibraryExW(reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr,
                                  LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (handle == nullptr) {
    const int failure = static_cast<int>(GetLastError());
    return Error("cannot load " + file_name, {describe_os_error(failure)});
  }
  return DynamicLibrary(reinterpret_cast<void*>(handle));
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

Result<void*> DynamicLibrary::symbol(const std::string& name) const {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name.c_str());
  if (address == nullptr) return Error("missing symbol " + name);
  return reinterpret_cast<void*>(address);
}

}  // namespace vlk::platform
