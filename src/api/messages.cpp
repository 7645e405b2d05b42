#include "api/messages.h"

#include <span>

#include "json/reader.h"
#include "json/text_output.h"

namespace vlk::api {

// ---------------------------------------------------------------- writing

namespace {

std::string write_text_pair(std::string_view first_key, std::string_view first_value, std::string_view second_key,
                            std::string_view second_value) {
  std::string out = "{";
  json::append_quoted(out, first_key);
  out.push_back(':');
  json::append_quoted(out, first_value);
  out.push_back(',');
  json::append_quoted(out, second_key);
  out.push_back(':');
  json::append_quoted(out, second_value);
  out.push_back('}');
  return out;
}

}  // namespace

std::string to_json(const ChatRequest& request) {
  std::string out = "{";
  json::append_quoted(out, "message");
  out.push_back(':');
  json::append_quoted(out, request.message);
  out.push_back(',');
  json::append_quoted(out, "context");
  out.push_back(':');
  if (request.context.has_value()) {
    json::append_quoted(out, *request.context);
  } else {
    out += "null";
  }
  out.push_back('}');
  return out;
}

std::string to_json(const AgentRequest& request) {
  return write_text_pair("agent", request.agent, "task", request.task);
}

std::string to_json(const BuildRequest& request) {
  return write_text_pair("prompt", request.prompt, "output_dir", request.output_dir);
}

// ---------------------------------------------------------------- reading

namespace {

// One field of a reply record: a string, or an array of strings.
struct Field {
  std::string_view name;
  std::string* text = nullptr;
  std::vector<std::string>* texts = nullptr;
};

// Where a record's one string field goes when the body is read in place: the
// body's own first bytes, `length` of them once it is read.
struct InPlace {
  std::string* body = nullptr;
  size_t length = 0;
  bool read = false;
};

// A record-level failure whose position is only known once the enclosing
// array or object has been closed (wrong length, duplicate or missing field).
struct Outcome {
  bool ok = true;
  std::string deferred_message;  // set when the position is still to be fixed

