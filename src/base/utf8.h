// UTF-8 decoding helpers shared by the codecs and the notations.
#ifndef KV_BASE_UTF8_H_
#define KV_BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point starting at text[pos]. Returns its length in bytes
// (1..4) and stores it in *rune; for a byte that does not start a valid,
// shortest-form sequence of a Unicode scalar value it returns 1 and stores
// kReplacement. pos must be inside the text.
std::size_t Decode(std::string_view text, std::size_t pos, char32_t* rune);

// True when the whole text is valid UTF-8.
bool Valid(std::string_view text);

// Appends the UTF-8 form of a scalar value (surrogates and values beyond
// U+10FFFF become U+FFFD).
void Append(std::string* out, char32_t rune);

}  // namespace kv::utf8

#endif  // KV_BASE_UTF8_H_
