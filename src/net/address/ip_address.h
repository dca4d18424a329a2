// IP addresses and TCP endpoints as values: parsed from and printed as
// their numeric text, with the predicates that tell which ones are worth
// dialling.
//
// Plain values: every function is safe from any thread; nothing is
// borrowed.
#ifndef KV_NET_ADDRESS_IP_ADDRESS_H_
#define KV_NET_ADDRESS_IP_ADDRESS_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kv::net {

// An IPv4 or IPv6 address; an IPv4 address keeps its 4 bytes first.
struct IPAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  static IPAddress V4(const std::uint8_t (&b)[4]);
  static IPAddress V6(const std::uint8_t (&b)[16]);
  // Parses a numeric address ("192.0.2.2", "2001:db8::1").
  [[nodiscard]] static Result<IPAddress> Parse(std::string_view text);

  bool IsLoopback() const;          // 127.0.0.0/8, ::1
  bool IsLinkLocalUnicast() const;  // 169.254.0.0/16, fe80::/10
  std::string String() const;       // "192.0.2.2", "2001:db8:1::2"

  friend bool operator==(const IPAddress&, const IPAddress&) = default;
};

// An IP address and a TCP port; no IPv6 zone.
struct TCPAddr {
  IPAddress ip;
  std::uint16_t port = 0;

  // The address to dial: "192.0.2.2:7000", "[2001:db8:1::2]:7000".
  std::string String() const;

  friend bool operator==(const TCPAddr&, const TCPAddr&) = default;
};

}  // namespace kv::net

#endif  // KV_NET_ADDRESS_IP_ADDRESS_H_
