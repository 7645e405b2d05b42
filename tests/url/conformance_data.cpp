#include "conformance_data.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "json/document.h"

namespace vlk::url::testing {

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

json::Value load_json(const std::string& path) {
  json::ParseOptions options;
  options.replace_lone_surrogates = true;
  auto document = json::parse(read_file(path), options);
  if (!document) throw std::runtime_error(path + ": " + document.error().message());
  return std::move(document).value();
}

const json::Value& member(const json::Value& object, std::string_view key) {
  const json::Value* found = object.find(key);
  if (found == nullptr) throw std::runtime_error("no member \"" + std::string(key) + "\"");
  return *found;
}

bool has_non_null(const json::Value& object, std::string_view key) {
  const json::Value* found = object.find(key);
  return found != nullptr && found->kind() != json::Value::Kind::kNull;
}

std::string data_dir() { return VLK_THIRD_PARTY_DIR; }

}  // namespace vlk::url::testing
