#include "netrc/netrc.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/errno_text.h"
#include "base/fs.h"
#include "base/secret.h"

namespace kv::netrc {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A value that is a secret gets a buffer of its own, never the text
// object's inner one: moving the text then hands the buffer over instead of
// copying the characters and leaving them behind.
constexpr std::size_t kOwnBuffer = 2 * sizeof(std::string);

constexpr std::string_view kKeywords = "keywords are machine, default, login, password, account and macdef";

// Splits the text into tokens, keeping track of the line.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  int line() const { return line_; }

  // The next token, or none at the end. Where a keyword may stand, a "#"
  // starts a comment, which is skipped; where a value is due, it is the
  // start of the value.
  Result<std::optional<std::string_view>> Next(bool keyword) {
    for (;;) {
      while (pos_ < text_.size() && IsSpace(text_[pos_])) {
        if (text_[pos_] == '\n') ++line_;
        ++pos_;
      }
      if (pos_ >= text_.size()) return std::optional<std::string_view>();
      if (keyword && text_[pos_] == '#') {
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
    const std::size_t start = pos_;
    std::size_t length = 0;
    while (pos_ < text_.size()) {
      std::size_t end = text_.find('\n', pos_);
      std::string_view l = text_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
      std::string_view bare = l;
      if (bare.ends_with('\r')) bare.remove_suffix(1);
      pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      if (end != std::string_view::npos) ++line_;
      if (bare.empty()) break;
      length = pos_ - start;
    }
    // Each line with its line end, one added to a last line without.
    std::string body;
    body.reserve(std::max(length + 1, kOwnBuffer));
    body.append(text_.substr(start, length));
    if (!body.empty() && !body.ends_with('\n')) body.push_back('\n');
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
    Wipe(m.password);
    Wipe(m.account);
  }
  for (Macro& m : macros) Wipe(m.text);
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

Machine* Netrc::Find(std::string_view name) { return const_cast<Machine*>(std::as_const(*this).Find(name)); }

Result<Netrc> Parse(std::string_view text) {
  Netrc n;
  Lexer lex(text);
  Machine* current = nullptr;
  bool seen_default = false;
  bool has_login = false, has_password = false, has_account = false;
  // The keyword whose secret value came last ("password", "account"), or
  // none: the token after it is not quoted.
  const char* after_secret = nullptr;

  // The value after a keyword, on whatever line it is.
  auto value_of = [&](std::string_view keyword) -> Result<std::string> {
    auto v = lex.Next(false);
    if (!v) return Fail(v.error());
    if (!*v) return Fail(lex.At("missing value after " + std::string(keyword)));
    std::string value;
    value.reserve(std::max((*v)->size(), kOwnBuffer));
    value.append(**v);
    return value;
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
    Wipe(*v);
    given = true;
    return {};
  };

  for (;;) {
    auto token = lex.Next(true);
    if (!token) return Fail(token.error());
    if (!*token) break;
    const std::string_view t = **token;
    const char* const hidden = std::exchange(after_secret, nullptr);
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
      after_secret = "password";
    } else if (t == "account") {
      if (auto r = field_of(t, &Machine::account, has_account, "unexpected token account"); !r) {
        return Fail(r.error());
      }
      after_secret = "account";
    } else if (t == "macdef") {
      auto name = value_of(t);
      if (!name) return Fail(name.error());
      n.macros.push_back(Macro{std::move(*name), lex.MacroBody()});
    } else if (hidden != nullptr) {
      // Perhaps the rest of a value that holds a space.
      return Fail(lex.At("keyword expected; got a token after " + std::string(hidden) + " (not shown)"));
    } else {
      // Never the token itself: it may be a word of a secret written with
      // spaces, several tokens after its keyword.
      return Fail(lex.At("keyword expected; got another token (not shown; " + std::string(kKeywords) + ")"));
    }
  }
  return n;
}

Result<Netrc> ParseFile(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Fail(ErrnoText("open " + path));
  struct stat st {};
  const bool stated = ::fstat(fd.get(), &st) == 0;
  auto text = ReadBounded(fd.get(), kMaxFileSize, "read " + path, Held::kSecret);
  if (!text) {
    if (text.error().Is(ErrTooLarge)) return Fail("read " + path + ": larger than " + std::to_string(kMaxFileSize) + " bytes");
    return Fail(text.error());
  }
  const ScopedWipe wipe_text(&*text);
  auto parsed = Parse(*text);
  if (parsed && stated) parsed->file = FileStatus{.known = true, .mode = st.st_mode, .owner = st.st_uid};
  return parsed;
}

Result<Machine*> FindPrivate(Netrc& netrc, std::string_view name, const std::string& path) {
  Machine* m = netrc.Find(name);
  if (m == nullptr || m->password.empty() || !netrc.file.known) return m;
  if (auto private_file = CheckPrivate(netrc.file.mode, netrc.file.owner, path); !private_file) {
    return Fail(private_file.error());
  }
  return m;
}

}  // namespace kv::netrc
