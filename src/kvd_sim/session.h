// Session: the frames of one connection. It reads the client's messages and
// hands each request to a Handler, and writes whole frames one at a time,
// whichever thread writes them: the reader answering a request, or an
// authentication conversation sending requests of the daemon's own.
//
// Frames of up to net::kMaxFrameBytes are read, and their values may take
// 512 MiB once decoded, except the requests of authentication (named
// "authenticator.*"), which anyone may send before the connection is known:
// their values may take 64 KiB (kAuthenticationValueBytes, counted as plist::Budget counts,
// each expansion of an object shared by reference included). One beyond
// that is refused (Handler::Refuse) without being decoded any further, so
// that a small frame that shares one long text many times costs nothing,
// and the connection goes on. Replies of the client in a binary body are
// passed over without decoding their contents. The frame and the values of
// a request of authentication, which may carry a password, are wiped once
// handled.
#ifndef KV_KVD_SIM_SESSION_H_
#define KV_KVD_SIM_SESSION_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "kvd_sim/handler.h"
#include "net/tls/tls_stream.h"
#include "plist/value.h"

namespace kv::kvdsim {

// What the values of one request of authentication may take once decoded.
inline constexpr std::uint64_t kAuthenticationValueBytes = 64 << 10;

// Whether the request is one of authentication, decoded within
// kAuthenticationValueBytes.
bool IsAuthentication(std::string_view request);

// The connection is borrowed and must outlive the session.
class Session {
 public:
  using LogLine = std::function<void(const std::string&)>;

  // `log` takes a line for standard error; `verbose` asks for the
  // connection's events as well as its failures.
  Session(net::TLSStream& conn, LogLine log, bool verbose);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Reads messages until the connection ends or the handler ends it;
  // replies to the daemon's own requests are passed over. Called once, on
  // the connection's thread; the handler is used on that thread only.
  void Run(Handler& handler);

  // The writers, safe from any thread; each returns false when the
  // connection has failed (or the contents cannot be encoded).
  // A request of the daemon's own, with the next of its IDs.
  bool Send(plist::Value contents) KV_EXCLUDES(write_mu_);
  // The reply to the request `id`, after `first`: frames written just before
  // it, under the same lock.
  bool Reply(std::int64_t id, plist::Value contents, const std::string& first = "") KV_EXCLUDES(write_mu_);
  // Bytes written as they are.
  bool Write(const std::string& bytes) KV_EXCLUDES(write_mu_);

  // The connection, for what a request asks of it (its peer, closing it).
  net::TLSStream& conn() { return conn_; }
  // Logs a line; the connection's events only when verbose.
  void Log(const std::string& line) const { log_(line); }
  bool verbose() const { return verbose_; }

 private:
  // Decodes one whole frame and hands it on; false when the connection is
  // to end.
  bool Dispatch(Handler& handler, std::string& frame);
  bool WriteLocked(const std::string& bytes) KV_REQUIRES(write_mu_);

  net::TLSStream& conn_;
  const LogLine log_;
  const bool verbose_;
  Mutex write_mu_;  // one frame at a time, from the reader or a conversation
  std::int64_t daemon_id_ KV_GUARDED_BY(write_mu_) = 0;
};

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_SESSION_H_
