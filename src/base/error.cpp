#include "base/error.h"

#include <string_view>
#include <system_error>

namespace vlk {

Error Error::wrapping(std::string message, const Error& inner) {
  std::vector<std::string> causes;
  causes.reserve(inner.causes().size() + 1);
  causes.push_back(inner.message());
  causes.insert(causes.end(), inner.causes().begin(), inner.causes().end());
  return Error(std::move(message), std::move(causes));
}

std::string describe_errno(int error_number) {
  // The C library's text for the number, fetched in a thread-safe way.
  return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

Error Error::from_errno(int error_number) { return Error(describe_errno(error_number)); }

namespace {

// Appends `text`, putting `indent` before every line after its first.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    out.append(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    out.push_back('\n');
    out.append(indent);
    start = end + 1;
  }
}

}  // namespace

std::string format_error_report(const Error& error) {
  std::string out = "Error: ";
  out.append(error.message());
  const auto& causes = error.causes();
  if (!causes.empty()) {
    out.append("\n\nCaused by:");
    if (causes.size() == 1) {
      out.append("\n    ");
      append_indented(out, causes[0], "    ");
    } else {
      for (size_t index = 0; index < causes.size(); ++index) {
        std::string number = std::to_string(index);
        out.push_back('\n');
        out.append(number.size() < 5 ? 5 - number.size() : 0, ' ');
        out.append(number);
        out.append(": ");
        append_indented(out, causes[index], "       ");
      }
    }
  }
  out.push_back('\n');
  return out;
}

}  // namespace vlk
