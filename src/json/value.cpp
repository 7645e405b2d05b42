#include "json/value.h"

#include <algorithm>

#include "json/text_output.h"

namespace vlk::json {

Value& Value::push_back(Value element) {
  elements_.push_back(std::move(element));
  return *this;
}

Value& Value::set(std::string key, Value member_value) {
  // std::string compares bytes as unsigned char: ascending byte order.
  auto position = std::lower_bound(members_.begin(), members_.end(), key,
                                   [](const Member& member, const std::string& wanted) { return member.key < wanted; });
  if (position != members_.end() && position->key == key) {
    position->value = std::move(member_value);
  } else {
    members_.insert(position, Member{std::move(key), std::move(member_value)});
  }
  return *this;
}

const Value* Value::find(std::string_view key) const {
  auto position = std::lower_bound(members_.begin(), members_.end(), key,
                                   [](const Member& member, std::string_view wanted) { return member.key < wanted; });
  return position != members_.end() && position->key == key ? &position->value : nullptr;
}

bool Value::operator==(const Value& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::kNull: return true;
    case Kind::kBoolean: return boolean_ == other.boolean_;
    case Kind::kInteger: return integer_ == other.integer_;
    case Kind::kFloat: return float_ == other.float_;
    case Kind::kString: return string_ == other.string_;
    case Kind::kArray: return elements_ == other.elements_;
    case Kind::kObject: return members_ == other.members_;
  }
  return false;
}

namespace {

// `indent` < 0 writes the compact form; otherwise the depth of `value`.
void write(std::string& out, const Value& value, int indent) {
  auto line_break = [&](int depth) {
    if (indent < 0) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(depth) * 2, ' ');
  };
  switch (value.kind()) {
    case Value::Kind::kNull: out += "null"; return;
    case Value::Kind::kBoolean: out += value.boolean() ? "true" : "false"; return;
    case Value::Kind::kInteger: out += std::to_string(value.integer()); return;
    case Value::Kind::kFloat: out += format_float(value.floating()); return;
    case Value::Kind::kString: append_quoted(out, value.string()); return;
    case Value::Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const Value& element : value.elements()) {
        if (!first) out.push_back(',');
        first = false;
        line_break(indent + 1);
        write(out, element, indent < 0 ? indent : indent + 1);
      }
      if (!first) line_break(indent);
      out.push_back(']');
      return;
    }
    case Value::Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const Value::Member& member : value.members()) {
        if (!first) out.push_back(',');
        first = false;
        line_break(indent + 1);
        append_quoted(out, member.key);
        out += indent < 0 ? ":" : ": ";
        write(out, member.value, indent < 0 ? indent : indent + 1);
      }
      if (!first) line_break(indent);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::string write_indented(const Value& value) {
  std::string out;
  write(out, value, 0);
  return out;
}

std::string write_compact(const Value& value) {
  std::string out;
  write(out, value, -1);
  return out;
}

}  // namespace vlk::json
