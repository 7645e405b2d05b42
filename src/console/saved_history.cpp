#include "console/saved_history.h"

#include "console/history_format.h"
#include "platform/history_file.h"
#include "platform/terminal.h"

namespace vlk::console {

namespace {

constexpr std::string_view kMemoryOnly = "Warning: chat history kept in memory only: ";

bool is_absolute(const std::optional<std::string>& path) { return path && path->starts_with('/'); }

// An error's text with the path in front, unless it names the path already.
std::string about(const std::string& path, const Error& error) {
  if (error.message().starts_with(path)) return error.message();
  return path + ": " + error.message();
}

}  // namespace

SavedHistory::Choice SavedHistory::choose(const std::optional<std::string>& setting,
                                          const std::optional<std::string>& state_home,
                                          const std::optional<std::string>& home) {
  if (!setting || setting->empty() || *setting == "0") return {};
  if (*setting == "1") {
    if (is_absolute(state_home)) return {*state_home + "/vlk/history", {}};
    if (is_absolute(home)) return {*home + "/.local/state/vlk/history", {}};
    return {std::nullopt, std::string(kMemoryOnly) + "VELKARO_HISTORY=1 needs XDG_STATE_HOME or HOME set to an absolute path"};
  }
  if (is_absolute(setting)) return {*setting, {}};
  return {std::nullopt, std::string(kMemoryOnly) + "VELKARO_HISTORY must be 0, 1 or an absolute path"};
}

std::unique_ptr<SavedHistory> SavedHistory::from_environment(const Warn& warn) {
  const Choice choice =
      choose(platform::environment_variable("VELKARO_HISTORY"), platform::environment_variable("XDG_STATE_HOME"),
             platform::environment_variable("HOME"));
  if (!choice.warning.empty()) warn(choice.warning);
  if (!choice.path) return nullptr;
  return open(*choice.path, warn);
}

void SavedHistory::report_unavailable(const Error& reason, const Warn& warn) {
  const Choice choice =
      choose(platform::environment_variable("VELKARO_HISTORY"), platform::environment_variable("XDG_STATE_HOME"),
             platform::environment_variable("HOME"));
  if (!choice.path) {
    if (!choice.warning.empty()) warn(choice.warning);
    return;
  }
  const auto unsupported = platform::HistoryFile::unsupported();
  warn(std::string(kMemoryOnly) + (unsupported ? *unsupported : "no line editor: " + reason.message()));
}

std::unique_ptr<SavedHistory> SavedHistory::open(const std::string& path, const Warn& warn) {
  auto file = platform::HistoryFile::open(path);
  if (!file) {
    warn(std::string(kMemoryOnly) + about(path, file.error()));
    return nullptr;
  }
  auto contents = (*file)->read();
  if (!contents) {
    warn(std::string(kMemoryOnly) + about(path, contents.error()));
    return nullptr;
  }
  auto entries = history_format::decode_file(*contents);
  if (!entries) {
    warn(std::string(kMemoryOnly) + path + " is not a vlk chat history file");
    return nullptr;
  }
  if ((*file)->open_to_others()) {
    warn("Warning: the chat history file " + path + " is open to other users; make it private with: chmod 600 " +
         path);
  }
  std::unique_ptr<SavedHistory> history(new SavedHistory(std::move(*file), path, warn));
  history->entries_in_file_ = entries->size();
  if (entries->size() > history_format::kMostEntries) {
    history->trim_to_limit();
    entries->erase(entries->begin(), entries->end() - static_cast<std::ptrdiff_t>(history_format::kMostEntries));
  }
  history->loaded_ = std::move(*entries);
  if (!history->loaded_.empty()) history->previous_ = history->loaded_.back();
  return history;
}

SavedHistory::SavedHistory(std::unique_ptr<platform::HistoryFile> file, std::string path, Warn warn)
    : file_(std::move(file)), path_(std::move(path)), warn_(std::move(warn)) {}

SavedHistory::~SavedHistory() {
  if (file_ && entries_in_file_ > history_format::kMostEntries) trim_to_limit();
}

void SavedHistory::save(std::string_view typed, std::string_view entered) {
  if (!file_ || !history_format::worth_saving(typed, entered, previous_)) return;
  if (auto appended = file_->append(history_format::encode_entry(entered), history_format::kFormatLine); !appended) {
    warn_("Warning: chat history no longer saved: " + about(path_, appended.error()));
    file_.reset();
    return;
  }
  previous_ = std::string(entered);
  ++entries_in_file_;
}

void SavedHistory::trim_to_limit() {
  auto trimmed = file_->rewrite([](std::string_view contents) -> std::optional<std::string> {
    auto entries = history_format::decode_file(contents);
    if (!entries || entries->size() <= history_format::kMostEntries) return std::nullopt;
    return history_format::encode_file(*entries);
  });
  if (!trimmed) {
    warn_("Warning: chat history no longer saved: " + about(path_, trimmed.error()));
    file_.reset();
    return;
  }
  entries_in_file_ = history_format::kMostEntries;
}

}  // namespace vlk::console
