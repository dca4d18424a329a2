// Session: the frames of one connection. It reads the client's messages and
// hands each request to a Handler, and writes whole frames one at a time,
// whichever thread writes them: the reader answering a request, or an
// authentication conversation sending requests of the daemon's own.
#ifndef KV_KVD_SIM_SESSION_H_
#define KV_KVD_SIM_SESSION_H_

#include <cstdint>
#include <functional>
#include <string>

#include "base/mutex.h"
#include "kvd_sim/handler.h"
#include "net/kv/tls_stream.h"
#include "plist/value.h"

namespace kv::kvdsim {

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
  bool WriteLocked(const std::string& bytes) KV_REQUIRES(write_mu_);

  net::TLSStream& conn_;
  const LogLine log_;
  const bool verbose_;
  Mutex write_mu_;  // one frame at a time, from the reader or a conversation
  std::int64_t daemon_id_ KV_GUARDED_BY(write_mu_) = 0;
};

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_SESSION_H_
