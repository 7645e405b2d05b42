// Domain to ASCII and its parts: NFC, and every line of Unicode's
// own UTS #46 conformance file (IdnaTestV2.txt), which also holds the bidi
// cases and the all-ASCII "xn--" cases that the URL data leaves out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"
#include "conformance_data.h"
#include "url/idna.h"
#include "url/normalization.h"

namespace vlk::url {
namespace {

std::string utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) utf8::append(out, c);  // lone surrogates come out as ill-formed UTF-8
  return out;
}

TEST(Normalization, ComposesDecomposesAndReorders) {
  const std::pair<std::u32string, std::u32string> cases[] = {
      {U"A\u0301", U"\u00C1"},                          // composition
      {U"\u212B", U"\u00C5"},                           // singleton decomposition
      {U"\u1E0B\u0323", U"\u1E0D\u0307"},               // reordering, then the mark below composes
      {U"a\u0301\u0301", U"\u00E1\u0301"},              // the second acute is blocked
      {U"a\u0301\u0323\u0302", U"\u1EA1\u0301\u0302"},  // sorted by class, equal classes kept in order
      {U"\u0301\u0323\u0302", U"\u0323\u0301\u0302"},   // no starter to compose with
      {U"\u0958", U"\u0915\u093C"},                     // composition exclusion
      {U"\u1100\u1161\u11A8", U"\uAC01"},               // Hangul L V T
      {U"\uAC00\u11A8", U"\uAC01"},                     // Hangul LV + T
      {U"\uAC01", U"\uAC01"},                           // already composed
      {U"\u0344", U"\u0308\u0301"},                     // non-starter decomposition
      {U"e\u0327\u0306", U"\u1E1D"},                    // two marks in a row compose
      {U"\U0001D15E", U"\U0001D157\U0001D165"},         // excluded supplementary composite
  };
  for (const auto& [input, nfc] : cases) {
    EXPECT_EQ(to_nfc(input), nfc) << utf8(input);
    EXPECT_TRUE(is_nfc(nfc)) << utf8(nfc);
    EXPECT_EQ(is_nfc(input), input == nfc) << utf8(input);
  }
  EXPECT_EQ(canonical_combining_class(U'\u094D'), 9);  // a virama
  EXPECT_EQ(canonical_combining_class(U'a'), 0);
}

struct DomainCase {
  const char* input;
  const char* output;  // nullptr: the domain is rejected
};

// The rules one by one, through the URL's entry point.
TEST(DomainToAscii, AppliesEachRule) {
  const DomainCase cases[] = {
      {"B\xC3\xBC" "cher.DE", "xn--bcher-kva.de"},        // mapping and Punycode
      {"fa\xC3\x9F.de", "xn--fa-hia.de"},                 // deviation kept (nontransitional)
      {"a\xC2\xAD" "b.\xC3\xBC", "ab.xn--tda"},           // ignored code point
      {"\xEF\xBC\xA1\xE3\x80\x82\xC3\xBC", "a.xn--tda"},  // fullwidth A, ideographic full stop
      {"xn--ab-j1t", "xn--ab-j1t"},                       // all ASCII: kept as written
      {"xn--ab-j1t.\xC3\xBC", nullptr},                   // decoded: ZWNJ out of context
      {"xn--zca.\xC3\xBC", "xn--zca.xn--tda"},            // valid Punycode label
      {"xn--a.\xC3\xBC", nullptr},                        // decodes to ASCII only
      {"xn--xn--tda-.\xC3\xBC", nullptr},                 // decoded label begins with xn--
      {"\xCC\x81" "a.\xC3\xBC", nullptr},                 // leading combining mark
      {"\xEF\xBF\xBD.com", nullptr},                      // disallowed U+FFFD
      {"a\xE0\xA5\x8D\xE2\x80\x8D" "b.\xC3\xBC", "xn--ab-fsf014u.xn--tda"},  // ZWJ after a virama
      {"a\xE2\x80\x8D" "b.\xC3\xBC", nullptr},            // ZWJ elsewhere
      {"\xD7\x90\x31.com", "xn--1-zhc.com"},              // RTL label ending in a digit
      {"\xD7\x90" "a.com", nullptr},                      // L in an RTL label
      {"a\xD7\x90.com", nullptr},                         // R in an LTR label of a bidi domain
      {"1.\xD7\x90", nullptr},                            // a label starting with EN
      {"\xD9\xA1\xDB\xB1.\xD7\x90", nullptr},             // not starting L/R/AL
      {"\xE2\x89\xA0" "a", "xn--a-tfo"},                  // NFC composed before the checks
      {"=\xCC\xB8", "xn--1ch"},                           // '=' and U+0338 compose to U+2260
      {"\xC3\xBC<.com", nullptr},                         // forbidden code point kept in the label
  };
  for (const auto& [input, output] : cases) {
    auto result = domain_to_ascii(input);
    if (output == nullptr) {
      EXPECT_FALSE(result.ok()) << input << " gave " << *result;
    } else {
      ASSERT_TRUE(result.ok()) << input << ": " << result.error().message();
      EXPECT_EQ(*result, output) << input;
    }
  }
  EXPECT_EQ(domain_to_ascii("\xC3\xBC<").error().message(), "invalid domain character");
  EXPECT_EQ(domain_to_ascii("\xC3\xBC\xE2\x80\x8D").error().message(), "invalid international domain name");
  EXPECT_EQ(uts46_to_ascii("\xFF").error().message(), "invalid international domain name");
}

