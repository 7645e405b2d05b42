#pragma once
// The project file that `vlk init` writes: a fixed JSON document, members in
// ascending key order, in the indented form (two spaces, line feeds only, no
// final line break).

#include <string>

namespace vlk::commands {

/// The document's text, byte for byte as it is written to .velkaro/config.json.
std::string project_config_text();

}  // namespace vlk::commands
