#include "platform/history_file.h"

namespace vlk::platform {

Result<std::unique_ptr<HistoryFile>> HistoryFile::open(const std::string&) {
  return Error("saved chat history is not supported on Windows");
}

}  // namespace vlk::platform
