#include "platform/icu_library.h"

#include <unicode/uvernum.h>

namespace vlk::platform {

const Result<DynamicLibrary>& icu_common_library() {
  static const Result<DynamicLibrary> library =
      DynamicLibrary::open(std::string("libicuuc.so.") + U_ICU_VERSION_SHORT);
  return library;
}

std::string icu_symbol_name(const std::string& plain_name) {
  return plain_name + "_" + U_ICU_VERSION_SHORT;
}

}  // namespace vlk::platform
