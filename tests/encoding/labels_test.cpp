/*
 * Checks `encoding_for_label` against the label list in the conformance folder's encodings.json.
 * It also covers strings that must be rejected and a few labels that name a different encoding
 * than they suggest. The JSON is read with the project's json::parse, with groups holding
 * encodings and each encoding holding a name and labels.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "encoding/encoding.h"
#include "json/document.h"
#include "shared_data.h"
#include "../support/prerequisite.h"

namespace vlk::encoding {
namespace {

using testing::conformance_folder;
using testing::read_file;

// Upper-cases ASCII letters byte by byte. The cast to unsigned char keeps `toupper` defined for
// bytes above 0x7F.
std::string upper_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Upper-cases only even positions: "utf-8" becomes "UtF-8".
std::string alternating_case(std::string text) {
  for (size_t i = 0; i < text.size(); i += 2) text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  return text;
}

// Each label is tried in six forms: as is, upper case, mixed case, and with spaces, tabs, line
// feeds, form feeds or carriage returns around it. Every form must find the encoding whose name
// lists that label.
TEST(EncodingLabels, EveryLabelOfTheStandardNamesItsEncoding) {
  const auto folder = conformance_folder();
  if (!folder) VLK_SKIP_UNLESS_CI("conformance data not found: set VLK_SHARED_DIR to the folder holding conformance/encoding/encodings.json");

  const auto groups = json::parse(read_file(*folder / "encodings.json"));
  ASSERT_TRUE(groups) << groups.error().message();
  // The member `key` of `object` as a value of kind `kind`: a test failure if absent or different.
  const auto member = [](const json::Value& object, std::string_view key, json::Value::Kind kind) {
    const json::Value* found = object.find(key);
    if (found == nullptr || found->kind() != kind) {
      ADD_FAILURE() << "encodings.json: member \"" << key << "\" missing or of another kind";
      static const json::Value kNothing;
      return &kNothing;
    }
    return found;
  };
  size_t labels_checked = 0;
  size_t encodings_seen = 0;
  for (const auto& group : groups->elements()) {
    for (const auto& entry : member(group, "encodings", json::Value::Kind::kArray)->elements()) {
      const std::string& name = member(entry, "name", json::Value::Kind::kString)->string();
      ++encodings_seen;
      for (const auto& label_value : member(entry, "labels", json::Value::Kind::kArray)->elements()) {
        const std::string& label = label_value.string();
        for (const std::string& variant : {label, upper_case(label), alternating_case(label), " " + label,
                                           "\t\n" + upper_case(label) + "\f\r ", label + "  "}) {
          const auto found = encoding_for_label(variant);
          ASSERT_TRUE(found.has_value()) << "label '" << variant << "' of " << name;
          EXPECT_EQ(encoding_name(*found), name) << "label '" << variant << "'";
        }
        ++labels_checked;
      }
    }
  }
  // Pins the encoding count in the data file. More than 200 labels guards against reading a
  // truncated file.
  EXPECT_EQ(encodings_seen, 40u);
  EXPECT_GT(labels_checked, 200u);
  std::cout << "labels checked: " << labels_checked << " of " << encodings_seen << " encodings\n";
}

// Vertical tab and a non-breaking space are rejected as padding, while tab, LF, FF, CR and space
// are accepted in the test above. Spaces inside a label and a trailing ";" also fail.
TEST(EncodingLabels, NamesThatAreNotLabelsAreRejected) {
  for (const char* label : {"", "   ", "utf-9", "latin", "iso-8859-1-x", "utf\x0b" "8", "\xc2\xa0utf-8",
                            "utf-8\v", "u tf-8", "utf-7", "iso-2022-jp-2", "windows-1252;"}) {
    EXPECT_FALSE(encoding_for_label(label).has_value()) << "label '" << label << "'";
  }
}

// Several well-known names map to another encoding: Latin-1 and ASCII names to windows-1252,
// "utf-16" to UTF-16LE, and some labels to the replacement encoding.
TEST(EncodingLabels, LegacyLatinNamesMeanWindows1252AndDangerousOnesMeanReplacement) {
  struct Case {
    const char* label;
    Encoding expected;
  };
  const Case cases[] = {
      {"iso-8859-1", Encoding::windows_1252},  {"ISO_8859-1:1987", Encoding::windows_1252},
      {"us-ascii", Encoding::windows_1252},    {"latin1", Encoding::windows_1252},
      {"iso-8859-9", Encoding::windows_1254},  {"utf-16", Encoding::utf_16le},
      {"unicodefffe", Encoding::utf_16be},     {"iso-2022-kr", Encoding::replacement},
      {"hz-gb-2312", Encoding::replacement},   {"gb2312", Encoding::gbk},
      {"x-sjis", Encoding::shift_jis},         {"ks_c_5601-1987", Encoding::euc_kr},
  };
  for (const auto& [label, expected] : cases) {
    EXPECT_EQ(encoding_for_label(label), expected) << label;
  }
}

}  // namespace
}  // namespace vlk::encoding
