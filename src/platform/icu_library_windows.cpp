#include "platform/icu_library.h"

namespace vlk::platform {

// The Windows build carries no ICU: the few texts that need it (host names
// beyond ASCII, error bodies in legacy encodings) fail with this error.
const Result<DynamicLibrary>& icu_common_library() {
  static const Result<DynamicLibrary>& library = *new Result<DynamicLibrary>(
      Error("cannot load ICU", {"the Windows build has no ICU library for international host names and legacy "
                                "text encodings"}));
  return library;
}

std::string icu_symbol_name(const std::string& plain_name) { return plain_name; }

}  // namespace vlk::platform
