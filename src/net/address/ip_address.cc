/*
 * Converts addresses between numeric text and bytes in network order, and classifies them by those
 * bytes. The v6 flag selects the family throughout. An IPv4 address leaves its last 12 bytes zero,
 * so comparing whole arrays still works.
 */
#include "net/address/ip_address.h"

#include <arpa/inet.h>

#include <algorithm>

namespace kv::net {

IPAddress IPAddress::V4(const std::uint8_t (&b)[4]) {
  IPAddress a;
  std::copy(b, b + 4, a.bytes.begin());
  return a;
}

IPAddress IPAddress::V6(const std::uint8_t (&b)[16]) {
  IPAddress a;
  a.v6 = true;
  std::copy(b, b + 16, a.bytes.begin());
  return a;
}

Result<IPAddress> IPAddress::Parse(std::string_view text) {
  // inet_pton needs a zero-terminated string, which a string_view does not promise.
  const std::string s(text);
  std::uint8_t b4[4];
  if (::inet_pton(AF_INET, s.c_str(), b4) == 1) return V4(b4);
  std::uint8_t b16[16];
  if (::inet_pton(AF_INET6, s.c_str(), b16) == 1) return V6(b16);
  return Fail("not an IP address: " + s);
}

bool IPAddress::IsLoopback() const {
  if (!v6) return bytes[0] == 127;
  static constexpr std::array<std::uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return bytes == kLoopback;
}

bool IPAddress::IsLinkLocalUnicast() const {
  if (!v6) return bytes[0] == 169 && bytes[1] == 254;
  // The prefix is 10 bits, so the mask keeps the top two of the second byte: febf:: matches,
  // fec0:: does not.
  return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

std::string IPAddress::String() const {
  char text[INET6_ADDRSTRLEN] = "";
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
  return text;
}

std::string TCPAddr::String() const {
  const std::string host = ip.v6 ? "[" + ip.String() + "]" : ip.String();
  return host + ":" + std::to_string(port);
}

}  // namespace kv::net
