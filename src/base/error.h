#pragma once
// The program's one error type: a message and a chain of underlying causes,
// outermost first. Every fallible step returns one; only the entry prints it.

#include <string>
#include <utility>
#include <vector>

namespace vlk {

class Error {
 public:
  explicit Error(std::string message, std::vector<std::string> causes = {})
      : message_(std::move(message)), causes_(std::move(causes)) {}

  /// Wraps `inner` as the first cause of a new error with `message`.
  static Error wrapping(std::string message, const Error& inner);

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  /// Appends one more cause, innermost last.
  Error& caused_by(std::string cause) {
    causes_.push_back(std::move(cause));
    return *this;
  }

  /// Builds an error from an errno value, worded as the system words it,
  /// followed by " (os error N)".
  static Error from_errno(int error_number);

  bool operator==(const Error&) const = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

/// The system's description of an errno value with " (os error N)" after it.
std::string describe_errno(int error_number);

/// The report that the entry writes to standard error for a failed command:
/// "Error: " and the message, then, when there are causes, an empty line,
/// "Caused by:" and one line per cause (indented by four spaces for a single
/// cause, numbered in a five-column field for several), ending with a line break.
std::string format_error_report(const Error& error);

}  // namespace vlk