  static Outcome failed() { return {false, {}}; }
  static Outcome deferred(std::string message) { return {false, std::move(message)}; }
};

bool read_text(json::Reader& reader, std::string& out, InPlace* in_place = nullptr) {
  int next = reader.peek_after_whitespace();
  if (next == json::kEndOfText) return reader.fail_after_peek("EOF while parsing a value");
  if (next != '"') return reader.fail_invalid_type("a string");
  reader.consume();
  if (in_place == nullptr) return reader.read_string(out);
  in_place->read = true;
  return reader.read_string_in_place(in_place->length);
}

bool read_text_list(json::Reader& reader, std::vector<std::string>& out) {
  int next = reader.peek_after_whitespace();
  if (next == json::kEndOfText) return reader.fail_after_peek("EOF while parsing a value");
  if (next != '[') return reader.fail_invalid_type("a sequence");
  reader.consume();
  out.clear();
  bool first = true;
  while (true) {
    json::Reader::Step step = reader.next_element(first);
    if (step == json::Reader::Step::kFailed) return false;
    if (step == json::Reader::Step::kEnd) break;
    if (!read_text(reader, out.emplace_back())) return false;
  }
  return reader.end_array();
}

bool read_field(json::Reader& reader, const Field& field, InPlace* in_place) {
  return field.text != nullptr ? read_text(reader, *field.text, in_place) : read_text_list(reader, *field.texts);
}

// Array form: the fields in declaration order, then the closing bracket.
Outcome read_elements(json::Reader& reader, std::string_view record_name, std::span<const Field> fields,
                      InPlace* in_place) {
  bool first = true;
  for (size_t i = 0; i < fields.size(); ++i) {
    json::Reader::Step step = reader.next_element(first);
    if (step == json::Reader::Step::kFailed) return Outcome::failed();
    if (step == json::Reader::Step::kEnd) {
      return Outcome::deferred("invalid length " + std::to_string(i) + ", expected struct " +
                               std::string(record_name) + " with " + std::to_string(fields.size()) +
                               (fields.size() == 1 ? " element" : " elements"));
    }
    if (!read_field(reader, fields[i], in_place)) return Outcome::failed();
  }
  return {};
}

// Object form: members in any order; unknown ones skipped.
Outcome read_members(json::Reader& reader, std::span<const Field> fields, InPlace* in_place) {
  std::vector<bool> seen(fields.size(), false);
  std::string key;
  bool first = true;
  while (true) {
    json::Reader::Step step = reader.next_key(first, key);
    if (step == json::Reader::Step::kFailed) return Outcome::failed();
    if (step == json::Reader::Step::kEnd) break;
    size_t index = 0;
    while (index < fields.size() && fields[index].name != key) ++index;
    if (index < fields.size() && seen[index]) return Outcome::deferred("duplicate field `" + key + "`");
    if (!reader.expect_colon()) return Outcome::failed();
    if (index < fields.size()) {
      if (!read_field(reader, fields[index], in_place)) return Outcome::failed();
      seen[index] = true;
    } else if (!reader.skip_value()) {
      return Outcome::failed();
    }
  }
  for (size_t index = 0; index < fields.size(); ++index) {
    if (!seen[index]) return Outcome::deferred("missing field `" + std::string(fields[index].name) + "`");
  }
  return {};
}

// Reads a whole reply body into `fields`; on failure returns the error. With
// `in_place`, the record has one field, a string, which is decoded into the
// body's own memory (in_place->body) and then handed over whole.
std::optional<Error> read_record(std::string_view body, std::string_view record_name, std::span<const Field> fields,
                                 InPlace* in_place = nullptr) {
  json::Reader reader = in_place != nullptr ? json::Reader::over_writable_text(*in_place->body) : json::Reader(body);
  const std::string expected_record = "struct " + std::string(record_name);
  int next = reader.peek_after_whitespace();
  if (next == json::kEndOfText) {
    reader.fail_after_peek("EOF while parsing a value");
    return reader.error();
  }
  if (next != '[' && next != '{') {
    reader.fail_invalid_type(expected_record);
    return reader.error();
  }
  reader.consume();
  const bool array_form = next == '[';
  Outcome outcome =
      array_form ? read_elements(reader, record_name, fields, in_place) : read_members(reader, fields, in_place);
  if (!outcome.ok && outcome.deferred_message.empty()) return reader.error();
  // The closing bracket or brace is read even after a deferred failure: the
  // failure is then placed after it.
  bool closed = array_form ? reader.end_array() : reader.end_object();
  if (!outcome.ok) {
    reader.fail_here(outcome.deferred_message);
    return reader.error();
  }
  if (!closed || !reader.finish()) return reader.error();
  if (in_place != nullptr && in_place->read) {
    in_place->body->resize(in_place->length);
    *fields[0].text = std::move(*in_place->body);
  }
  return std::nullopt;
}

// A record whose one field is the text "response": read from `body`, or in
// `writable` (the same bytes, then overwritten) when that is given.
template <class Reply>
Result<Reply> read_response_record(std::string_view body, std::string_view record_name, std::string* writable) {
  Reply reply;
  const Field fields[] = {{"response", &reply.response}};
  InPlace in_place{writable};
  if (auto error = read_record(body, record_name, fields, writable != nullptr ? &in_place : nullptr)) {
    return std::move(*error);
  }
  return reply;
}

}  // namespace

Result<ChatResponse> read_chat_response(std::string_view body) {
  return read_response_record<ChatResponse>(body, "ChatResponse", nullptr);
}

Result<AgentResponse> read_agent_response(std::string_view body) {
  return read_response_record<AgentResponse>(body, "AgentResponse", nullptr);
}

Result<ChatResponse> read_chat_response_in_place(std::string&& body) {
  return read_response_record<ChatResponse>(body, "ChatResponse", &body);
}

Result<AgentResponse> read_agent_response_in_place(std::string&& body) {
  return read_response_record<AgentResponse>(body, "AgentResponse", &body);
}

Result<BuildResponse> read_build_response(std::string_view body) {
  BuildResponse reply;
  const Field fields[] = {{"result", &reply.result}, {"files_created", nullptr, &reply.files_created}};
  if (auto error = read_record(body, "BuildResponse", fields)) return std::move(*error);
  return reply;
}

}  // namespace vlk::api
