#include "kvd_sim/session.h"

#include "net/kv/frame_io.h"

namespace kv::kvdsim {
namespace {

// Requests are frames of up to kMaxFrameBytes, as replies are (a client
// sends no larger one). Their decoded values may take more than a client
// allows a reply's: anything a client may send decodes, under a fixed
// ceiling all the same.
constexpr net::FrameLimits kRequestLimits{.max_value_bytes = std::uint64_t{512} << 20};

}  // namespace

Session::Session(net::TLSStream& conn, LogLine log, bool verbose)
    : conn_(conn), log_(std::move(log)), verbose_(verbose) {}

void Session::Run(Handler& handler) {
  for (;;) {
    auto m = net::ReadMessage(conn_, kRequestLimits);
    if (!m) {
      if (verbose_) log_("connection ended: " + m.error().message());
      return;
    }
    if (m->Reply) continue;  // answers to the daemon's own requests
    if (!handler.Handle(*m)) return;
  }
}

bool Session::Send(plist::Value contents) {
  MutexLock lock(write_mu_);
  auto frame = net::Message{++daemon_id_, std::move(contents), false}.Bytes();
  return frame && WriteLocked(*frame);
}

bool Session::Reply(std::int64_t id, plist::Value contents, const std::string& first) {
  MutexLock lock(write_mu_);
  if (!first.empty() && !WriteLocked(first)) return false;
  auto frame = net::Message{id, std::move(contents), true}.Bytes();
  if (!frame) {
    log_("cannot encode a reply: " + frame.error().message());
    return false;
  }
  return WriteLocked(*frame);
}

bool Session::Write(const std::string& bytes) {
  MutexLock lock(write_mu_);
  return WriteLocked(bytes);
}

bool Session::WriteLocked(const std::string& bytes) {
  auto n = conn_.Write(bytes);
  if (!n && verbose_) log_("write failed: " + n.error().message());
  return n.has_value();
}

}  // namespace kv::kvdsim
