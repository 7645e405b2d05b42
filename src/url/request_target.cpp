#include "url/request_target.h"

#include "url/base64.h"
#include "url/percent_encoding.h"

namespace vlk::url {

Result<RequestTarget> request_target(std::string_view url_text) {
  auto parsed = parse(url_text, nullptr);
  if (!parsed) return Error("builder error", {parsed.error().message()});
  Url url = std::move(parsed).value();

  std::optional<std::string> authorization;
  if (url.has_credentials()) {
    authorization = "Basic " + base64_encode(percent_decode(url.username) + ":" + percent_decode(url.password));
    url.username.clear();
    url.password.clear();
  }
  if ((url.scheme != "http" && url.scheme != "https") || !url.host) {
    return Error("builder error for url (" + serialize(url) + ")", {"URL scheme is not allowed"});
  }
  url.fragment.reset();
  std::string text = serialize(url);
  return RequestTarget{std::move(url), std::move(text), std::move(authorization)};
}

}  // namespace vlk::url
