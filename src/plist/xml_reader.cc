#include "plist/xml_reader.h"

#include <pugixml.hpp>

#include <cstring>
#include <string>

#include "plist/base64.h"
#include "plist/xml_characters.h"
#include "plist/xml_scalars.h"
#include "plist/limits.h"

namespace kv::plist {
namespace {


// Whitespace-only text is kept only where it is an element's whole content
// (<string> </string>); the first run of text of an element is stored in the
// element itself instead of a child node, which halves the tree for a
// property list. Text around a CDATA section that consists of whitespace
// alone is dropped.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                                   pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata;

std::string Clip(std::string_view s) {
  constexpr std::size_t kMax = 40;
  return s.size() <= kMax ? std::string(s) : std::string(s.substr(0, kMax)) + "...";
}

class Reader {
 public:
  // Spends from its own budget, or from *shared when given.
  explicit Reader(const DecodeLimits& limits, Budget* shared = nullptr)
      : limit_(limits.max_value_bytes), own_(limits.max_value_bytes), budget_(shared != nullptr ? shared : &own_) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  const std::string& error() const { return error_; }

  // The element as a value at the given nesting depth.
  bool ReadElement(pugi::xml_node node, int depth, Value* out) { return Read(node, depth, out); }

  bool ReadRoot(pugi::xml_document& doc, Value* out) {
    pugi::xml_node root;
    for (pugi::xml_node n : doc.children()) {
      if (n.type() != pugi::node_element) continue;
      if (root) return Failed("more than one root element");
      root = n;
    }
    if (!root) return Failed("no root element");
    if (std::strcmp(root.name(), "plist") != 0) return Read(root, 0, out);
    pugi::xml_node value;
    for (pugi::xml_node n : root.children()) {
      if (n.type() != pugi::node_element) continue;
      if (value) return Failed("<plist> holds more than one value");
      value = n;
    }
    if (!value) return Failed("<plist> holds no value");
    return Read(value, 0, out);
  }

 private:
  bool Failed(std::string message) {
    error_ = "plist: " + std::move(message);
    return false;
  }

  // The character data of an element that may hold only text. *out views
  // the document, or *scratch when the text comes in several pieces (CDATA
  // sections).
  bool Text(pugi::xml_node node, std::string* scratch, std::string_view* out) {
    pugi::xml_node child = node.first_child();
    if (!child) {
      *out = node.value();
    } else {
      scratch->assign(node.value());
      for (; child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
          return Failed("unexpected element <" + std::string(child.name()) + "> in <" + node.name() + ">");
        }
        scratch->append(child.value());
      }
      *out = *scratch;
    }
    if (!ValidXMLText(*out)) {
      return Failed(std::string("invalid UTF-8 or a character XML does not allow in <") + node.name() + ">");
    }
    return true;
  }

  // Removes a child of a container once it has been read and returns the
  // next one. The parser's allocator gives back each page of nodes when the
  // last node on it goes, so the document shrinks while the value grows.
  static pugi::xml_node Release(pugi::xml_node parent, pugi::xml_node child) {
    const pugi::xml_node next = child.next_sibling();
    parent.remove_child(child);
    return next;
  }

  bool Spend(std::uint64_t cost) { return budget_->Spend(cost) || Failed(Budget::Exceeded(limit_)); }

  bool Read(pugi::xml_node node, int depth, Value* out) {
    if (!Spend(Budget::kValueCost)) return false;
    const char* name = node.name();
    switch (name[0]) {
      case 'a':
        if (std::strcmp(name, "array") == 0) return ReadArray(node, depth, out);
        break;
      case 'd':
        if (std::strcmp(name, "dict") == 0) return ReadDict(node, depth, out);
        if (std::strcmp(name, "date") == 0) return ReadDate(node, out);
        if (std::strcmp(name, "data") == 0) return ReadData(node, out);
        break;
      case 's':
        if (std::strcmp(name, "string") == 0) {
          std::string s;
          std::string_view text;
          if (!Text(node, &s, &text)) return false;
          if (!Spend(text.size())) return false;
          if (text.data() != s.data()) s.assign(text);
          *out = Value::Text(std::move(s));
          return true;
        }
        break;
      case 'i':
        if (std::strcmp(name, "integer") == 0) return ReadInteger(node, out);
        break;
      case 'r':
        if (std::strcmp(name, "real") == 0) return ReadReal(node, out);
        break;
      case 't':
        if (std::strcmp(name, "true") == 0) {
          *out = Value::Bool(true);
          return true;
        }
        break;
      case 'f':
        if (std::strcmp(name, "false") == 0) {
          *out = Value::Bool(false);
          return true;
        }
        break;
      case 'k':
        if (std::strcmp(name, "key") == 0) return Failed("<key> outside a dictionary");
        break;
      default:
        break;
    }
    return Failed("unknown element <" + Clip(name) + ">");
  }

  bool ReadArray(pugi::xml_node node, int depth, Value* out) {
    if (TooDeep(depth + 1)) return Failed(NestingTooDeep());
    Array array;
    for (pugi::xml_node n = node.first_child(); n; n = Release(node, n)) {
      if (n.type() != pugi::node_element) continue;
      if (!Read(n, depth + 1, &array.emplace_back())) return false;
    }
    *out = Value::FromArray(std::move(array));
    return true;
  }

