#include "url/unicode_properties.h"

#include "url/code_point_runs.h"

namespace vlk::url {
namespace {

#include "url/idna_property_tables.inc"

constexpr unsigned kPropertyValueBits = 5;

}  // namespace

BidiClass bidi_class(char32_t code_point) {
  return static_cast<BidiClass>(run_value(kBidiClassRuns, code_point, kPropertyValueBits));
}

JoiningType joining_type(char32_t code_point) {
  return static_cast<JoiningType>(run_value(kJoiningTypeRuns, code_point, kPropertyValueBits));
}

bool is_mark(char32_t code_point) { return run_value(kMarkRuns, code_point, kPropertyValueBits) != 0; }

}  // namespace vlk::url
