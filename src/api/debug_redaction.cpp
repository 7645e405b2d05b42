#include "api/debug_redaction.h"

#include <array>

#include "url/base64.h"
#include "url/percent_encoding.h"

namespace vlk::api {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool ends_authority(char c) {
  return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == '\r' || c == '\n' || c == ')' || c == ',' || c == ';';
}

size_t find_ignoring_case(std::string_view text, std::string_view needle, size_t from) {
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() && ascii_lower(text[i + j]) == needle[j]) ++j;
    if (j == needle.size()) return i;
  }
  return std::string_view::npos;
}

// "scheme://user:pw@host" -> "scheme://***@host", for every URL in the line.
std::string hide_url_userinfo(std::string line) {
  for (size_t at = line.find("://"); at != std::string::npos; at = line.find("://", at + 3)) {
    size_t start = at + 3;
    size_t end = start;
    while (end < line.size() && !ends_authority(line[end])) ++end;
    size_t last_at = line.rfind('@', end == 0 ? 0 : end - 1);
    if (last_at == std::string::npos || last_at < start) continue;
    line.replace(start, last_at - start, kRedactionMask);
  }
  return line;
}

// A proxy written without a scheme, "user:pw@host:port": a word with a ':'
// before its last '@' and no "://" (those are handled above).
std::string hide_bare_userinfo(std::string line) {
  size_t word = 0;
  while (word < line.size()) {
    while (word < line.size() && (line[word] == ' ' || line[word] == '\t' || line[word] == '(' ||
                                  line[word] == '"' || line[word] == '\'')) {
      ++word;
    }
    size_t end = word;
    while (end < line.size() && !ends_authority(line[end])) ++end;
    std::string_view text(line.data() + word, end - word);
    size_t last_at = text.rfind('@');
    if (last_at != std::string_view::npos && text.find("://") == std::string_view::npos &&
        text.substr(0, last_at).find(':') != std::string_view::npos && text.substr(0, last_at) != kRedactionMask) {
      line.replace(word, last_at, kRedactionMask);
      end = word + kRedactionMask.size() + (text.size() - last_at);
    }
    word = end + 1;
  }
  return line;
}

struct SecretHeader {
  std::string_view name;  // lower case
  bool keeps_scheme;
};

constexpr std::array<SecretHeader, 4> kSecretHeaders{{
    {"proxy-authorization", true},
    {"authorization", true},
    {"set-cookie", false},
    {"cookie", false},
}};

// "Authorization: Basic dXNlcjpwdw==" -> "Authorization: Basic ***", wherever
// the header stands in the line; the value runs to the end of the line.
std::string hide_secret_headers(std::string line) {
  for (const auto& header : kSecretHeaders) {
    size_t from = 0;
    for (;;) {
      size_t found = find_ignoring_case(line, header.name, from);
      if (found == std::string::npos) break;
      from = found + header.name.size();
      if (found > 0 && is_name_character(line[found - 1])) continue;  // "x-authorization", "set-cookie" for "cookie"
      size_t colon = from;
      while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t')) ++colon;
      if (colon >= line.size() || line[colon] != ':') continue;
      size_t value = colon + 1;
      while (value < line.size() && (line[value] == ' ' || line[value] == '\t')) ++value;
      size_t end = line.size();
      while (end > value && (line[end - 1] == '\r' || line[end - 1] == '\n')) --end;
      if (value == end) continue;
      std::string masked;
      if (header.keeps_scheme) {
        size_t space = line.find_first_of(" \t", value);
        if (space != std::string::npos && space < end) masked = line.substr(value, space - value) + " ";
      }
      masked += kRedactionMask;
      line.replace(value, end - value, masked);
      from = value + masked.size();
    }
  }
  return line;
}

// libcurl's "... auth using Basic with user 'NAME'".
std::string hide_user_remark(std::string line) {
  constexpr std::string_view kRemark = "with user '";
  for (size_t at = line.find(kRemark); at != std::string::npos; at = line.find(kRemark, at + kRemark.size())) {
    size_t start = at + kRemark.size();
    size_t end = line.find('\'', start);
    if (end == std::string::npos) end = line.size();
    line.replace(start, end - start, kRedactionMask);
  }
  return line;
}

std::string hide_secrets(std::string line, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    if (secret.size() < 4) continue;
    for (size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at + kRedactionMask.size())) {
      line.replace(at, secret.size(), kRedactionMask);
    }
  }
  return line;
}

std::string without_control_characters(std::string_view line) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(line.size());
  for (char c : line) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\t') {
      if ((c == '\r' || c == '\n')) continue;  // a line's own ending
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
    } else if (byte == 0x7F) {
      shown += "\\x7F";
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

std::string redact_line(std::string_view line, const std::vector<std::string>& secrets) {
  std::string text = without_control_characters(line);
  text = hide_secrets(std::move(text), secrets);
  text = hide_url_userinfo(std::move(text));
  text = hide_bare_userinfo(std::move(text));
  text = hide_secret_headers(std::move(text));
  return hide_user_remark(std::move(text));
}

std::vector<std::string> secret_forms(std::string_view user, std::string_view password) {
  std::vector<std::string> forms;
  const auto add = [&forms](std::string form) {
    if (!form.empty()) forms.push_back(std::move(form));
  };
  std::string plain_user = url::percent_decode(user), plain_password = url::percent_decode(password);
  add(std::string(password));
  add(plain_password);
  std::string encoded;
  url::append_percent_encoded(encoded, plain_password, url::EncodeSet::component);
  add(encoded);
  std::string lower_hex = encoded;  // "%2f" is as good as "%2F" in a URL
  for (size_t i = 0; i + 2 < lower_hex.size(); ++i) {
    if (lower_hex[i] == '%') {
      lower_hex[i + 1] = ascii_lower(lower_hex[i + 1]);
      lower_hex[i + 2] = ascii_lower(lower_hex[i + 2]);
    }
  }
  if (lower_hex != encoded) add(lower_hex);
  if (!plain_user.empty() || !plain_password.empty()) add(url::base64_encode(plain_user + ":" + plain_password));
  return forms;
}

}  // namespace vlk::api
