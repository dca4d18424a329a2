/*
 * Implements Dict as a flat sequence of entries kept sorted by key and without duplicates, and the
 * functions that print a Value. Lookups and insertions rely on binary search, so code that touches
 * entries_ directly must restore that order. The printers visit the value's variant and recurse
 * into containers: Literal shows types and quotes text through Quote, while Plain shows bare
 * content. Dictionaries print in key order, whatever order their entries were added in.
 */
#include "plist/value.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <cmath>
#include <cstdio>

#include "base/ascii.h"
#include "base/utf8.h"

namespace kv::plist {
namespace {

// Works on the argument's own type: std::to_chars without a format gives the shortest digits that
// read back as the same value, so a float 0.1 prints as 0.1 and not with the digits of its double.
// NaN and the infinities get fixed spellings first.
template <typename F>
std::string Shortest(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

template <typename Container, typename Each>
std::string Join(const Container& c, const char* separator, Each each) {
  std::string out;
  bool first = true;
  for (const auto& e : c) {
    if (!first) out += separator;
    first = false;
    out += each(e);
  }
  return out;
}

std::string HexBytes(const Data& d) {
  std::string out;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i != 0) out += ", ";
    out += ascii::HexByte(static_cast<unsigned char>(d[i]));
  }
  return out;
}

// Compares an entry with a bare key, so std::lower_bound can search without building an entry or a
// std::string.
bool KeyLess(const Dict::value_type& e, std::string_view key) { return std::string_view(e.first) < key; }

bool SameKey(const Dict::value_type& a, const Dict::value_type& b) { return a.first == b.first; }

bool EntryLess(const Dict::value_type& a, const Dict::value_type& b) { return a.first < b.first; }

}  // namespace

Dict::Dict(std::initializer_list<value_type> entries) : entries_(entries) {
  // Of equal keys the first is kept here, unlike in FromEntries: the stable sort leaves duplicates
  // in the order given and std::unique keeps the front of a run. {a, 1}, {a, 2} ends as a = 1.
  std::stable_sort(entries_.begin(), entries_.end(), EntryLess);
  entries_.erase(std::unique(entries_.begin(), entries_.end(), SameKey), entries_.end());
}

Dict Dict::FromEntries(Entries entries) {
  Dict d;
  d.entries_ = std::move(entries);
  Entries& e = d.entries_;
  // Sorted with distinct keys, as readers mostly find them: nothing to do.
  bool sorted = true;
  // The strict comparison also catches equal neighbours, so duplicates go to the slower path.
  for (std::size_t i = 1; i < e.size() && sorted; ++i) sorted = e[i - 1].first < e[i].first;
  if (sorted) return d;
  // Of equal keys the last is kept: sort stably, then keep each run's end.
  std::stable_sort(e.begin(), e.end(), EntryLess);
  // kept is the next slot to fill and does not pass i, so entries not yet looked at are intact.
  // From a=1, a=2, b=3 the first is skipped, a=2 moves to slot 0, b=3 to slot 1, and the tail from
  // 2 is erased.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (i + 1 < e.size() && e[i + 1].first == e[i].first) continue;
    if (kept != i) e[kept] = std::move(e[i]);
    ++kept;
  }
  e.erase(e.begin() + static_cast<std::ptrdiff_t>(kept), e.end());
  return d;
}

Dict::iterator Dict::lower_bound(std::string_view key) {
  return std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess);
}

Dict::const_iterator Dict::lower_bound(std::string_view key) const {
  return std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess);
}

Dict::iterator Dict::find(std::string_view key) {
  // lower_bound gives the first key not less than the one sought, which may be a larger one or the
  // end, hence both tests.
  auto it = lower_bound(key);
  return it != end() && it->first == key ? it : end();
}

Dict::const_iterator Dict::find(std::string_view key) const {
  auto it = lower_bound(key);
  return it != end() && it->first == key ? it : end();
}

Value& Dict::at(std::string_view key) {
  auto it = find(key);
  if (it == end()) throw std::out_of_range("plist::Dict::at: no such key");
  return it->second;
}

const Value& Dict::at(std::string_view key) const {
  auto it = find(key);
  if (it == end()) throw std::out_of_range("plist::Dict::at: no such key");
  return it->second;
}

// Returns where key is or belongs, and whether it is there. Inserting at that position keeps the
// order. The shortcut tests for empty first because back() needs an entry.
std::pair<Dict::iterator, bool> Dict::Place(std::string_view key) {
  // Keys that come in order are appended.
  if (entries_.empty() || std::string_view(entries_.back().first) < key) return {entries_.end(), false};
  auto it = lower_bound(key);
  return {it, it != entries_.end() && it->first == key};
}

std::pair<Dict::iterator, bool> Dict::emplace(std::string key, Value value) {
  // Place has to run before key is moved from, as it reads the string through a view. An existing
  // value is left alone and the new one is not stored.
  auto [at, found] = Place(key);
  if (found) return {at, false};
  return {entries_.emplace(at, std::move(key), std::move(value)), true};
}

std::pair<Dict::iterator, bool> Dict::try_emplace(std::string key) {
  auto [at, found] = Place(key);
  if (found) return {at, false};
  return {entries_.emplace(at, std::move(key), Value()), true};
}