  bool ReadDict(pugi::xml_node node, int depth, Value* out) {
    if (TooDeep(depth + 1)) return Failed(NestingTooDeep());
    Dict::Entries entries;
    std::size_t elements = 0;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) elements += c.type() == pugi::node_element;
    entries.reserve(elements / 2);
    std::string scratch;
    pugi::xml_node n = node.first_child();
    const auto next_element = [&n, node] {
      while (n && n.type() != pugi::node_element) n = Release(node, n);
    };
    for (next_element(); n; next_element()) {
      if (std::strcmp(n.name(), "key") != 0) {
        return Failed("<" + Clip(n.name()) + "> where a dictionary expects <key>");
      }
      std::string_view text;
      if (!Text(n, &scratch, &text)) return false;
      if (!Spend(Budget::kEntryCost + text.size())) return false;
      std::string key(text);
      n = Release(node, n);
      next_element();
      if (!n || std::strcmp(n.name(), "key") == 0) return Failed("dictionary key " + Quote(Clip(key)) + " has no value");
      entries.emplace_back(std::move(key), Value());
      if (!Read(n, depth + 1, &entries.back().second)) return false;
      n = Release(node, n);
    }
    // A repeated key: the later value replaces the earlier one.
    *out = Value::FromDict(Dict::FromEntries(std::move(entries)));
    return true;
  }

  bool ReadInteger(pugi::xml_node node, Value* out) {
    std::string scratch;
    std::string_view text;
    if (!Text(node, &scratch, &text)) return false;
    switch (ParseXMLInteger(text, out)) {
      case XMLIntegerText::kValid:
        return true;
      case XMLIntegerText::kOutOfRange:
        return Failed("integer " + Quote(Clip(text)) + " out of range");
      case XMLIntegerText::kInvalid:
        break;
    }
    return Failed("invalid integer " + Quote(Clip(text)));
  }

  bool ReadReal(pugi::xml_node node, Value* out) {
    std::string scratch;
    std::string_view text;
    if (!Text(node, &scratch, &text)) return false;
    double v = 0;
    if (!ParseXMLReal(text, &v)) return Failed("invalid real " + Quote(Clip(text)));
    *out = Value::Real64(v);
    return true;
  }

  bool ReadDate(pugi::xml_node node, Value* out) {
    std::string scratch;
    std::string_view text;
    if (!Text(node, &scratch, &text)) return false;
    Date d;
    if (!ParseXMLDate(text, &d)) return Failed("invalid date " + Quote(Clip(text)));
    *out = Value::FromDate(std::move(d));
    return true;
  }

  bool ReadData(pugi::xml_node node, Value* out) {
    std::string scratch;
    std::string_view text;
    if (!Text(node, &scratch, &text)) return false;
    auto data = DecodeBase64(text);
    if (!data) return Failed("invalid <data>: " + data.error().message());
    *out = Value::FromData(std::move(*data));
    return true;
  }

  std::uint64_t limit_;
  Budget own_;
  Budget* budget_;
  std::string error_;
};

// Parses the text with `load` (a member of pugi::xml_document taking the
// buffer, its size and the options) and reads the value.
template <typename Load>
[[nodiscard]] Result<Value> Parse(std::string_view text, const DecodeLimits& limits, Load load) {
  std::string what;
  if (std::size_t at = 0; FindXMLNul(text, &at)) {
    return Fail("plist: invalid XML: the character NUL at offset " + std::to_string(at));
  }
  if (std::size_t at = 0; FindBadXMLReference(text, &at, &what)) {
    return Fail("plist: invalid XML: " + what + " at offset " + std::to_string(at));
  }
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = load(doc);
  if (!parsed) {
    return Fail("plist: invalid XML: " + std::string(parsed.description()) + " at offset " +
                std::to_string(parsed.offset));
  }
  Reader reader(limits);
  Value value;
  if (!reader.ReadRoot(doc, &value)) return Fail(reader.error());
  return value;
}

}  // namespace

Result<Value> DecodeXMLElement(std::string_view element, int depth, const DecodeLimits& limits, Budget* budget) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(element.data(), element.size(), kParseOptions, pugi::encoding_utf8);
  if (!parsed) {
    return Fail("plist: invalid XML: " + std::string(parsed.description()) + " at offset " +
                std::to_string(parsed.offset));
  }
  // One element and nothing else the parser keeps: no text beside it.
  const pugi::xml_node node = doc.first_child();
  if (!node || node.type() != pugi::node_element || node.next_sibling()) {
    return Fail("plist: not one element");
  }
  Reader reader(limits, budget);
  Value value;
  if (!reader.ReadElement(node, depth, &value)) return Fail(reader.error());
  return value;
}

Result<Value> DecodeXML(std::string_view text, const DecodeLimits& limits) {
  return Parse(text, limits, [text](pugi::xml_document& doc) {
    return doc.load_buffer(text.data(), text.size(), kParseOptions);
  });
}

Result<Value> DecodeXMLInPlace(std::string* text) {
  // Documents in other encodings are converted into a new buffer anyway.
  if (!PlainUTF8XML(*text)) return DecodeXML(*text);
  const std::size_t size = text->size();
  return Parse(*text, {}, [text, size](pugi::xml_document& doc) {
    // The parser reads its copy of a document with a NUL after the last
    // byte; so it does here, and sees the very same bytes (error offsets
    // included).
    text->push_back('\0');
    return doc.load_buffer_inplace(text->data(), size + 1, kParseOptions);
  });
}

}  // namespace kv::plist
