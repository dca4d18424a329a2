#include "kvd_sim/session.h"

#include "api/request.h"
#include "base/secret.h"
#include "kvd_sim/parsed_request.h"
#include "net/client/frame_io.h"
#include "plist/wipe.h"

namespace kv::kvdsim {
namespace {

// Requests are frames of up to kMaxFrameBytes, as replies are (a client
// sends no larger one). Their decoded values may take more than a client
// allows a reply's: anything a client may send decodes, under a fixed
// ceiling all the same.
constexpr net::FrameLimits kRequestLimits{.max_value_bytes = std::uint64_t{512} << 20};
// Nearly every request fits, and one that does not is no request of
// authentication.
constexpr net::FrameLimits kAuthenticationLimits{.max_value_bytes = kAuthenticationValueBytes};
constexpr plist::DecodeLimits kPeekLimits{.max_value_bytes = kAuthenticationValueBytes};

}  // namespace

bool IsAuthentication(std::string_view request) { return request.starts_with("authenticator."); }

Session::Session(net::TLSStream& conn, LogLine log, bool verbose)
    : conn_(conn), log_(std::move(log)), verbose_(verbose) {}

void Session::Run(Handler& handler) {
  for (;;) {
    auto frame = net::ReadFrame(conn_);
    if (!frame) {
      if (verbose_) log_("connection ended: " + frame.error().message());
      return;
    }
    if (!Dispatch(handler, *frame)) return;
  }
}

bool Session::Dispatch(Handler& handler, std::string& frame) {
  auto m = net::NewMessageBytes(frame, kAuthenticationLimits);
  const bool within = m.has_value();
  if (!within) {
    // Answers to the daemon's own requests are passed over unread.
    if (auto label = net::PeekMessage(frame, kAuthenticationLimits); label && label->Reply) return true;
    // A request of authentication beyond its limit, told by its name alone.
    if (auto name = PeekRequestName(frame, kPeekLimits); name && IsAuthentication(*name)) {
      if (auto label = net::PeekMessage(frame, kAuthenticationLimits)) {
        if (verbose_) log_("request " + std::to_string(label->ID) + " refused: " + m.error().message());
        Wipe(frame);
        return handler.Refuse(label->ID, *name);
      }
    }
    m = net::NewMessageBytes(frame, kRequestLimits);
    if (!m) {
      if (verbose_) log_("connection ended: " + m.error().message());
      return false;
    }
  }
  if (m->Reply) return true;  // answers to the daemon's own requests
  const std::string* name = api::FindRequestRecord(m->Contents).Name();
  if (name == nullptr || !IsAuthentication(*name)) return handler.Handle(*m);
  // Beyond the limit here only in a body of another form, which cannot
  // share objects: its values took a small multiple of its size.
  const bool go_on = within ? handler.Handle(*m) : handler.Refuse(m->ID, *name);
  plist::WipeTexts(m->Contents);
  Wipe(frame);
  return go_on;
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
