#pragma once
// vlk::json::Value: a small JSON document model for files that the program
// writes (null, boolean, integer, floating point, string, array, object).
// Objects keep their members in ascending byte order of their keys, whatever
// the order of insertion; arrays keep the order given. Writing cannot fail.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vlk::json {

class Value {
 public:
  enum class Kind { kNull, kBoolean, kInteger, kFloat, kString, kArray, kObject };
  struct Member;

  // Defined below, once Member is complete.
  Value();  // null
  Value(std::nullptr_t);
  Value(bool boolean);
  Value(int integer);
  Value(int64_t integer);
  Value(double number);
  Value(std::string text);
  Value(std::string_view text);
  Value(const char* text);

  static Value array();
  static Value object();

  Kind kind() const { return kind_; }
  bool boolean() const { return boolean_; }
  int64_t integer() const { return integer_; }
  double floating() const { return float_; }
  const std::string& string() const { return string_; }
  const std::vector<Value>& elements() const { return elements_; }
  const std::vector<Member>& members() const { return members_; }

  /// Appends an element; the value must be an array.
  Value& push_back(Value element);
  /// Sets the member `key` (replacing an earlier value under the same key),
  /// keeping the members sorted; the value must be an object. Returns *this.
  Value& set(std::string key, Value member_value);
  /// The member's value, or nullptr.
  const Value* find(std::string_view key) const;

  bool operator==(const Value&) const;

 private:
  explicit Value(Kind kind);

  Kind kind_ = Kind::kNull;
  bool boolean_ = false;
  int64_t integer_ = 0;
  double float_ = 0;
  std::string string_;
  std::vector<Value> elements_;
  std::vector<Member> members_;
};

struct Value::Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(Kind kind) : kind_(kind) {}
inline Value::Value(bool boolean) : kind_(Kind::kBoolean), boolean_(boolean) {}
inline Value::Value(int integer) : kind_(Kind::kInteger), integer_(integer) {}
inline Value::Value(int64_t integer) : kind_(Kind::kInteger), integer_(integer) {}
inline Value::Value(double number) : kind_(Kind::kFloat), float_(number) {}
inline Value::Value(std::string text) : kind_(Kind::kString), string_(std::move(text)) {}
inline Value::Value(std::string_view text) : kind_(Kind::kString), string_(text) {}
inline Value::Value(const char* text) : kind_(Kind::kString), string_(text) {}
inline Value Value::array() { return Value(Kind::kArray); }
inline Value Value::object() { return Value(Kind::kObject); }

/// Indented form: two spaces per level, members as `"key": value`, line feeds
/// only, `{}` and `[]` for empty containers, no line break at the end.
std::string write_indented(const Value& value);

/// Compact form: no whitespace at all.
std::string write_compact(const Value& value);

}  // namespace vlk::json
