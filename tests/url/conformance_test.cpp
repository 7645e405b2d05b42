// Runs the web-platform-tests URL test data (third_party/wpt/url) through the parser: every case
// of urltestdata.json (href and each component, or failure), and the host
// cases of toascii.json and IdnaTestV2.json read through "https://<host>/x".

#include <gtest/gtest.h>

#include <iostream>
#include <algorithm>

#include "conformance_data.h"
#include "url/idna.h"
#include "url/url.h"

namespace vlk::url {
namespace {

using json::Value;
using testing::has_non_null;
using testing::member;

// Throws (failing the test) when the file is missing or is not JSON.
Value load(const std::string& file_name) { return testing::load_json(testing::data_dir() + "/wpt/url/" + file_name); }

bool is_object(const Value& value) { return value.kind() == Value::Kind::kObject; }

bool is_missing(const Value& data) { return data.kind() != Value::Kind::kArray; }

std::string describe(const Value& test) {
  std::string text = "input <" + member(test, "input").string() + ">";
  if (has_non_null(test, "base")) text += " base <" + member(test, "base").string() + ">";
  return text;
}

TEST(UrlConformance, UrlTestData) {
  const Value data = load("urltestdata.json");
  if (is_missing(data)) GTEST_FAIL() << "the test data is not a JSON array";
  int cases = 0, passed = 0;
  for (const auto& test : data.elements()) {
    if (!is_object(test)) continue;  // comments
    ++cases;
    std::optional<Url> base;
    if (has_non_null(test, "base")) {
      auto parsed_base = parse(member(test, "base").string(), nullptr);
      if (!parsed_base) {
        ADD_FAILURE() << describe(test) << ": base failed: " << parsed_base.error().message();
        continue;
      }
      base = std::move(parsed_base).value();
    }
    auto result = parse(member(test, "input").string(), base ? &*base : nullptr);
    if (test.find("failure") != nullptr) {
      if (result) {
        ADD_FAILURE() << describe(test) << ": expected failure, got " << serialize(*result);
      } else {
        ++passed;
      }
      continue;
    }
    if (!result) {
      ADD_FAILURE() << describe(test) << ": failed with " << result.error().message();
      continue;
    }
    const Url& url = *result;
    const std::pair<const char*, std::string> components[] = {
        {"href", serialize(url)},        {"protocol", protocol(url)}, {"username", url.username},
        {"password", url.password},      {"host", host(url)},         {"hostname", hostname(url)},
        {"port", port(url)},             {"pathname", pathname(url)}, {"search", search(url)},
        {"hash", hash(url)},
    };
    bool all_match = true;
    for (const auto& [name, actual] : components) {
      const std::string& expected = member(test, name).string();
      if (actual != expected) {
        all_match = false;
        ADD_FAILURE() << describe(test) << ": " << name << " is <" << actual << ">, expected <" << expected << ">";
      }
    }
    if (all_match) ++passed;
    // The href reads back as the same URL.
    auto again = parse(serialize(url), nullptr);
    if (!again || *again != url) ADD_FAILURE() << describe(test) << ": href does not read back as the same URL";
  }
  std::cout << "urltestdata.json: " << passed << " of " << cases << " cases pass\n";
  EXPECT_GT(cases, 0);
}

// Both host files: "output" null means the host must be rejected.
void run_host_cases(const Value& data, const std::string& file_name) {
  int cases = 0, passed = 0;
  for (const auto& test : data.elements()) {
    if (!is_object(test)) continue;
    const std::string& input = member(test, "input").string();
    const Value& output = member(test, "output");
    ++cases;
    if (input.empty()) {
      // An empty host cannot be written into a URL: UTS #46 alone is checked.
      auto ascii = uts46_to_ascii(input);
      const bool matches = output.kind() == Value::Kind::kNull ? !ascii.ok() : ascii.ok() && *ascii == output.string();
      if (matches) ++passed;
      EXPECT_TRUE(matches) << file_name << ": the empty input";
      continue;
    }
    auto result = parse("https://" + input + "/x", nullptr);
    if (output.kind() == Value::Kind::kNull) {
      if (result) {
        ADD_FAILURE() << file_name << " <" << input << ">: expected failure, got host <" << host(*result) << ">";
      } else {
        ++passed;
      }
    } else if (!result) {
      ADD_FAILURE() << file_name << " <" << input << ">: failed with " << result.error().message();
    } else if (host(*result) != output.string() || pathname(*result) != "/x") {
      ADD_FAILURE() << file_name << " <" << input << ">: host <" << host(*result) << ">, expected <" << output.string()
                    << ">";
    } else {
      ++passed;
    }
  }
  std::cout << file_name << ": " << passed << " of " << cases << " cases pass\n";
  EXPECT_GT(cases, 0);
}

TEST(UrlConformance, ToAscii) {
  const Value data = load("toascii.json");
  if (is_missing(data)) GTEST_FAIL() << "the test data is not a JSON array";
  run_host_cases(data, "toascii.json");
}

TEST(UrlConformance, IdnaTestV2) {
  const Value data = load("IdnaTestV2.json");
  if (is_missing(data)) GTEST_FAIL() << "the test data is not a JSON array";
  run_host_cases(data, "IdnaTestV2.json");
}

bool has_xn_label_or_non_ascii(const std::string& domain) {
  for (size_t i = 0; i < domain.size(); ++i) {
    if (static_cast<unsigned char>(domain[i]) >= 0x80) return true;
    const bool label_start = i == 0 || domain[i - 1] == '.';
    if (label_start && domain.size() - i >= 4 && (domain[i] | 0x20) == 'x' && (domain[i + 1] | 0x20) == 'n' &&
        domain[i + 2] == '-' && domain[i + 3] == '-') {
      return true;
    }
  }
  return false;
}

// Where full UTS #46 processing has the last word (ASCII without "xn--"
// labels), the ASCII shortcut must give exactly what it gives, failures
// included (the shortcut adds only the forbidden code point check).
TEST(UrlConformance, AsciiShortcutAgreesWithFullProcessing) {
  const Value data = load("IdnaTestV2.json");
  if (is_missing(data)) GTEST_FAIL() << "the test data is not a JSON array";
  std::vector<std::string> domains = {"Example.COM", "a..b", "-x-.y-", "ab--c", "a_b", "x.", "1.2.3.4",
                                      "a\x7F" "b", "a%b", "a b", std::string("a\0b", 3), "a~!$&'()*+,;=b"};
  for (const auto& test : data.elements()) {
    if (is_object(test)) domains.push_back(member(test, "input").string());
  }
  int compared = 0;
  for (const auto& domain : domains) {
    if (domain.empty() || has_xn_label_or_non_ascii(domain)) continue;
    auto shortcut = domain_to_ascii(domain);
    auto full = uts46_to_ascii(domain);
    ASSERT_TRUE(full.ok()) << "<" << domain << ">: " << full.error().message();
    if (shortcut) {
      EXPECT_EQ(*shortcut, *full) << "<" << domain << ">";
    } else {
      // Only the URL's own check can reject ASCII without "xn--" labels.
      EXPECT_EQ(shortcut.error().message(), "invalid domain character") << "<" << domain << ">";
      EXPECT_TRUE(full->find_first_of(std::string("#%/:<>?@[\\]^|\x7F \0", 16)) != std::string::npos ||
                  std::any_of(full->begin(), full->end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
          << "<" << domain << ">";
    }
    ++compared;
  }
  EXPECT_GT(compared, 40);
}

}  // namespace
}  // namespace vlk::url
