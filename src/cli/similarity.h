#pragma once
// Name suggestions for mistyped subcommands and options, by Jaro similarity
// over Unicode code points. Invalid UTF-8 bytes count as one code point each.
// Nothing here can fail.

#include <string>
#include <string_view>
#include <vector>

namespace vlk::cli {

/// Jaro similarity in [0, 1]: 1 for equal texts (two empty texts included),
/// 0 when one text is empty or nothing matches. Matches are searched within
/// max(length)/2 - 1 positions; every match found to the left of the
/// previous match counts as one transposition.
double jaro_similarity(std::string_view a, std::string_view b);

/// The candidates whose similarity to `typed` is above 0.7, least similar
/// first; equally similar candidates keep their order in `candidates`.
std::vector<std::string> similar_names(std::string_view typed, const std::vector<std::string_view>& candidates);

}  // namespace vlk::cli
