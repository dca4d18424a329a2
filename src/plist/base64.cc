/*
 * Converts between bytes and Base64 text. Both directions work on groups of three bytes and four
 * characters: encoding indexes the alphabet with 6-bit pieces, decoding looks characters up in a
 * reverse table that also classes whitespace, padding and illegal characters.
 */
#include "plist/base64.h"

#include <array>
#include <cstdint>

namespace kv::plist {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for alphabet characters, kSpace for skipped whitespace, kPad for "=",
// kBad for everything else.
constexpr std::uint8_t kSpace = 0xFD, kPad = 0xFE, kBad = 0xFF;

constexpr std::array<std::uint8_t, 256> MakeTable() {
  std::array<std::uint8_t, 256> t{};
  // Starts from kBad so that bytes not assigned below are refused.
  for (auto& e : t) e = kBad;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  for (unsigned char c : {' ', '\t', '\n', '\r', '\f', '\v'}) t[c] = kSpace;
  t['='] = kPad;
  return t;
}
constexpr auto kTable = MakeTable();

}  // namespace

void AppendBase64(std::string* out, const Data& data) {
  const std::size_t n = data.size();
  const std::size_t start = out->size();
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. The size is exact, so
  // the writes through p stay inside the string.
  out->resize(start + (n + 2) / 3 * 4);
  char* p = out->data() + start;
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = kAlphabet[v & 63];
  }
  if (n - i == 1) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16;
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = '=';
    *p++ = '=';
  } else if (n - i == 2) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = '=';
  }
}

Result<Data> DecodeBase64(std::string_view text) {
  Data out;
  // Room enough for a last group without padding: 7 characters reserve 6 bytes and decode to 5.
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t acc = 0;
  int have = 0;  // characters in the current group
  int pads = 0;
  for (const char ch : text) {
    const std::uint8_t c = kTable[static_cast<unsigned char>(ch)];
    if (c == kSpace) continue;
    if (c == kBad) return Fail("illegal base64 character");
    if (c == kPad) {
      // Padding may follow two or three characters and fill the group to four: "Zg==" passes, the
      // third "=" of "Zg===" meets 2 + 2 and fails.
      if (have < 2 || have + pads >= 4) return Fail("misplaced base64 padding");
      ++pads;
      continue;
    }
    if (pads > 0) return Fail("base64 text after padding");
    acc = (acc << 6) | c;
    if (++have == 4) {
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      out.push_back(static_cast<std::uint8_t>(acc >> 8));
      out.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
      have = 0;
    }
  }
  if (pads > 0 && have + pads != 4) return Fail("incomplete base64 padding");
  if (have == 1) return Fail("truncated base64 text");
  if (have == 2) {
    // Two characters carry 12 bits, of which the low 4 are dropped unchecked: "Zg" is 25 * 64 + 32
    // = 1632, and 1632 >> 4 is 102, "f".
    out.push_back(static_cast<std::uint8_t>(acc >> 4));
  } else if (have == 3) {
    out.push_back(static_cast<std::uint8_t>(acc >> 10));
    out.push_back(static_cast<std::uint8_t>(acc >> 2));
  }
  return out;
}

}  // namespace kv::plist
