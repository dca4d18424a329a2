/*
 * Decodes text by recursive descent over one view, with the cursor i_ shared by all the parsing
 * methods. Document tells a lone string, a strings file and any other value apart; Parse picks the
 * form from the first character and recurses through Pairs and Elements. A method that fails
 * records the message through Failed and returns false, which its callers pass up until Run turns
 * it into an error. The token methods expect the cursor on their first character, so Skip has to
 * run before them.
 */
#include "plist/text_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/ascii.h"
#include "base/utf8.h"
#include "plist/text_typed.h"
#include "plist/limits.h"

namespace kv::plist {
namespace {


// '/' belongs to the set although it also starts comments. Skip runs before a token, so // there
// is a comment, while inside a run, as in a//b, the slashes are text.
bool IsUnquoted(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Space, control characters and bytes from 0x7F up are shown in hex, so that an error message
// never carries a stray control character or part of a UTF-8 sequence.
std::string Describe(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u > 0x20 && u < 0x7F) return std::string{'\'', c, '\''};
  return ascii::HexByte(u);
}

// An instance decodes one text once: nothing resets the cursor, the budget or the error.
class Parser {
 public:
  Parser(std::string_view text, const DecodeLimits& limits)
      : s_(text), limit_(limits.max_value_bytes), budget_(limits.max_value_bytes) {}

  Result<Value> Run() {
    Value root;
    if (!Document(&root)) return Fail(error_);
    return root;
  }

