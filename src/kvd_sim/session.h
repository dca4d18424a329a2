// Session: the frames of one connection. It reads the client's messages and
// hands each request to a Handler, and writes whole frames one at a time,
// whichever thread writes them: the reader answering a request, or an
// authentication conversation sending requests of the daemon's own.
//
// Frames of up to net::kMaxFrameBytes are read. Their values are decoded
// within a bound (counted as plist::Budget counts, each expansion of an
// object shared by reference included) reserved from the daemon's
// DecodeBudget, which all connections share:
//   - a request of authentication (named "authenticator.*"), which anyone
//     may send: kAuthenticationValueBytes;
//   - any other request before the connection has authenticated:
//     UnauthenticatedValueBytes of its frame;
//   - after: kAuthenticatedValueBytes.
// A request whose values cannot be decoded within its bound, or within what
// is left of the budget, is refused (Handler::Refuse) without being decoded
// any further, and the connection goes on; a frame whose ID and request name
// cannot be read without decoding beyond the bound ends the connection.
// A connection that the idle limit watches (Handler::idle_watch) is closed
// once SessionLimits::idle has passed since its opening or its last frame,
// as the handler says; one whose client takes more than
// SessionLimits::write to take a frame (it stopped reading) is closed too.
// Replies of the client in a binary body are passed over without decoding
// their contents. The frame and the values of a request of authentication,
// which may carry a password, are wiped once handled.
#ifndef KV_KVD_SIM_SESSION_H_
#define KV_KVD_SIM_SESSION_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/mutex.h"
#include "kvd_sim/decode_budget.h"
#include "kvd_sim/handler.h"
#include "net/tls/tls_stream.h"
#include "plist/value.h"

namespace kv::kvdsim {

// What the values of one request of authentication (protection.h) may take
// once decoded.
inline constexpr std::uint64_t kAuthenticationValueBytes = 64 << 10;
// What those of any request may take once the connection has authenticated.
inline constexpr std::uint64_t kAuthenticatedValueBytes = std::uint64_t{512} << 20;

// What the values of a request in a frame of `frame_bytes` may take before
// the connection has authenticated: 16 times the frame plus 64 KiB, and no
// more than 4 MiB beyond the frame's own size.
std::uint64_t UnauthenticatedValueBytes(std::uint64_t frame_bytes);

struct SessionLimits {
  // How long a watched connection may go without sending a whole frame.
  std::chrono::milliseconds idle = std::chrono::seconds(30);
  // How long the writing of one frame may take.
  std::chrono::milliseconds write = std::chrono::seconds(30);
};

// The connection and the budget are borrowed and must outlive the session.
class Session {
 public:
  using LogLine = std::function<void(const std::string&)>;

  // `log` takes a line for standard error; `verbose` asks for the
  // connection's events as well as its failures.
  Session(net::TLSStream& conn, DecodeBudget& budget, SessionLimits limits, LogLine log, bool verbose);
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
  [[nodiscard]] Result<void> WriteLocked(const std::string& bytes) KV_REQUIRES(write_mu_);
  // Logs a failed write (when verbose), outside write_mu_; whether the
  // write succeeded.
  bool Written(const Result<void>& written) const KV_EXCLUDES(write_mu_);

  net::TLSStream& conn_;
  DecodeBudget& budget_;
  const SessionLimits limits_;
  const LogLine log_;
  const bool verbose_;
  // One frame at a time, from the reader or a conversation; held for the
  // writes alone, never while logging.
  Mutex write_mu_;
  std::int64_t daemon_id_ KV_GUARDED_BY(write_mu_) = 0;
};

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_SESSION_H_
