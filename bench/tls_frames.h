// What the exchange benchmark's bare TLS endpoints (reply_server,
// tls_pingpong) share: stopping with OpenSSL's errors, and reading whole
// frames with blocking SSL_read calls.
#ifndef KV_BENCH_TLS_FRAMES_H_
#define KV_BENCH_TLS_FRAMES_H_

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/wire/message.h"

namespace kv::bench {

[[noreturn]] inline void Die(const char* program, const char* what) {
  std::fprintf(stderr, "%s: %s\n", program, what);
  ERR_print_errors_fp(stderr);
  std::exit(1);
}

inline bool ReadFull(SSL* ssl, char* p, std::size_t n) {
  while (n > 0) {
    const int got = SSL_read(ssl, p, static_cast<int>(n));
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Reads one frame, header and body, into frame; false at the end of the
// stream, on a read error or on a length outside 17 bytes to 1 MiB.
inline bool ReadFrame(SSL* ssl, std::string& frame) {
  frame.resize(net::headerLength);
  if (!ReadFull(ssl, frame.data(), frame.size())) return false;
  const auto total = net::MessageSize(frame);
  if (!total || *total < static_cast<std::int32_t>(net::headerLength) || *total > (1 << 20)) return false;
  frame.resize(static_cast<std::size_t>(*total));
  return ReadFull(ssl, frame.data() + net::headerLength, frame.size() - net::headerLength);
}

}  // namespace kv::bench

#endif  // KV_BENCH_TLS_FRAMES_H_
