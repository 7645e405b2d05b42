// The basic URL parser: one pass over the input by a state machine. The
// input is walked byte by byte; every state decides on ASCII bytes only and
// all non-ASCII bytes are percent-encoded (or, in hosts, passed on as UTF-8).

#include <cstddef>

#include "base/text.h"
#include "base/utf8.h"
#include "url/percent_encoding.h"
#include "url/url.h"

namespace vlk::url {
namespace {

// This is the value at() returns outside the input, so the end reaches a state as a character
// distinct from every byte 0 to 255.
constexpr int kEof = -1;

// Each step consumes one character. A state that wants the next state to see the same character
// decrements pointer_ before returning, because run() then increments it back.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c); }

// Segments arrive already encoded by path_state, where '.' and '%' pass unchanged, so "%2e" and
// "%2E" from the input still count as a dot.
bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || text::equals_ascii_case_insensitive(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || text::equals_ascii_case_insensitive(segment, ".%2e") ||
         text::equals_ascii_case_insensitive(segment, "%2e.") ||
         text::equals_ascii_case_insensitive(segment, "%2e%2e");
}

// "C:" or "C|".
bool is_windows_drive_letter(std::string_view text) {
  // The cast keeps bytes above 0x7F from reaching is_ascii_alpha as negative ints.
  return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) &&
         (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// A drive letter followed by the end or by one of / \ ? #.
bool starts_with_windows_drive_letter(std::string_view text) {
  // For example "C:/x", "C|" and "C:" qualify, while "C:x" and "CD" do not.
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Malformed UTF-8 becomes U+FFFD; then leading and trailing C0 controls and
// spaces go, and so do all tabs and line breaks.
std::string prepare_input(std::string_view raw) {
  std::string valid;
  // Each valid prefix is copied whole. Then each malformed sequence, as long as
  // malformed_prefix_length measures it, becomes one EF BF BD (U+FFFD), until the input is used
  // up.
  if (!utf8::is_valid(raw)) {
    while (!raw.empty()) {
      const size_t good = utf8::valid_prefix_length(raw);
      valid.append(raw.substr(0, good));
      raw.remove_prefix(good);
      if (raw.empty()) break;
      valid += "\xEF\xBF\xBD";
      raw.remove_prefix(utf8::malformed_prefix_length(raw));
    }
    // raw now views the local copy, which lives until the function returns.
    raw = valid;
  }
  // Bytes up to 0x20 are trimmed; bytes from 0x80 stay because of the unsigned cast.
  size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string prepared;
  prepared.reserve(end - begin);
  // Tab, LF and CR are removed anywhere after the trimming, so "ht\ntp:" reads as "http:".
  for (size_t i = begin; i < end; ++i) {
    const char c = raw[i];
    if (c != '\t' && c != '\n' && c != '\r') prepared.push_back(c);
  }
  return prepared;
}

// Builds one Url per call of run(). base_ is only read and may be null; the other fields carry
// state from one step to the next.
class Parser {
 public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  Result<Url> run();

 private:
  // Any index below 0 or from the size on reads as kEof.
  int at(std::ptrdiff_t index) const {
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(input_.size())) return kEof;
    return static_cast<unsigned char>(input_[static_cast<size_t>(index)]);
  }
  // Looks one byte ahead without consuming it.
  int next() const { return at(pointer_ + 1); }
  // Its callers run with pointer_ between 0 and the size; at the size the view is empty.
  std::string_view rest_from_pointer() const {
    return std::string_view(input_).substr(static_cast<size_t>(pointer_));
  }
  bool special() const { return url_.is_special(); }
  // A backslash works as a separator only for special schemes; for others it is an ordinary byte.
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }
  bool ends_authority(int c) const { return c == kEof || c == '?' || c == '#' || is_slash(c); }

  void shorten_path();
  void copy_base_authority();
  // An empty query or fragment, to which the following bytes are appended.
  void start_query();
  void start_fragment();
  Result<void> set_host_from_buffer();
  Result<void> step(int c);

  // One method per state that needs more than a few lines.
  Result<void> scheme_state(int c);
  Result<void> no_scheme_state(int c);
  void relative_state(int c);
  Result<void> authority_state(int c);
  Result<void> host_state(int c);
  Result<void> port_state(int c);
  void file_state(int c);
  void file_slash_state(int c);
  Result<void> file_host_state(int c);
  void path_start_state(int c);
  void path_state(int c);
  void opaque_path_state(int c);

  std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  std::ptrdiff_t pointer_ = 0;
  // Collects the scheme, the authority, the host, the port digits or a path segment in turn; each
  // state that finishes a component clears it.
  std::string buffer_;
  // Set after the first '@'; a later '@' then folds the text before it into the username or
  // password.
  bool at_sign_seen_ = false;
  // True between '[' and ']', so the colons of an IPv6 literal do not start a port.
  bool inside_brackets_ = false;
  // Set by the first ':' of the userinfo; later colons are encoded as %3A.
  bool password_token_seen_ = false;
};

// Stops only after a step made with pointer_ equal to the size, that is, one that saw kEof. When
// that step reconsumes, the increment brings pointer_ back to the end, and the next state sees
// kEof as well. The first error ends the parse.
Result<Url> Parser::run() {
  while (true) {
    const int c = at(pointer_);
    if (auto stepped = step(c); !stepped) return std::move(stepped).error();
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    ++pointer_;
  }
  return std::move(url_);
}

Result<void> Parser::step(int c) {
  switch (state_) {
    case State::scheme_start:
      // A non-letter at the start means there is no scheme, and the character is reconsumed in
      // no_scheme.
      if (is_ascii_alpha(c)) {
        buffer_.push_back(to_lower(c));
        state_ = State::scheme;
      } else {
        state_ = State::no_scheme;
        --pointer_;
      }
      return {};
    case State::scheme:
      return scheme_state(c);
    case State::no_scheme:
      return no_scheme_state(c);
    case State::special_relative_or_authority:
      // On "//" the extra increment skips the second slash. Anything else is a reference relative
      // to the base and is reconsumed.
      if (c == '/' && next() == '/') {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
      } else {
        state_ = State::relative;
        --pointer_;
      }
      return {};
    case State::path_or_authority:
      if (c == '/') {
        state_ = State::authority;
      } else {
        state_ = State::path;
        --pointer_;
      }
      return {};
    case State::relative:
      relative_state(c);
      return {};
    case State::relative_slash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::special_authority_ignore_slashes;
      } else if (c == '/') {
        state_ = State::authority;
      } else {
        copy_base_authority();
        state_ = State::path;
        --pointer_;
      }
      return {};
    case State::special_authority_slashes:
      state_ = State::special_authority_ignore_slashes;
      if (c == '/' && next() == '/') {
        ++pointer_;
      } else {
        --pointer_;
      }
      return {};
    case State::special_authority_ignore_slashes:
      if (c != '/' && c != '\\') {
        state_ = State::authority;
        --pointer_;
      }
      return {};
    case State::authority:
      return authority_state(c);
    case State::host:
      return host_state(c);
    case State::port:
      return port_state(c);
    case State::file:
      file_state(c);
      return {};
    case State::file_slash:
      file_slash_state(c);
      return {};
    case State::file_host:
      return file_host_state(c);
    case State::path_start:
      path_start_state(c);
      return {};
    case State::path:
      path_state(c);
      return {};
    case State::opaque_path:
      opaque_path_state(c);
      return {};
    case State::query:
      // url_.query was emplaced by start_query. The special_query set also encodes the apostrophe.
      if (c == '#') {
        start_fragment();
      } else if (c != kEof) {
        append_percent_encoded(*url_.query, static_cast<unsigned char>(c),
                               special() ? EncodeSet::special_query : EncodeSet::query);
      }
      return {};
    case State::fragment:
      // Nothing leaves this state, so a second '#' is kept as it is.
      if (c != kEof) append_percent_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
      return {};
  }
  return {};
}

Result<void> Parser::scheme_state(int c) {
  if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
    buffer_.push_back(to_lower(c));
    return {};
  }
  if (c != ':') {
    // Not a scheme after all: start over and read the input as relative.
    buffer_.clear();
    state_ = State::no_scheme;
    // Setting -1 lets the increment in run() restart at byte 0, so "a/b" is read again from 'a' as
    // a relative reference.
    pointer_ = -1;
    return {};
  }
  url_.scheme = std::move(buffer_);
  buffer_.clear();
  if (url_.scheme == "file") {
    state_ = State::file;
  } else if (special() && base_ && base_->scheme == url_.scheme) {
    state_ = State::special_relative_or_authority;
  } else if (special()) {
    state_ = State::special_authority_slashes;
  } else if (next() == '/') {
    state_ = State::path_or_authority;
    ++pointer_;
  } else {
    url_.has_opaque_path = true;
    state_ = State::opaque_path;
  }
  return {};
}

