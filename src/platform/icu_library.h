#pragma once
// ICU's common library, opened on first use. ICU versions its exported names
// ("uidna_openUTS46_72"); `bind_icu` takes the plain name and adds the suffix
// of the ICU whose headers we compiled against.

#include <string>

#include "base/result.h"
#include "platform/dynamic_library.h"

namespace vlk::platform {

/// The process-wide handle to libicuuc, or the error met when loading it.
const Result<DynamicLibrary>& icu_common_library();

/// The versioned symbol name for an ICU function, e.g. "ucnv_open" -> "ucnv_open_72".
std::string icu_symbol_name(const std::string& plain_name);

template <class Function>
Result<void> bind_icu(Function*& function, const std::string& plain_name) {
  const auto& library = icu_common_library();
  if (!library) return library.error();
  return library->bind(function, icu_symbol_name(plain_name));
}

}  // namespace vlk::platform
