#include "netrc/netrc.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "base/errno_text.h"

namespace kv::netrc {
namespace {

void WipeText(std::string& s) {
  ::explicit_bzero(s.data(), s.size());
  s.clear();
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Splits the text into tokens, keeping track of the line.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  int line() const { return line_; }

  // The next token, or none at the end. Comments are skipped.
  Result<std::optional<std::string_view>> Next() {
    for (;;) {
      while (pos_ < text_.size() && IsSpace(text_[pos_])) {
        if (text_[pos_] == '\n') ++line_;
        ++pos_;
      }
      if (pos_ >= text_.size()) return std::optional<std::string_view>();
      if (text_[pos_] == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
        continue;
      }
      std::size_t start = pos_;
      while (pos_ < text_.size() && !IsSpace(text_[pos_])) ++pos_;
      if (pos_ - start > kMaxTokenLength) return Fail(At("token longer than " + std::to_string(kMaxTokenLength) + " bytes"));
      return std::optional<std::string_view>(text_.substr(start, pos_ - start));
    }
  }

  // The lines of a macro: from the line after the current one, up to an
  // empty line or the end of the text.
  std::string MacroBody() {
    while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;  // the rest of the macdef line
    if (pos_ < text_.size()) {
      ++pos_;
      ++line_;
    }
    std::string body;
    while (pos_ < text_.size()) {
      std::size_t end = text_.find('\n', pos_);
      std::string_view l = text_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
      std::string_view bare = l;
      if (bare.ends_with('\r')) bare.remove_suffix(1);
      pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      if (end != std::string_view::npos) ++line_;
      if (bare.empty()) break;
      body.append(l);
      body.push_back('\n');
    }
    return body;
  }

  std::string At(const std::string& what) const { return "line " + std::to_string(line_) + ": " + what; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace

Netrc::~Netrc() {
  for (Machine& m : machines) {
    WipeText(m.password);
    WipeText(m.account);
  }
}

const Machine* Netrc::Find(std::string_view name) const {
  for (const Machine& m : machines) {
    if (!m.is_default && m.name == name) return &m;
  }
  for (const Machine& m : machines) {
    if (m.is_default) return &m;
  }
  return nullptr;
}

Result<Netrc> Parse(std::string_view text) {
  Netrc n;
  Lexer lex(text);
  Machine* current = nullptr;
  bool seen_default = false;
  bool has_login = false, has_password = false, has_account = false;

  // The value after a keyword, on whatever line it is.
  auto value_of = [&](std::string_view keyword) -> Result<std::string> {
    auto v = lex.Next();
    if (!v) return Fail(v.error());
    if (!*v) return Fail(lex.At("missing value after " + std::string(keyword)));
    return std::string(**v);
  };
  // A field of the current entry, given at most once per entry: its value
  // after the keyword t. `unexpected` is the failure when there is no entry
  // or the field was already given.
  auto field_of = [&](std::string_view t, std::string Machine::*field, bool& given,
                      const char* unexpected) -> Result<void> {
    if (current == nullptr || given) return Fail(lex.At(unexpected));
    auto v = value_of(t);
    if (!v) return Fail(v.error());
    current->*field = std::move(*v);
    given = true;
    return {};
  };

  for (;;) {
    auto token = lex.Next();
    if (!token) return Fail(token.error());
    if (!*token) break;
    const std::string_view t = **token;
    if (t == "machine") {
      if (seen_default) return Fail(lex.At("default token must appear after all machine tokens"));
      auto name = value_of(t);
      if (!name) return Fail(name.error());
      current = &n.machines.emplace_back();
      current->name = std::move(*name);
      has_login = has_password = has_account = false;
    } else if (t == "default") {
      if (seen_default) return Fail(lex.At("multiple default token"));
      seen_default = true;
      current = &n.machines.emplace_back();
      current->is_default = true;
      has_login = has_password = has_account = false;
    } else if (t == "login") {
      if (auto r = field_of(t, &Machine::login, has_login, "unexpected token login "); !r) return Fail(r.error());
    } else if (t == "password") {
      if (auto r = field_of(t, &Machine::password, has_password, "unexpected token password"); !r) {
        return Fail(r.error());
      }
    } else if (t == "account") {
      if (auto r = field_of(t, &Machine::account, has_account, "unexpected token account"); !r) {
        return Fail(r.error());
      }
    } else if (t == "macdef") {
      auto name = value_of(t);
      if (!name) return Fail(name.error());
      n.macros.push_back(Macro{std::move(*name), lex.MacroBody()});
    } else {
      return Fail(lex.At("keyword expected; got " + std::string(t)));
    }
  }
  return n;
}

Result<Netrc> ParseFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoText("open " + path));
  struct stat st {};
  std::string text;
  std::optional<std::string> failure;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) {
    failure = "read " + path + ": larger than " + std::to_string(kMaxFileSize) + " bytes";
  }
  if (!failure && S_ISREG(st.st_mode)) text.reserve(static_cast<std::size_t>(st.st_size) + 1);
  char buf[4096];
  while (!failure) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      failure = ErrnoText("read " + path);
      break;
    }
    if (got == 0) break;
    if (text.size() + static_cast<std::size_t>(got) > kMaxFileSize) {
      failure = "read " + path + ": larger than " + std::to_string(kMaxFileSize) + " bytes";
      break;
    }
    text.append(buf, static_cast<std::size_t>(got));
  }
  ::explicit_bzero(buf, sizeof buf);
  ::close(fd);
  if (failure) {
    WipeText(text);
    return Fail(*failure);
  }
  auto parsed = Parse(text);
  WipeText(text);
  return parsed;
}

}  // namespace kv::netrc