Result<void> Parser::no_scheme_state(int c) {
  if (!base_) return Error("relative URL without a base");
  // This also applies to empty input. A base with an opaque path allows only a fragment, so "#f"
  // against "mailto:a" gives "mailto:a#f".
  if (base_->has_opaque_path && c != '#') return Error("relative URL with an opaque base");
  if (base_->has_opaque_path) {
    url_.scheme = base_->scheme;
    url_.has_opaque_path = true;
    url_.opaque_path = base_->opaque_path;
    url_.query = base_->query;
    start_fragment();
  } else {
    state_ = base_->scheme == "file" ? State::file : State::relative;
    --pointer_;
  }
  return {};
}

// Runs only on relative paths, where base_ is non-null.
void Parser::copy_base_authority() {
  url_.username = base_->username;
  url_.password = base_->password;
  url_.host = base_->host;
  url_.port = base_->port;
}

void Parser::start_query() {
  url_.query.emplace();
  state_ = State::query;
}

void Parser::start_fragment() {
  url_.fragment.emplace();
  state_ = State::fragment;
}

// Parses the collected host text into url_.host and empties the buffer.
Result<void> Parser::set_host_from_buffer() {
  // The second argument is true for non-special schemes. buffer_ is cleared only on success, and
  // an error ends the parse.
  auto host = parse_host(buffer_, !special());
  if (!host) return std::move(host).error();
  url_.host = std::move(host).value();
  buffer_.clear();
  return {};
}

