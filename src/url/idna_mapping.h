#pragma once
// The IDNA mapping table of UTS #46 (Unicode's IdnaMappingTable.txt), compiled
// in, as nontransitional processing reads it: deviation characters (ß, ς,
// ZWJ, ZWNJ) count as valid and are kept. Code points must not exceed U+10FFFF.

#include <string>

namespace vlk::url {

/// Appends what the mapping step makes of `code_point`: itself when valid or
/// disallowed (the validity check rejects the latter later), nothing when
/// ignored, its replacement when mapped.
void append_idna_mapping(std::u32string& out, char32_t code_point);

/// Whether `code_point` may stand in a label: status valid or deviation.
bool is_idna_valid(char32_t code_point);

}  // namespace vlk::url
