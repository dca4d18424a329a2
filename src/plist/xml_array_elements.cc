#include "plist/xml_array_elements.h"

#include "plist/limits.h"
#include "plist/xml_characters.h"
#include "plist/xml_reader.h"

namespace kv::plist {
namespace {

constexpr std::size_t kNpos = std::string_view::npos;

// Element nesting beyond what the reader accepts (kMaxNesting containers
// inside <plist> and the list): such a list is left to DecodeXML, which
// tells.
constexpr std::size_t kMaxDepth = kMaxNesting + 8;

bool NameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// A cursor over the document that moves past XML's constructs, each
// delimited as XML delimits it; every step fails, leaving the position
// anywhere, on anything it does not know.
class Scan {
 public:
  explicit Scan(std::string_view s) : s_(s) {}

  std::size_t pos() const { return pos_; }
  bool At(std::string_view p) const { return s_.compare(pos_, p.size(), p) == 0; }

  // True when it moved past any whitespace.
  bool SkipSpace() {
    const std::size_t from = pos_;
    while (pos_ < s_.size() && IsXMLSpace(s_[pos_])) ++pos_;
    return pos_ != from;
  }

  // At "<!--", "<?" or "<![CDATA[": moves past the construct's end.
  bool Comment() { return Past(4, "-->"); }
  bool Instruction() { return Past(2, "?>"); }
  bool CData() { return Past(9, "]]>"); }

  // At "<!DOCTYPE": moves past its '>', quoted literals skipped; fails on an
  // internal subset or any other markup inside.
  bool Doctype() {
    for (std::size_t i = pos_ + 9; i < s_.size(); ++i) {
      const char c = s_[i];
      if (c == '"' || c == '\'') {
        i = s_.find(c, i + 1);
        if (i == kNpos) return false;
      } else if (c == '[' || c == '<') {
        return false;
      } else if (c == '>') {
        pos_ = i + 1;
        return true;
      }
    }
    return false;
  }

  // At '<' and a name's first character: moves past the start tag, with its
  // name and whether it is an empty-element tag (<x/>).
  bool StartTag(std::string_view* name, bool* empty) {
    ++pos_;
    if (!Name(name)) return false;
    for (;;) {
      const bool space = SkipSpace();
      if (At(">")) {
        ++pos_;
        *empty = false;
        return true;
      }
      if (At("/>")) {
        pos_ += 2;
        *empty = true;
        return true;
      }
      // An attribute, after whitespace: name = "value" or 'value'.
      std::string_view attribute;
      if (!space || !Name(&attribute)) return false;
      SkipSpace();
      if (!At("=")) return false;
      ++pos_;
      SkipSpace();
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return false;
      const std::size_t close = s_.find(s_[pos_], pos_ + 1);
      if (close == kNpos) return false;
      const std::string_view value = s_.substr(pos_ + 1, close - pos_ - 1);
      if (value.find('<') != kNpos || !References(value)) return false;
      pos_ = close + 1;
    }
  }

  // At "</": moves past the end tag, with its name.
  bool EndTag(std::string_view* name) {
    pos_ += 2;
    if (!Name(name)) return false;
    SkipSpace();
    if (!At(">")) return false;
    ++pos_;
    return true;
  }

  // At '<': moves past the element that starts there, its content and end
  // tag included; *end is then just past its last '>'.
  bool Element() {
    std::vector<std::string_view> open;  // the names of the elements not yet closed
    for (;;) {
      // At the '<' of a start tag.
      std::string_view name;
      bool empty = false;
      if (!StartTag(&name, &empty)) return false;
      if (!empty) {
        if (open.size() == kMaxDepth) return false;
        open.push_back(name);
      }
      if (open.empty()) return true;
      // The content up to the next start tag, or to the end of the element.
      for (;;) {
        const std::size_t text = pos_;
        pos_ = s_.find('<', pos_);
        if (pos_ == kNpos || !References(s_.substr(text, pos_ - text))) return false;
        if (At("</")) {
          if (!EndTag(&name) || name != open.back()) return false;
          open.pop_back();
          if (open.empty()) return true;
        } else if (At("<!--")) {
          if (!Comment()) return false;
        } else if (At("<![CDATA[")) {
          if (!CData()) return false;
        } else if (At("<?")) {
          if (!Instruction()) return false;
        } else if (pos_ + 1 < s_.size() && NameStart(s_[pos_ + 1])) {
          break;
        } else {
          return false;
        }
      }
    }
  }

  // At '<': true when a start tag of the element named so begins here.
  bool AtStartTag(std::string_view name) const {
    if (pos_ >= s_.size() || s_[pos_] != '<' || s_.compare(pos_ + 1, name.size(), name) != 0) return false;
    const std::size_t after = pos_ + 1 + name.size();
    return after < s_.size() && (IsXMLSpace(s_[after]) || s_[after] == '>' || s_[after] == '/');
  }

