#include "kvd_sim/session.h"

#include <algorithm>

#include "api/request.h"
#include "base/secret.h"
#include "kvd_sim/parsed_request.h"
#include "kvd_sim/protection.h"
#include "net/client/frame_io.h"
#include "plist/wipe.h"
#include "queue/deadline.h"

namespace kv::kvdsim {
namespace {

// The request name and the label are read within this, whatever the frame.
constexpr plist::DecodeLimits kPeekLimits{.max_value_bytes = kAuthenticationValueBytes};
constexpr net::FrameLimits kLabelLimits{.max_value_bytes = kAuthenticationValueBytes};

}  // namespace

std::uint64_t UnauthenticatedValueBytes(std::uint64_t frame_bytes) {
  return std::min(16 * frame_bytes + (64 << 10), frame_bytes + (4 << 20));
}

Session::Session(net::TLSStream& conn, DecodeBudget& budget, SessionLimits limits, LogLine log, bool verbose)
    : conn_(conn), budget_(budget), limits_(limits), log_(std::move(log)), verbose_(verbose) {}

void Session::Run(Handler& handler) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point opened = Clock::now();
  Clock::time_point last = opened;
  for (;;) {
    Clock::time_point deadline = Clock::time_point::max();
    switch (handler.idle_watch()) {
      case Handler::IdleWatch::kNone:
        break;
      case Handler::IdleWatch::kSinceOpened:
        deadline = opened + limits_.idle;
        break;
      case Handler::IdleWatch::kSinceLastFrame:
        deadline = last + limits_.idle;
        break;
    }
    // A frame already there is read whatever the deadline: a client that
    // keeps sending is stopped here.
    Result<void> r = Clock::now() < deadline ? Result<void>() : Fail(queue::DeadlineExceeded());
    std::string frame;
    if (r) r = net::ContinueFrame(conn_, frame, deadline, -1);
    if (!r) {
      if (r.error().Is(queue::DeadlineExceeded())) {
        if (verbose_) log_("connection closed: no request within the idle limit");
      } else if (verbose_) {
        log_("connection ended: " + r.error().message());
      }
      return;
    }
    last = Clock::now();
    if (!Dispatch(handler, frame)) return;
  }
}

bool Session::Dispatch(Handler& handler, std::string& frame) {
  const auto label = net::PeekMessage(frame, kLabelLimits);
  // Answers to the daemon's own requests are passed over unread.
  if (label && label->Reply) return true;
  const auto peeked = PeekRequestName(frame, kPeekLimits);
  const bool authentication = peeked && IsAuthentication(*peeked);
  const std::uint64_t bound = authentication           ? kAuthenticationValueBytes
                              : handler.authenticated() ? kAuthenticatedValueBytes
                                                        : UnauthenticatedValueBytes(frame.size());
  DecodeBudget::Reservation reserved = budget_.Reserve(bound);
  Result<net::Message> m = reserved.bytes() == 0
                               ? Fail("no decoding budget left")
                               : net::NewMessageBytes(frame, net::FrameLimits{.max_value_bytes = reserved.bytes()});
  if (!m) {
    if (!label || !peeked) {
      if (verbose_) log_("connection ended: " + m.error().message());
      return false;
    }
    if (verbose_) log_("request " + std::to_string(label->ID) + " refused: " + m.error().message());
    if (authentication) Wipe(frame);
    const std::string reason = reserved.bytes() < bound ? "values beyond what the daemon can decode now"
                                                        : "values beyond " + std::to_string(bound) + " bytes";
    return handler.Refuse(label->ID, *peeked, reason);
  }
  if (m->Reply) return true;  // answers to the daemon's own requests
  reserved.Keep(DecodedBytes(m->Contents));
  const std::string* name = api::FindRequestRecord(m->Contents).Name();
  if (name == nullptr || !IsAuthentication(*name)) return handler.Handle(*m);
  // Read within a larger bound only from a body of another form, which
  // cannot share objects: its values took a small multiple of its size.
  const bool go_on = reserved.bytes() <= kAuthenticationValueBytes
                         ? handler.Handle(*m)
                         : handler.Refuse(m->ID, *name,
                                          "values beyond " + std::to_string(kAuthenticationValueBytes) + " bytes");
  plist::WipeTexts(m->Contents);
  Wipe(frame);
  return go_on;
}

// Each writer holds write_mu_ for its writes alone; what it logs is logged
// once the lock is released.
bool Session::Send(plist::Value contents) {
  Result<void> written;
  {
    MutexLock lock(write_mu_);
    auto frame = net::Message{++daemon_id_, std::move(contents), false}.Bytes();
    if (!frame) return false;
    written = WriteLocked(*frame);
  }
  return Written(written);
}

bool Session::Reply(std::int64_t id, plist::Value contents, const std::string& first) {
  auto frame = net::Message{id, std::move(contents), true}.Bytes();
  Result<void> written;
  {
    MutexLock lock(write_mu_);
    if (!first.empty()) written = WriteLocked(first);
    if (written && frame) written = WriteLocked(*frame);
  }
  if (written && !frame) {
    log_("cannot encode a reply: " + frame.error().message());
    return false;
  }
  return Written(written);
}

bool Session::Write(const std::string& bytes) {
  Result<void> written;
  {
    MutexLock lock(write_mu_);
    written = WriteLocked(bytes);
  }
  return Written(written);
}

Result<void> Session::WriteLocked(const std::string& bytes) {
  auto n = conn_.Write(bytes, std::chrono::steady_clock::now() + limits_.write);
  if (n) return {};
  // A client that stopped reading has its connection closed, which also
  // ends the reader's wait.
  if (n.error().Is(queue::DeadlineExceeded())) (void)conn_.Close();
  return Fail(n.error());
}

bool Session::Written(const Result<void>& written) const {
  if (!written && verbose_) log_("write failed: " + written.error().message());
  return written.has_value();
}

}  // namespace kv::kvdsim
