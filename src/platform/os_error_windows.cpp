#include <windows.h>

#include "platform/os_error.h"
#include "platform/utf16.h"

namespace vlk::platform {

std::string describe_os_error(int code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string message;
  if (length != 0 && text != nullptr) message.assign(reinterpret_cast<const char16_t*>(text), length);
  if (text != nullptr) LocalFree(text);
  // The system's texts are sentences that end with a full stop and a line
  // break; the report puts " (os error N)" right after the words, as it does
  // for the POSIX texts.
  while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n' || message.back() == u' ' ||
                              message.back() == u'.')) {
    message.pop_back();
  }
  std::string words = message.empty() ? "Unknown error" : utf16_to_wtf8(message);
  return words + " (os error " + std::to_string(code) + ")";
}

}  // namespace vlk::platform
