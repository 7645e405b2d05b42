#include "api/winhttp_options.h"

#include <algorithm>
#include <limits>

namespace vlk::api {

namespace {

uint32_t milliseconds_32(std::chrono::milliseconds duration) {
  const auto most = static_cast<long long>(std::numeric_limits<uint32_t>::max());
  return static_cast<uint32_t>(std::clamp<long long>(duration.count(), 1, most));
}

}  // namespace

TcpKeepAliveOption tcp_keepalive_option(std::chrono::milliseconds idle, std::chrono::milliseconds interval) {
  return {1, milliseconds_32(idle), milliseconds_32(interval)};
}

std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point started, std::chrono::milliseconds limit,
                                    std::chrono::steady_clock::time_point now) {
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(now - started);
  return std::max(std::chrono::milliseconds(0), limit - spent);
}

}  // namespace vlk::api
