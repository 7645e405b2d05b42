#pragma once
// The stand-in's answers as the service would give them, computed from the
// method, the path and the body of one request, without any I/O:
//   POST .../api/agents/chat   {"message":M,"context":null}  -> {"response":"You said: M"}
//   POST .../api/agents/build  {"prompt":P,"output_dir":D}   -> {"result":...,"files_created":[...]}
//   POST .../api/agents/NAME   {"agent":A,"task":T}          -> {"response":"Agent A received task: T"}
// Anything before "/api/agents/" in the path is ignored, so base URLs with a
// path prefix or a trailing slash are served too. A body that is not the
// expected JSON gets 400, another method 405, any other path 404; these error
// answers carry a plain-text body.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vlk::standin {

struct ServiceReply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> extra_headers;
};

/// The answer to one request for `path` (a path without query or fragment).
ServiceReply answer_service_request(std::string_view method, std::string_view path,
                                    std::string_view body);

/// A plain-text answer with `status` and `message` followed by a line feed.
ServiceReply plain_text_reply(int status, std::string_view message);

/// The file names a build for `prompt` into `output_dir` would create: a
/// README and the sources and manifest of the language the prompt names
/// (Python when it names none), each joined to `output_dir` with one slash.
std::vector<std::string> planned_build_files(std::string_view prompt, std::string_view output_dir);

/// The path of a request target: for origin form ("/a/b?q") the part before
/// any '?'; for absolute form ("http://host:port/a/b?q") the path after the
/// authority ("/" when there is none). Nullopt for any other form.
std::optional<std::string> target_path(std::string_view target);

/// True for an absolute-form target ("http://..." or "https://...", any case).
bool is_absolute_form(std::string_view target);

}  // namespace vlk::standin