void Parser::relative_state(int c) {
  url_.scheme = base_->scheme;
  if (is_slash(c)) {
    state_ = State::relative_slash;
    return;
  }
  copy_base_authority();
  url_.path = base_->path;
  url_.query = base_->query;
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    url_.query.reset();
    shorten_path();
    state_ = State::path;
    --pointer_;
  }
}

Result<void> Parser::authority_state(int c) {
  if (c == '@') {
    // For "a@b@c", the first '@' writes username "a". The second prefixes "%40" to "b", and '%' is
    // not in the userinfo set, so the username becomes "a%40b" and the host is "c".
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (char byte : buffer_) {
      // The first ':' across all the userinfo text switches to the password, so "u:p:q@h" gives
      // username "u" and password "p%3Aq".
      if (byte == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      append_percent_encoded(password_token_seen_ ? url_.password : url_.username, static_cast<unsigned char>(byte),
                             EncodeSet::userinfo);
    }
    buffer_.clear();
  } else if (ends_authority(c)) {
    if (at_sign_seen_ && buffer_.empty()) return Error("empty host");
    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::host;
  } else {
    buffer_.push_back(static_cast<char>(c));
  }
  return {};
}

Result<void> Parser::host_state(int c) {
  // Only a ':' outside brackets ends the host, so "[::1]:8080" keeps its inner colons.
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return Error("empty host");
    if (auto set = set_host_from_buffer(); !set) return set;
    state_ = State::port;
  } else if (ends_authority(c)) {
    --pointer_;
    if (special() && buffer_.empty()) return Error("empty host");
    if (buffer_.empty()) {
      url_.host = Host{HostKind::empty, {}};
    } else if (auto set = set_host_from_buffer(); !set) {
      return set;
    }
    state_ = State::path_start;
  } else {
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_.push_back(static_cast<char>(c));
  }
  return {};
}

Result<void> Parser::port_state(int c) {
  // Digits only; anything other than an authority end then fails, for example "h:8a".
  if (is_ascii_digit(c)) {
    buffer_.push_back(static_cast<char>(c));
    return {};
  }
  if (!ends_authority(c)) return Error("invalid port number");
  if (!buffer_.empty()) {
    uint32_t value = 0;
    for (char digit : buffer_) {
      // The check after each digit keeps uint32_t from overflowing, since the largest value
      // reached is 65535 * 10 + 9. Leading zeros pass, so "0080" is 80.
      value = value * 10 + static_cast<uint32_t>(digit - '0');
      if (value > 65535) return Error("invalid port number");
    }
    if (default_port(url_.scheme) == value) {
      url_.port.reset();
    } else {
      url_.port = static_cast<uint16_t>(value);
    }
    buffer_.clear();
  }
  state_ = State::path_start;
  --pointer_;
  return {};
}