 private:
  // True when the references in a text or an attribute value are all ones
  // DecodeXML takes (FindBadXMLReference).
  static bool References(std::string_view text) {
    const std::size_t amp = text.find('&');
    std::size_t at = 0;
    std::string what;
    return amp == kNpos || !FindBadXMLReference(text.substr(amp), &at, &what);
  }

  bool Name(std::string_view* name) {
    const std::size_t from = pos_;
    if (pos_ >= s_.size() || !NameStart(s_[pos_])) return false;
    while (pos_ < s_.size() && NameChar(s_[pos_])) ++pos_;
    *name = s_.substr(from, pos_ - from);
    return true;
  }

  bool Past(std::size_t open, std::string_view close) {
    const std::size_t end = s_.find(close, pos_ + open);
    if (end == kNpos) return false;
    pos_ = end + close.size();
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// Moves past whitespace, comments and processing instructions, and, when
// allowed, DOCTYPEs; false on a construct that cannot be skipped.
bool SkipMisc(Scan& scan, bool doctype) {
  for (;;) {
    scan.SkipSpace();
    if (scan.At("<!--")) {
      if (!scan.Comment()) return false;
    } else if (scan.At("<?")) {
      if (!scan.Instruction()) return false;
    } else if (doctype && scan.At("<!DOCTYPE")) {
      if (!scan.Doctype()) return false;
    } else {
      return true;
    }
  }
}

}  // namespace

std::string XMLArrayLayout::Skeleton(std::string_view document) const {
  std::string s;
  s.reserve(document.size() - (content_end - content_begin));
  s.append(document.substr(0, content_begin));
  s.append(document.substr(content_end));
  return s;
}

std::optional<XMLArrayLayout> ScanXMLArray(std::string_view document) {
  Scan scan(document);
  // As the decoder tells an XML document (decode.h).
  scan.SkipSpace();
  if (!scan.At("<?xml") && !scan.At("<!DOCTYPE") && !scan.At("<!--") && !scan.At("<plist")) return std::nullopt;
  if (!SkipMisc(scan, true)) return std::nullopt;
  std::string_view name;
  bool empty = false;
  if (scan.AtStartTag("plist")) {
    if (!scan.StartTag(&name, &empty) || empty || !SkipMisc(scan, false)) return std::nullopt;
  }
  if (!scan.AtStartTag("array") || !scan.StartTag(&name, &empty)) return std::nullopt;
  XMLArrayLayout layout;
  layout.content_begin = layout.content_end = scan.pos();
  if (empty) return layout;
  for (;;) {
    scan.SkipSpace();
    if (scan.At("</")) break;
    const std::size_t begin = scan.pos();
    if (!scan.At("<") || scan.At("<!") || scan.At("<?") || !scan.Element()) return std::nullopt;
    layout.elements.emplace_back(begin, scan.pos() - begin);
  }
  layout.content_end = scan.pos();
  return layout;
}

std::optional<XMLArrayElements> XMLArrayElements::Open(std::string_view document, const DecodeLimits& limits) {
  if (!PlainUTF8XML(document) || document.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  std::optional<XMLArrayLayout> layout = ScanXMLArray(document);
  if (!layout) return std::nullopt;
  // What DecodeXML refuses before parsing, it refuses here: a NUL anywhere,
  // and a bad reference in the elements (the scan checks their texts and
  // attribute values) or around them (DecodeXML of the skeleton checks
  // those). The scan delimits the elements' comments, CDATA sections and
  // processing instructions, which hold no references, as
  // FindBadXMLReference does, and allows no '<' in attribute values, so that
  // the two checks together cover what one over the whole document covers.
  if (std::size_t at = 0; FindXMLNul(document, &at)) return std::nullopt;
  // Everything around the elements the parser and the reader check as they
  // check the whole document.
  Result<Value> outline = DecodeXML(layout->Skeleton(document), limits);
  if (!outline) return std::nullopt;
  const Array* array = outline->If<Array>();
  if (array == nullptr || !array->empty()) return std::nullopt;
  return XMLArrayElements(document, std::move(*layout), limits);
}

Budget XMLArrayElements::NewBudget() const {
  Budget budget(limits_.max_value_bytes);
  (void)budget.Spend(Budget::kValueCost);  // the array's own, which Open's reading spent too
  return budget;
}

Result<Value> XMLArrayElements::Element(std::size_t i, Budget* budget) const {
  const auto& [offset, size] = layout_.elements[i];
  return DecodeXMLElement(document_.substr(offset, size), 1, limits_, budget);
}

}  // namespace kv::plist
