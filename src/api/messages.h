#pragma once
// The JSON bodies exchanged with the service: three requests written as
// compact JSON with a fixed key order, and three replies read strictly.
//
// Writing cannot fail. Reading accepts the object form (members in any order,
// unknown members skipped but checked) and the array form (the fields in
// declaration order, without keys). A reply either decodes completely or
// yields one Error whose message ends with " at line L column C"; it has no
// causes. Nothing of a failed reply is returned.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vlk::api {

struct ChatRequest {
  std::string message;
  std::optional<std::string> context;
};

struct AgentRequest {
  std::string agent;
  std::string task;
};

struct BuildRequest {
  std::string prompt;
  std::string output_dir;
};

struct ChatResponse {
  std::string response;
  bool operator==(const ChatResponse&) const = default;
};

struct AgentResponse {
  std::string response;
  bool operator==(const AgentResponse&) const = default;
};

struct BuildResponse {
  std::string result;
  std::vector<std::string> files_created;
  bool operator==(const BuildResponse&) const = default;
};

/// {"message":...,"context":...}; an absent context is written as null.
std::string to_json(const ChatRequest& request);
/// {"agent":...,"task":...}
std::string to_json(const AgentRequest& request);
/// {"prompt":...,"output_dir":...}
std::string to_json(const BuildRequest& request);

Result<ChatResponse> read_chat_response(std::string_view body);
Result<AgentResponse> read_agent_response(std::string_view body);
Result<BuildResponse> read_build_response(std::string_view body);

/// The same, reading the reply's text in the body's own memory, which the
/// reply then takes over: a large reply is never held twice. The body is
/// left unspecified.
Result<ChatResponse> read_chat_response_in_place(std::string&& body);
Result<AgentResponse> read_agent_response_in_place(std::string&& body);

}  // namespace vlk::api
