// The Windows console edits typed lines and keeps their history itself, so
// there is no line editor of our own on Windows.

#include "platform/line_editor.h"

namespace vlk::platform {

Result<std::unique_ptr<LineEditor>> LineEditor::open() {
  return Error("no line editor on Windows: the console edits lines itself");
}

void give_back_held_terminal() {}

}  // namespace vlk::platform