// The position hint is ignored; Place finds the slot itself.
Dict::iterator Dict::try_emplace(const_iterator, std::string key) { return try_emplace(std::move(key)).first; }

std::pair<Dict::iterator, bool> Dict::insert_or_assign(std::string key, Value value) {
  auto [at, found] = Place(key);
  if (found) {
    at->second = std::move(value);
    return {at, false};
  }
  return {entries_.emplace(at, std::move(key), std::move(value)), true};
}

Dict::size_type Dict::erase(std::string_view key) {
  auto it = find(key);
  if (it == end()) return 0;
  entries_.erase(it);
  return 1;
}

std::string ShortestReal(double v) { return Shortest(v); }
std::string ShortestReal(float v) { return Shortest(v); }

std::string KindName(const Value& v) {
  switch (v.kind()) {
    case Kind::kAbsent:
      return "<nil>";
    case Kind::kText:
      return "string";
    case Kind::kUInt64:
      return "uint64";
    case Kind::kInt64:
      return "int64";
    case Kind::kInt32:
      return "int32";
    case Kind::kReal64:
      return "float64";
    case Kind::kReal32:
      return "float32";
    case Kind::kBool:
      return "bool";
    case Kind::kDate:
      return "date";
    case Kind::kData:
      return "data";
    case Kind::kArray:
      return "array";
    case Kind::kDict:
      return "dictionary";
  }
  // Reached only if kind() returns a value outside the cases above. With no default label,
  // compilers can warn when a new Kind is not handled.
  return "?";
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t r;
    const std::size_t n = utf8::Decode(text, i, &r);
    char buf[16];
    // A real U+FFFD takes three bytes in UTF-8, so the replacement with length 1 marks a byte that
    // could not be decoded. The raw byte is shown, which keeps it apart from a U+FFFD in the text.
    if (r == utf8::kReplacement && n == 1) {
      out += "\\x";
      ascii::AppendHex(&out, static_cast<unsigned char>(text[i]));
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r < 0x20 || r == 0x7F) {
      out += "\\x";
      ascii::AppendHex(&out, static_cast<unsigned char>(r));
    } else if ((r >= 0x80 && r < 0xA0) || r == 0x2028 || r == 0x2029 || r == 0xFEFF) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
      out += buf;
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out + "\"";
}

std::string QuoteValue(const Value& v) {
  if (const auto* s = v.If<std::string>()) return Quote(*s);
  return Literal(v);
}

std::string Literal(const Value& v) {
  // std::visit needs a call operator for each type the variant can hold, so a new alternative must
  // be handled here and in Plain.
  struct Visitor {
    std::string operator()(Absent) const { return "<nil>"; }
    std::string operator()(const std::string& s) const { return Quote(s); }
    std::string operator()(std::uint64_t x) const { return "uint64(" + std::to_string(x) + ")"; }
    std::string operator()(std::int64_t x) const { return "int64(" + std::to_string(x) + ")"; }
    std::string operator()(std::int32_t x) const { return "int32(" + std::to_string(x) + ")"; }
    std::string operator()(double x) const { return "float64(" + Shortest(x) + ")"; }
    std::string operator()(float x) const { return "float32(" + Shortest(x) + ")"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const Date& d) const { return "date(" + Quote(FormatRFC3339(d)) + ")"; }
    std::string operator()(const Data& d) const { return "[]byte{" + HexBytes(d) + "}"; }
    std::string operator()(const Array& a) const {
      return "[]any{" + Join(a, ", ", [](const Value& e) { return Literal(e); }) + "}";
    }
    std::string operator()(const Dict& d) const {
      const auto member = [](const auto& entry) { return Quote(entry.first) + ":" + Literal(entry.second); };
      return "map[string]any{" + Join(d, ", ", member) + "}";
    }
  };
  return std::visit(Visitor{}, v.storage());
}

std::string Plain(const Value& v) {
  // Types are lost in this form: the text 1 and the integer 1 both print as 1.
  struct Visitor {
    std::string operator()(Absent) const { return "<nil>"; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::uint64_t x) const { return std::to_string(x); }
    std::string operator()(std::int64_t x) const { return std::to_string(x); }
    std::string operator()(std::int32_t x) const { return std::to_string(x); }
    std::string operator()(double x) const { return Shortest(x); }
    std::string operator()(float x) const { return Shortest(x); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const Date& d) const { return FormatDateText(d); }
    std::string operator()(const Data& d) const {
      std::string out = "[";
      for (std::size_t i = 0; i < d.size(); ++i) {
        if (i) out += ' ';
        // A byte is printed as a decimal number: 0x0F 0xA1 gives [15 161].
        out += std::to_string(d[i]);
      }
      out += ']';
      return out;
    }
    std::string operator()(const Array& a) const {
      std::string out = "[";
      out += Join(a, " ", [](const Value& e) { return Plain(e); });
      out += ']';
      return out;
    }
    std::string operator()(const Dict& d) const {
      // Keys and text go in unquoted, as in map[a:1 b:2], so a space or colon inside them looks
      // like a separator.
      return "map[" + Join(d, " ", [](const auto& entry) { return entry.first + ":" + Plain(entry.second); }) + "]";
    }
  };
  return std::visit(Visitor{}, v.storage());
}

}  // namespace kv::plist
