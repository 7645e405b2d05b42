#include <dlfcn.h>

#include "platform/dynamic_library.h"

namespace vlk::platform {

Result<DynamicLibrary> DynamicLibrary::open(const std::string& file_name) {
  // Lazy binding, as the loader does for a program's own libraries: the
  // functions of the library's dependencies that are never called are never
  // looked up (libcurl brings some thirty libraries). The functions used are
  // bound by name when the library is opened, so a missing one is still an
  // error then, not a crash later.
  void* handle = dlopen(file_name.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return Error("cannot load " + file_name, {reason ? reason : "unknown loader error"});
  }
  return DynamicLibrary(handle);
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) dlclose(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_) dlclose(handle_);
}

Result<void*> DynamicLibrary::symbol(const std::string& name) const {
  dlerror();
  void* address = dlsym(handle_, name.c_str());
  if (address == nullptr) return Error("missing symbol " + name);
  return address;
}

}  // namespace vlk::platform
