#include "platform/icu_library.h"

#include <unicode/uvernum.h>

namespace vlk::platform {

const Result<DynamicLibrary>& icu_common_library() {
  // Never closed: ICU keeps caches (and callers keep ICU objects) until the
  // process ends, and unmapping it at exit would turn them into leak reports.
  static const Result<DynamicLibrary>& library =
      *new Result<DynamicLibrary>(DynamicLibrary::open(std::string("libicuuc.so.") + U_ICU_VERSION_SHORT));
  return library;
}

std::string icu_symbol_name(const std::string& plain_name) {
  return plain_name + "_" + U_ICU_VERSION_SHORT;
}

}  // namespace vlk::platform
