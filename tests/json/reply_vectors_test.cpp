// Every reference vector of tests/data/reply-reading.json: the body read as a
// chat, agent or build reply gives exactly the fields or the message listed.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <variant>

#include "api/messages.h"
#include "json/reader.h"

namespace vlk::api {
namespace {

// The vector file uses only objects, arrays and strings.
struct Node {
  std::variant<std::string, std::vector<Node>, std::map<std::string, Node>> content;
  const std::string& text() const { return std::get<std::string>(content); }
  const std::vector<Node>& items() const { return std::get<std::vector<Node>>(content); }
  const std::map<std::string, Node>& members() const { return std::get<std::map<std::string, Node>>(content); }
  const Node* find(const std::string& key) const {
    auto found = members().find(key);
    return found == members().end() ? nullptr : &found->second;
  }
};

bool parse_node(json::Reader& reader, Node& out) {
  int next = reader.peek_after_whitespace();
  reader.consume();
  if (next == '"') {
    std::string text;
    if (!reader.read_string(text)) return false;
    out.content = std::move(text);
    return true;
  }
  bool first = true;
  if (next == '[') {
    std::vector<Node> items;
    while (true) {
      auto step = reader.next_element(first);
      if (step == json::Reader::Step::kFailed) return false;
      if (step == json::Reader::Step::kEnd) break;
      if (!parse_node(reader, items.emplace_back())) return false;
    }
    out.content = std::move(items);
    return reader.end_array();
  }
  if (next == '{') {
    std::map<std::string, Node> members;
    std::string key;
    while (true) {
      auto step = reader.next_key(first, key);
      if (step == json::Reader::Step::kFailed) return false;
      if (step == json::Reader::Step::kEnd) break;
      if (!reader.expect_colon() || !parse_node(reader, members[key])) return false;
    }
    out.content = std::move(members);
    return reader.end_object();
  }
  return reader.fail_here("unexpected value in the vector file");
}

std::string decode_base64(std::string_view text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    size_t value = kAlphabet.find(c);
    if (value == std::string::npos) continue;  // padding
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

std::vector<Node> load_vectors() {
  std::ifstream file(std::string(VLK_TEST_DATA_DIR) + "/reply-reading.json", std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  std::string text = content.str();
  json::Reader reader(text);
  Node root;
  if (!parse_node(reader, root) || !reader.finish()) {
    ADD_FAILURE() << "vector file unreadable: " << reader.error().message();
    return {};
  }
  return root.items();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

template <class Reply>
void expect_error(const Result<Reply>& result, const std::string& expected, const std::string& label) {
  ASSERT_FALSE(result.ok()) << label;
  EXPECT_EQ(result.error().message(), expected) << label;
  EXPECT_TRUE(result.error().causes().empty()) << label;
}

TEST(ReplyVectors, EveryVectorReadsAsListed) {
  std::vector<Node> vectors = load_vectors();
  ASSERT_GT(vectors.size(), 50u);
  for (const Node& vector : vectors) {
    const std::string body =
        vector.find("body") ? vector.find("body")->text() : decode_base64(vector.find("body_base64")->text());
    const std::string label = "body: " + body;
    const Node* ok = vector.find("ok");
    const Node* error = vector.find("error");
    ASSERT_TRUE((ok != nullptr) != (error != nullptr)) << label;

    if (vector.find("reply")->text() == "chat") {
      // An agent reply reads exactly as a chat reply, under its own name.
      Result<ChatResponse> chat = read_chat_response(body);
      Result<AgentResponse> agent = read_agent_response(body);
      if (ok) {
        ASSERT_TRUE(chat.ok()) << label << " -> " << chat.error().message();
        ASSERT_TRUE(agent.ok()) << label << " -> " << agent.error().message();
        EXPECT_EQ(chat->response, ok->find("response")->text()) << label;
        EXPECT_EQ(agent->response, ok->find("response")->text()) << label;
      } else {
        expect_error(chat, error->text(), label);
        expect_error(agent, replace_all(error->text(), "ChatResponse", "AgentResponse"), label);
      }
    } else {
      Result<BuildResponse> build = read_build_response(body);
      if (ok) {
        ASSERT_TRUE(build.ok()) << label << " -> " << build.error().message();
        EXPECT_EQ(build->result, ok->find("result")->text()) << label;
        std::vector<std::string> files;
        for (const Node& file : ok->find("files_created")->items()) files.push_back(file.text());
        EXPECT_EQ(build->files_created, files) << label;
      } else {
        expect_error(build, error->text(), label);
      }
    }
  }
}

}  // namespace
}  // namespace vlk::api