 private:
  bool Failed(const std::string& message) {
    const std::size_t at = std::min(i_, s_.size());
    const auto line = 1 + std::count(s_.begin(), s_.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    error_ = "plist: " + message + " on line " + std::to_string(line);
    return false;
  }

  bool AtEnd() const { return i_ >= s_.size(); }

  // Skips blanks and comments.
  bool Skip() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (IsBlank(c)) {
        ++i_;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        const std::size_t end = s_.find('\n', i_ + 2);
        i_ = end == std::string_view::npos ? s_.size() : end + 1;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        const std::size_t end = s_.find("*/", i_ + 2);
        if (end == std::string_view::npos) return Failed("unterminated comment");
        i_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  bool Document(Value* out) {
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;  // a UTF-8 byte-order mark
    if (!Skip()) return false;
    if (AtEnd()) return Failed("empty property list");
    const char c = s_[i_];
    if (c == '"' || c == '\'' || IsUnquoted(c)) {
      // A lone string, or the pairs of a "strings file".
      const std::size_t start = i_;
      std::string text;
      if (!String(&text) || !Skip()) return false;
      if (!AtEnd() && (s_[i_] == '=' || s_[i_] == ';')) {
        // The string was read only to see what follows it. Pairs reads keys itself, so the cursor
        // goes back to the first one. Depth 0 makes the unbraced dictionary level 1, and a
        // container among its values level 2.
        i_ = start;
        Dict::Entries entries;
        if (!Pairs(0, false, &entries)) return false;
        *out = Value::FromDict(Dict::FromEntries(std::move(entries)));
        return true;
      }
      *out = Value::Text(std::move(text));
    } else if (!Parse(0, out)) {
      return false;
    }
    if (!Skip()) return false;
    if (!AtEnd()) return Failed("unexpected " + Describe(s_[i_]) + " after the value");
    return true;
  }

  bool Spend(std::uint64_t cost) { return budget_.Spend(cost) || Failed(Budget::Exceeded(limit_)); }

  bool Parse(int depth, Value* out) {
    if (!Spend(Budget::kValueCost) || !Skip()) return false;
    if (AtEnd()) return Failed("unexpected end of the property list");
    const char c = s_[i_];
    if (c == '{' || c == '(') {
      // depth counts the containers around this value, so the one opening here is at depth + 1:
      // 511 around it pass, 512 fail. Checking before the recursion also bounds the call stack.
      if (TooDeep(depth + 1)) return Failed(NestingTooDeep());
      ++i_;
      if (c == '{') {
        Dict::Entries entries;
        if (!Pairs(depth, true, &entries)) return false;
        *out = Value::FromDict(Dict::FromEntries(std::move(entries)));
        return true;
      }
      Array array;
      if (!Elements(depth, &array)) return false;
      *out = Value::FromArray(std::move(array));
      return true;
    }
    if (c == '<') {
      // '*' is no hex digit, so the second character is enough to tell a typed value from data.
      if (i_ + 1 < s_.size() && s_[i_ + 1] == '*') return Typed(out);
      return HexData(out);
    }
    if (c == '"' || c == '\'' || IsUnquoted(c)) {
      std::string text;
      if (!String(&text) || !Spend(text.size())) return false;
      *out = Value::Text(std::move(text));
      return true;
    }
    return Failed("unexpected " + Describe(c));
  }

  // Dictionary entries after '{' (braces) or in a strings file (no braces),
  // in the order read (Dict::FromEntries keeps the last of a repeated key).
  bool Pairs(int depth, bool braces, Dict::Entries* entries) {
    while (true) {
      if (!Skip()) return false;
      if (AtEnd()) {
        if (braces) return Failed("unterminated dictionary");
        return true;
      }
      if (braces && s_[i_] == '}') {
        ++i_;
        return true;
      }
      const char c = s_[i_];
      if (c != '"' && c != '\'' && !IsUnquoted(c)) return Failed("dictionary key expected, found " + Describe(c));
      std::string key;
      // The key is charged before its value is parsed, so an exhausted budget stops the entry
      // early.
      if (!String(&key) || !Spend(Budget::kEntryCost + key.size()) || !Skip()) return false;
      Value value;
      if (!AtEnd() && s_[i_] == '=') {
        ++i_;
        if (!Parse(depth + 1, &value) || !Skip()) return false;
      } else if (!braces && !AtEnd() && s_[i_] == ';') {
        // Copies the key, which is moved into the entry below. The ';' stays unread for the
        // separator check.
        value = Value::Text(key);  // "key;" stands for key = key in a strings file
      } else {
        return Failed("missing '=' after dictionary key");
      }
      entries->emplace_back(std::move(key), std::move(value));
      // The ';' may be missing only before '}' in braces, as in {a=1}, or at the end of a strings
      // file. The '}' is left for the top of the loop.
      if (!AtEnd() && s_[i_] == ';') {
        ++i_;
      } else if (!(braces && !AtEnd() && s_[i_] == '}') && !(!braces && AtEnd())) {
        return Failed("missing ';' after dictionary value");
      }
    }
  }

  bool Elements(int depth, Array* array) {
    while (true) {
      if (!Skip()) return false;
      if (AtEnd()) return Failed("unterminated array");
      // Tested before each element, which accepts both () and the trailing comma of (a,). In (,)
      // Parse meets the comma and fails.
      if (s_[i_] == ')') {
        ++i_;
        return true;
      }
      // Parses straight into the new slot. The pointer stays valid because nothing is added to
      // this array until Parse returns.
      if (!Parse(depth + 1, &array->emplace_back()) || !Skip()) return false;
      if (AtEnd()) return Failed("unterminated array");
      if (s_[i_] == ',') {
        ++i_;
      } else if (s_[i_] != ')') {
        return Failed("missing ',' between array elements");
      }
    }
  }

  bool String(std::string* out) {
    const char q = s_[i_];
    // An unquoted run has no escapes: a backslash ends it. Callers have checked the first
    // character, so the run is not empty.
    if (q != '"' && q != '\'') {
      const std::size_t start = i_;
      while (i_ < s_.size() && IsUnquoted(s_[i_])) ++i_;
      out->assign(s_.substr(start, i_ - start));
      return true;
    }
    ++i_;
    out->clear();
    while (true) {
      // Copies whole stretches up to the closing quote or a backslash. The other kind of quote is
      // plain text, as in "it's".
      const std::size_t stop = s_.find_first_of(q == '"' ? std::string_view("\"\\") : std::string_view("'\\"), i_);
      if (stop == std::string_view::npos) {
        i_ = s_.size();
        return Failed("unterminated string");
      }
      out->append(s_.substr(i_, stop - i_));
      i_ = stop + 1;
      if (s_[stop] == q) return true;
      if (!Escape(out)) return false;
    }
  }

  // Reads up to `max` hex digits into *value; returns how many it read.
  int HexRun(int max, unsigned* value) {
    int n = 0;
    *value = 0;
    // Stops early at a non-digit, so \U41g reads 0x41 and leaves the g. With no digits, *value is
    // 0 and so is the count.
    while (n < max && i_ < s_.size() && HexDigit(s_[i_]) >= 0) {
      *value = *value * 16 + static_cast<unsigned>(HexDigit(s_[i_]));
      ++i_, ++n;
    }
    return n;
  }

  // After a backslash.
  bool Escape(std::string* out) {
    if (AtEnd()) return Failed("unterminated string");
    const char e = s_[i_++];
    switch (e) {
      case 'a': out->push_back('\a'); return true;
      case 'b': out->push_back('\b'); return true;
      case 'f': out->push_back('\f'); return true;
      case 'n': out->push_back('\n'); return true;
      case 'r': out->push_back('\r'); return true;
      case 't': out->push_back('\t'); return true;
      case 'v': out->push_back('\v'); return true;
      case 'U':
      case 'u': {
        unsigned unit;
        if (HexRun(4, &unit) == 0) return Failed("\\U escape without hex digits");
        char32_t rune = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && i_ + 2 < s_.size() && s_[i_] == '\\' &&
            (s_[i_ + 1] == 'U' || s_[i_ + 1] == 'u')) {
          const std::size_t back = i_;
          i_ += 2;
          unsigned low;
          if (HexRun(4, &low) > 0 && low >= 0xDC00 && low <= 0xDFFF) {
            // For \UD83D\UDE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            rune = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          } else {
            // The second escape is no low surrogate, so it is read again as a character of its
            // own.
            i_ = back;
          }
        }
        utf8::Append(out, rune);  // an unpaired surrogate becomes U+FFFD
        return true;
      }
      default:
        break;
    }
    if (e >= '0' && e <= '7') {
      unsigned v = static_cast<unsigned>(e - '0');
      for (int n = 1; n < 3 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++n) {
        const unsigned next = v * 8 + static_cast<unsigned>(s_[i_] - '0');
        // A digit that would pass 0377 stays as text: \400 gives U+0020 and then a 0.
        if (next > 0377) break;
        v = next;
        ++i_;
      }
      // The number is a code point, not a raw byte: \351 is U+00E9, two bytes in UTF-8.
      utf8::Append(out, v);
      return true;
    }
    out->push_back(e);  // \" \' \\ and any other character stand for themselves
    return true;
  }

  bool HexData(Value* out) {
    ++i_;  // '<'
    Data data;
    // The first digit of a pair waits here, -1 meaning none, so blanks may split a pair: <6 2> is
    // the byte 0x62.
    int high = -1;
    while (true) {
      if (AtEnd()) return Failed("unterminated data");
      const char c = s_[i_];
      if (c == '>') {
        ++i_;
        break;
      }
      ++i_;
      if (IsBlank(c)) continue;
      const int d = HexDigit(c);
      if (d < 0) {
        --i_;
        return Failed("unexpected " + Describe(c) + " in data");
      }
      if (high < 0) {
        high = d;
      } else {
        data.push_back(static_cast<std::uint8_t>(high * 16 + d));
        high = -1;
      }
    }
    if (high >= 0) return Failed("odd number of hex digits in data");
    *out = Value::FromData(std::move(data));
    return true;
  }

  bool Typed(Value* out) {
    i_ += 2;  // "<*"
    const std::size_t end = s_.find('>', i_);
    if (AtEnd() || end == std::string_view::npos) return Failed("unterminated typed value");
    const char type = s_[i_];
    // For <*> the type is '>' itself and the length wraps around; substr clamps it, and the type
    // is refused before the body is used.
    const std::string_view body = s_.substr(i_ + 1, end - i_ - 1);
    if (!IsTypedValueType(type)) return Failed("unknown typed value <*" + std::string(1, type) + ">");
    if (!ReadTypedValue(type, body, out)) {
      return Failed("invalid typed value <*" + std::string(1, type) + std::string(body) + ">");
    }
    i_ = end + 1;
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  // Kept beside the budget, which holds only what is left, because the error text names the full
  // limit.
  std::uint64_t limit_;
  Budget budget_;
  std::string error_;
};

}  // namespace

Result<Value> DecodeText(std::string_view text, const DecodeLimits& limits) { return Parser(text, limits).Run(); }

}  // namespace kv::plist
