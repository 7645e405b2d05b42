#include "platform/history_file.h"

namespace vlk::platform {

namespace {
constexpr char kUnsupported[] = "saved chat history is not supported on Windows";
}

std::optional<std::string> HistoryFile::unsupported() { return kUnsupported; }

Result<std::unique_ptr<HistoryFile>> HistoryFile::open(const std::string&) { return Error(kUnsupported); }

}  // namespace vlk::platform