// IdnaTestV2.txt --------------------------------------------------------

std::u32string unescape(std::string_view field) {
  std::u32string code_points;
  for (size_t i = 0; i < field.size();) {
    if (field.substr(i, 3) == "\\x{") {
      const size_t end = field.find('}', i);
      code_points += static_cast<char32_t>(std::stoul(std::string(field.substr(i + 3, end - i - 3)), nullptr, 16));
      i = end + 1;
    } else if (field.substr(i, 2) == "\\u") {
      code_points += static_cast<char32_t>(std::stoul(std::string(field.substr(i + 2, 4)), nullptr, 16));
      i += 6;
    } else {
      code_points += utf8::next_code_point(field, i);  // UTF-8 as written in the file
    }
  }
  // Escaped surrogate pairs become one code point; lone ones stay.
  std::u32string joined;
  for (size_t i = 0; i < code_points.size(); ++i) {
    const char32_t c = code_points[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < code_points.size() && code_points[i + 1] >= 0xDC00 &&
        code_points[i + 1] < 0xE000) {
      joined += 0x10000 + ((c - 0xD800) << 10) + (code_points[++i] - 0xDC00);
    } else {
      joined += c;
    }
  }
  return joined;
}

std::string trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// A field's value; "" stands for the empty string, a blank for `fallback`.
std::string field_value(const std::string& field, const std::string& fallback) {
  if (field.empty()) return fallback;
  if (field == "\"\"") return {};
  return utf8(unescape(field));
}

// Status codes that belong to flags the URL Standard turns off: DNS length
// (A4_1, A4_2, and X4_2 for an empty label), hyphens (V2, V3), STD3 (U1).
bool has_relevant_error(const std::string& statuses) {
  if (statuses.empty() || statuses == "[]") return false;
  const std::string inner = statuses.substr(1, statuses.size() - 2);
  for (size_t start = 0; start < inner.size();) {
    const size_t comma = std::min(inner.find(',', start), inner.size());
    const std::string code = trim(inner.substr(start, comma - start));
    if (code != "A4_1" && code != "A4_2" && code != "X4_2" && code != "V2" && code != "V3" && code != "U1") return true;
    start = comma + 1;
  }
  return false;
}

bool has_forbidden_domain_byte(const std::string& ascii) {
  for (char c : ascii) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

TEST(IdnaTestV2Txt, EveryLine) {
  // Throws (failing the test) when the file is missing.
  const std::string text = testing::read_file(testing::data_dir() + "/unicode/17.0.0/IdnaTestV2.txt");
  int lines = 0, passed = 0, url_cases = 0, url_passed = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, text.find('#', start) < end ? text.find('#', start) - start : end - start);
    start = end + 1;
    if (trim(line).empty()) continue;
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
      const size_t semicolon = std::min(line.find(';', from), line.size());
      fields.push_back(trim(line.substr(from, semicolon - from)));
      if (semicolon == line.size()) break;
      from = semicolon + 1;
    }
    ASSERT_GE(fields.size(), 5u) << line;
    ++lines;
    const std::string source = field_value(fields[0], "");
    const std::string to_unicode = field_value(fields[1], source);
    const std::string expected = field_value(fields[3], to_unicode);
    const bool fails = has_relevant_error(fields[4].empty() ? fields[2] : fields[4]);

    // UTS #46 itself, ASCII input included.
    auto result = uts46_to_ascii(source);
    if (fails ? !result.ok() : result.ok() && *result == expected) {
      ++passed;
    } else {
      ADD_FAILURE() << "line <" << line << ">: " << (result ? "<" + *result + ">" : result.error().message())
                    << ", expected " << (fails ? "failure" : "<" + expected + ">");
    }

    // The URL's entry point, for input that is not all ASCII (the URL
    // Standard keeps all-ASCII domains as they are written).
    bool ascii_source = true;
    for (char c : source) ascii_source = ascii_source && static_cast<unsigned char>(c) < 0x80;
    if (ascii_source) continue;
    ++url_cases;
    const bool url_fails = fails || expected.empty() || has_forbidden_domain_byte(expected);
    auto url_result = domain_to_ascii(source);
    if (url_fails ? !url_result.ok() : url_result.ok() && *url_result == expected) {
      ++url_passed;
    } else {
      ADD_FAILURE() << "domain_to_ascii <" << line << ">: "
                    << (url_result ? "<" + *url_result + ">" : url_result.error().message());
    }
  }
  std::cout << "IdnaTestV2.txt: " << passed << " of " << lines << " lines pass; through the URL entry point "
            << url_passed << " of " << url_cases << " non-ASCII lines\n";
  EXPECT_GT(lines, 6000);
}

}  // namespace
}  // namespace vlk::url
