// Reads arbitrary bytes as chat, agent and build replies. Besides not crashing,
// every accepted reply, written again as a compact reply body (object form and
// array form), must read back to the same record; every refusal must carry a
// position and no causes; agent and chat replies must behave alike; a chat
// reply read in place (in the body's own memory) must read exactly as one read
// from a view, refusals included.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/messages.h"
#include "json/value.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

template <class Reply>
void check_refusal(const vlk::Result<Reply>& result) {
  if (result.ok()) return;
  require(result.error().message().find(" at line ") != std::string::npos);
  require(result.error().causes().empty());
}

vlk::json::Value text_list(const std::vector<std::string>& texts) {
  vlk::json::Value list = vlk::json::Value::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vlk::json::Value;
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  auto chat = vlk::api::read_chat_response(body);
  auto agent = vlk::api::read_agent_response(body);
  check_refusal(chat);
  check_refusal(agent);
  require(chat.ok() == agent.ok());
  auto in_place = vlk::api::read_chat_response_in_place(std::string(body));
  require(in_place.ok() == chat.ok());
  require(chat.ok() ? in_place->response == chat->response : in_place.error().message() == chat.error().message());
  if (chat.ok()) {
    require(agent->response == chat->response);
    Value object = Value::object();
    object.set("response", chat->response);
    Value array = Value::array();
    array.push_back(chat->response);
    for (const std::string& rewritten : {write_compact(object), write_compact(array)}) {
      auto again = vlk::api::read_chat_response(rewritten);
      require(again.ok() && *again == *chat);
    }
  }

  auto build = vlk::api::read_build_response(body);
  check_refusal(build);
  if (build.ok()) {
    Value object = Value::object();
    object.set("result", build->result).set("files_created", text_list(build->files_created));
    Value array = Value::array();
    array.push_back(build->result).push_back(text_list(build->files_created));
    for (const std::string& rewritten : {write_compact(object), write_compact(array)}) {
      auto again = vlk::api::read_build_response(rewritten);
      require(again.ok() && *again == *build);
    }
  }
  return 0;
}