// The host starts empty. With a file base, any character other than '?', '#' or the end drops the
// query. It then shortens the base path, or clears it when the rest begins with a drive letter,
// and is reconsumed as path. Without a file base the character is reconsumed with an empty host
// and path.
void Parser::file_state(int c) {
  url_.scheme = "file";
  url_.host = Host{HostKind::empty, {}};
  if (c == '/' || c == '\\') {
    state_ = State::file_slash;
    return;
  }
  if (base_ && base_->scheme == "file") {
    url_.host = base_->host;
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      start_query();
      return;
    }
    if (c == '#') {
      start_fragment();
      return;
    }
    if (c != kEof) {
      url_.query.reset();
      if (!starts_with_windows_drive_letter(rest_from_pointer())) {
        shorten_path();
      } else {
        url_.path.clear();
      }
    } else {
      return;  // the end: the URL is the base without its fragment
    }
  }
  state_ = State::path;
  --pointer_;
}

void Parser::file_slash_state(int c) {
  if (c == '/' || c == '\\') {
    state_ = State::file_host;
    return;
  }
  if (base_ && base_->scheme == "file") {
    url_.host = base_->host;
    if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base_->path.empty() &&
        is_normalized_windows_drive_letter(base_->path[0])) {
      url_.path.push_back(base_->path[0]);
    }
  }
  state_ = State::path;
  --pointer_;
}

Result<void> Parser::file_host_state(int c) {
  if (!(c == kEof || c == '/' || c == '\\' || c == '?' || c == '#')) {
    buffer_.push_back(static_cast<char>(c));
    return {};
  }
  --pointer_;
  // The buffer is not cleared, so path_state continues that segment and turns "C|" into "C:". The
  // host stays empty as set in file_state.
  if (is_windows_drive_letter(buffer_)) {
    // "file://C:/x": the drive letter is the first path segment, kept in the buffer.
    state_ = State::path;
    return {};
  }
  if (buffer_.empty()) {
    url_.host = Host{HostKind::empty, {}};
  } else {
    if (auto set = set_host_from_buffer(); !set) return set;
    if (url_.host->serialized == "localhost") url_.host = Host{HostKind::empty, {}};
  }
  state_ = State::path_start;
  return {};
}

void Parser::path_start_state(int c) {
  if (special()) {
    state_ = State::path;
    if (c != '/' && c != '\\') --pointer_;
  } else if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    state_ = State::path;
    if (c != '/') --pointer_;
  }
}

void Parser::path_state(int c) {
  // Bytes of a segment are encoded with the path set into buffer_ until the end, '?', '#' or a
  // slash.
  if (!(c == kEof || c == '?' || c == '#' || is_slash(c))) {
    append_percent_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
    return;
  }
  // "/a/b/../c" becomes [a, c]. A final ".." or "." still adds an empty segment, so "/a/.." is "/"
  // and "/a/." is "/a/".
  if (is_double_dot_segment(buffer_)) {
    shorten_path();
    if (!is_slash(c)) url_.path.emplace_back();
  } else if (is_single_dot_segment(buffer_) && !is_slash(c)) {
    url_.path.emplace_back();
  } else if (!is_single_dot_segment(buffer_)) {
    // Only the first segment of a file path is normalized from "C|" to "C:".
    if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
    url_.path.push_back(buffer_);
  }
  buffer_.clear();
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  }
}

void Parser::opaque_path_state(int c) {
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c == ' ') {
    // A space right before the query or fragment is encoded so that it survives
    // when those are later removed.
    const int after = next();
    url_.opaque_path += (after == '?' || after == '#') ? "%20" : " ";
  } else if (c != kEof) {
    // Only C0 controls, DEL and non-ASCII bytes are encoded; a space elsewhere and '%' stay as
    // they are.
    append_percent_encoded(url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::c0_control);
  }
}

void Parser::shorten_path() {
  if (url_.scheme == "file" && url_.path.size() == 1 && is_normalized_windows_drive_letter(url_.path[0])) return;
  if (!url_.path.empty()) url_.path.pop_back();
}

}  // namespace

// Each call prepares the input and runs a new Parser; base may be null when the input is absolute.
Result<Url> parse(std::string_view input, const Url* base) {
  return Parser(prepare_input(input), base).run();
}

}  // namespace vlk::url
