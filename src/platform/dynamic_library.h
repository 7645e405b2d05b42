#pragma once
// A shared library opened at run time, on first use, so that commands which
// never need it never pay for loading it. Fails with a readable Error.

#include <string>

#include "base/result.h"

namespace vlk::platform {

class DynamicLibrary {
 public:
  /// Opens the library by file name: searched as the loader searches on
  /// Linux, in the system folder (System32) only on Windows.
  static Result<DynamicLibrary> open(const std::string& file_name);

  DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  /// The address of a symbol, or an error naming it.
  Result<void*> symbol(const std::string& name) const;

  /// Looks up `name` and stores it in `function`, typed.
  template <class Function>
  Result<void> bind(Function*& function, const std::string& name) const {
    auto address = symbol(name);
    if (!address) return std::move(address).error();
    function = reinterpret_cast<Function*>(*address);
    return {};
  }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace vlk::platform
