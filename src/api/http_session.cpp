#include "api/http_session.h"

#include <atomic>
#include <mutex>

namespace vlk::api {

namespace {
std::atomic<std::chrono::milliseconds::rep> limit_ms{kConnectionTimeLimit.count()};
}

std::chrono::milliseconds connection_time_limit() { return std::chrono::milliseconds(limit_ms.load()); }

void set_connection_time_limit(std::chrono::milliseconds limit) { limit_ms.store(limit.count()); }

namespace {
std::mutex certificate_mutex;
std::string certificate_file;
}  // namespace

void set_test_certificate_file(std::string path) {
  std::lock_guard lock(certificate_mutex);
  certificate_file = std::move(path);
}

std::string test_certificate_file() {
  std::lock_guard lock(certificate_mutex);
  return certificate_file;
}

}  // namespace vlk::api
