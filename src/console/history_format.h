#pragma once
// The saved chat history's file format, and which lines are worth saving.
// Pure functions: no file is touched here.
//
// The file is UTF-8 text: a first line that names the format, then one
// entry per line, oldest first. In an entry a backslash is written "\\", a
// line feed "\n" and a carriage return "\r", so that an entry of several
// lines (a pasted block) stays on one line of the file. One line per entry
// is what lets several sessions append to the file at once (each entry goes
// out in a single write, whole) and lets a reader tell an entry cut off by a
// crash (a last line without its line break) from a complete one.
//
// Decoding never fails on a file that starts with the format line: a last
// line without a line break, an empty line and an entry that is not UTF-8
// are skipped, and a backslash before any other character is kept as it is.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlk::console::history_format {

/// The first line of every history file, line break included.
inline constexpr std::string_view kFormatLine = "# vlk chat history 1\n";

/// At most this many entries are kept; older ones are dropped when the file
/// is rewritten.
inline constexpr size_t kMostEntries = 1000;

/// `entry` as one line of the file, line break included.
std::string encode_entry(std::string_view entry);

/// The entries of a whole file, oldest first. Nothing when the file does not
/// start with the format line (it is not a history file and must not be
/// touched); an empty file has no entries.
std::optional<std::vector<std::string>> decode_file(std::string_view file);

/// A whole file holding the last `kMostEntries` of `entries`.
std::string encode_file(const std::vector<std::string>& entries);

/// Whether a line that was sent is saved: not when the line as typed
/// (`typed`, before trimming) starts with a space, nor when the text sent
/// (`entered`) is empty, is exit or quit in any case, or equals `previous`,
/// the entry saved or loaded last.
bool worth_saving(std::string_view typed, std::string_view entered, std::string_view previous);

}  // namespace vlk::console::history_format
