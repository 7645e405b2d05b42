#include <dlfcn.h>

#include "platform/dynamic_library.h"

namespace vlk::platform {

Result<DynamicLibrary> DynamicLibrary::open(const std::string& file_name) {
  void* handle = dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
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
