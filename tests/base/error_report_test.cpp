#include <gtest/gtest.h>

#include "base/error.h"

namespace vlk {
namespace {

struct ReportCase {
  const char* name;
  Error error;
  const char* report;
};

TEST(ErrorReport, LaysOutCausesAsTheEntryPrintsThem) {
  const ReportCase cases[] = {
      {"no cause", Error("API Error: upstream down"), "Error: API Error: upstream down\n"},
      {"empty message", Error("API Error: "), "Error: API Error: \n"},
      {"one cause", Error("builder error", {"relative URL without a base"}),
       "Error: builder error\n\nCaused by:\n    relative URL without a base\n"},
      {"several causes",
       Error("error sending request for url (http://127.0.0.1:9/api/agents/chat)",
             {"Failed to connect to 127.0.0.1 port 9: Couldn't connect to server", "Connection refused (os error 111)"}),
       "Error: error sending request for url (http://127.0.0.1:9/api/agents/chat)\n\nCaused by:\n"
       "    0: Failed to connect to 127.0.0.1 port 9: Couldn't connect to server\n"
       "    1: Connection refused (os error 111)\n"},
      {"multi-line message and single multi-line cause", Error("first\nsecond", {"inner one\ninner two"}),
       "Error: first\nsecond\n\nCaused by:\n    inner one\n    inner two\n"},
      {"several multi-line causes", Error("outer", {"a\nb", "c"}),
       "Error: outer\n\nCaused by:\n    0: a\n       b\n    1: c\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_error_report(c.error), c.report) << c.name;
  }
}

TEST(ErrorReport, IndexFieldIsFiveColumnsWideForAnyCount) {
  std::vector<std::string> causes(12, "x");
  std::string report = format_error_report(Error("many", causes));
  EXPECT_NE(report.find("\n    9: x\n   10: x\n   11: x\n"), std::string::npos) << report;
}

TEST(Error, WrappingPutsTheInnerMessageFirstAmongTheCauses) {
  Error inner("EOF while parsing a value at line 1 column 0", {"deeper"});
  Error outer = Error::wrapping("error decoding response body", inner);
  EXPECT_EQ(outer.message(), "error decoding response body");
  EXPECT_EQ(outer.causes(), (std::vector<std::string>{"EOF while parsing a value at line 1 column 0", "deeper"}));
}

TEST(Error, FromErrnoNamesTheSystemErrorAndItsNumber) {
  EXPECT_EQ(Error::from_errno(32).message(), "Broken pipe (os error 32)");
}

}  // namespace
}  // namespace vlk
