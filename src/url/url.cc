/*
 * Parses a URL with uriparser and answers questions from the resulting record. Parse loads the
 * library, copies the text to the heap and parses that copy, and the accessors read ranges
 * pointing into it. Recomposed falls back to the original text on failure. The accessors do not
 * percent-decode; callers use PercentDecode for that.
 */
#include "url/url.h"

#include <uriparser/Uri.h>

#include <cstring>

#include "base/ascii.h"
#include "url/uriparser_library.h"

namespace kv::url {
namespace {

std::string_view Range(const UriTextRangeA& r) {
  if (r.first == nullptr || r.afterLast == nullptr) return {};
  return std::string_view(r.first, static_cast<std::size_t>(r.afterLast - r.first));
}

}  // namespace

// The parser's record points into text, so both live together on the heap
// and stay put when the URL moves.
struct URL::Parsed {
  std::string text;
  UriUriA uri{};
  bool parsed = false;
  ~Parsed() {
    if (parsed) uriFreeUriMembersA(&uri);
  }
};

// These members are defined here because destroying the unique_ptr needs the complete Parsed. A
// moved-from URL holds null, so its accessors must not be called.
URL::URL(std::unique_ptr<Parsed> parsed) : parsed_(std::move(parsed)) {}
URL::URL(URL&&) noexcept = default;
URL& URL::operator=(URL&&) noexcept = default;
URL::~URL() = default;

std::expected<URL, ParseError> URL::Parse(std::string_view text) {
  if (auto loaded = uriparser::Load("parsing URLs"); !loaded) {
    ParseError e;
    e.unavailable = loaded.error().message();
    return std::unexpected(std::move(e));
  }
  auto p = std::make_unique<Parsed>();
  p->text = std::string(text);
  // Parsing follows the copy because a short std::string keeps its characters inside the object;
  // text must not change afterwards.
  const char* first = p->text.data();
  const char* error_at = nullptr;
  const int rc = uriParseSingleUriExA(&p->uri, first, first + p->text.size(), &error_at);
  if (rc != URI_SUCCESS) {
    ParseError e;
    e.syntax = rc == URI_ERROR_SYNTAX;
    e.code = rc;
    if (error_at != nullptr) e.offset = static_cast<std::size_t>(error_at - first);
    return std::unexpected(e);
  }
  // Set only after success, so the destructor never frees a record from a failed parse.
  p->parsed = true;
  return URL(std::move(p));
}

const std::string& URL::text() const { return parsed_->text; }

std::string URL::Scheme() const {
  return ascii::ToLower(Range(parsed_->uri.scheme));
}

std::string URL::RawPath() const {
  const UriUriA& uri = parsed_->uri;
  // uriparser leaves absolutePath false when there is a host, hence the second test. Segments a
  // and b then give "/a/b", and no segments give empty text.
  const bool rooted = uri.absolutePath || uri.hostText.first != nullptr;
  if (!rooted) return "";
  std::string path;
  for (const UriPathSegmentA* seg = uri.pathHead; seg != nullptr; seg = seg->next) {
    path += '/';
    path += Range(seg->text);
  }
  if (path.empty() && uri.absolutePath) return "/";
  return path;
}

std::string URL::Recomposed() const {
  int chars = 0;
  if (uriToStringCharsRequiredA(&parsed_->uri, &chars) != URI_SUCCESS) return parsed_->text;
  // The count excludes the terminating zero but uriToStringA's limit includes it, hence + 1 in
  // both calls.
  std::string out(static_cast<std::size_t>(chars) + 1, '\0');
  if (uriToStringA(out.data(), &parsed_->uri, chars + 1, nullptr) != URI_SUCCESS) return parsed_->text;
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // In "%2F", 0 + 2 < 3 holds and the byte is 2 * 16 + 15 = 47, a "/"; "%2" is copied unchanged.
    // Output is not rescanned, so "%252F" becomes "%2F".
    if (s[i] == '%' && i + 2 < s.size() && ascii::HexValue(s[i + 1]) >= 0 && ascii::HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(ascii::HexValue(s[i + 1]) * 16 + ascii::HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace kv::url
