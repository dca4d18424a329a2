#include "net/kv/client.h"

#include <algorithm>
#include <utility>

#include "api/request.h"
#include "base/secret.h"
#include "net/kv/errors.h"
#include "net/kv/frame_io.h"
#include "plist/wipe.h"

namespace kv::net {
namespace {

// What a value takes as plist::Budget counts it, counted only up to `cap`
// (the answer is then more than cap).
std::uint64_t Footprint(const plist::Value& v, std::uint64_t cap) {
  std::uint64_t total = plist::Budget::kValueCost;
  if (const auto* s = v.If<std::string>()) {
    total += s->size();
  } else if (const auto* d = v.If<plist::Data>()) {
    total += d->size();
  } else if (const auto* a = v.If<plist::Array>()) {
    for (const plist::Value& e : *a) {
      if (total > cap) break;
      total += Footprint(e, cap - total);
    }
  } else if (const auto* m = v.If<plist::Dict>()) {
    for (const auto& [key, e] : *m) {
      if (total > cap) break;
      total += plist::Budget::kEntryCost + key.size() + Footprint(e, cap - total);
    }
  }
  return total;
}

}  // namespace

Client::Client(std::unique_ptr<TLSStream> conn) : conn_(std::move(conn)) {}

void Client::Start() {
  reader_ = std::thread([this] { listen(); });
}

Client::~Client() {
  (void)conn_->Close();
  if (reader_.joinable()) reader_.join();
  std::vector<HandOver> pending;
  {
    MutexLock lock(hand_over_mutex_);
    pending.swap(hand_overs_);
  }
  for (HandOver& h : pending) h.thread.request_stop();
  pending.clear();  // joins
}

void Client::error(const kv::Error& e) {
  kv::Error first = e;
  (void)failed_.TryPut(first);
  failed_.Close();
  kv::Error offered = e;
  (void)errors_.TryPut(offered);
  if (auto closed = conn_->Close(); !closed) {
    kv::Error failure = closed.error();
    (void)errors_.TryPut(failure);
  }
}

Result<std::int64_t> Client::SendMessage(Message m, const ReplyQueue& reply, queue::Deadline deadline) {
  // A secret's texts go however the send ends, also when it ends before
  // they are encoded (the deadline passed, the connection failed earlier).
  struct WipeSecret {
    Message& m;
    ~WipeSecret() {
      if (m.Secret) plist::WipeTexts(m.Contents);
    }
  } wipe_secret{m};
  if (deadline.never()) {
    send_mutex_.lock();
  } else if (!send_mutex_.try_lock_until(deadline.when())) {
    return Fail(queue::DeadlineExceeded());
  }
  TimedMutexLock send_lock(send_mutex_, std::adopt_lock);
  if (write_failed_) return Fail(*write_failed_);

  const std::int64_t id = send_id_ + 1;
  m.ID = id;
  // A value with no property-list form is this send's failure, found
  // before the ID is taken or anything is written.
  const bool secret = m.Secret;
  Result<std::string> frame = std::move(m).Bytes();
  if (!frame) return Fail(frame.error());
  // A secret's frame, the one copy Bytes leaves, goes however the send ends.
  const ScopedWipe wipe_frame(secret ? &*frame : nullptr);
  if (frame->size() > static_cast<std::size_t>(kMaxFrameBytes)) return Fail(FrameOverLimit(frame->size()));
  send_id_ = id;
  if (reply) {
    // Registered before the frame goes out, so that the reader finds the
    // sender however soon the reply comes; replyMutex is held for the
    // registration only, never while writing.
    MutexLock reply_lock(reply_mutex_);
    if (reply_.contains(id)) {
      error(ErrDuplicateSendingMessageID);
      return Fail(ErrDuplicateSendingMessageID);
    }
    reply_.emplace(id, reply);
  }

  const auto until = deadline.never() ? std::chrono::steady_clock::time_point::max() : deadline.when();
  kv::Error failure;
  if (auto n = conn_->Write(*frame, until); !n) {
    failure = n.error();
  } else if (*n != frame->size()) {
    failure = ErrMismatchedByteLength;
  } else {
    return id;
  }
  // The frame was handed to the stream and failed there: the connection's
  // failure, not this send's. Nothing more can be written.
  write_failed_ = failure.Is(queue::DeadlineExceeded()) ? queue::DeadlineExceeded() : ErrClosedConnection;
  if (!read_any_.load()) {
    // A daemon that refuses the client's certificate sends its alert and
    // closes, so the first write may fail before the reader has read the
    // alert: give the reader a moment to report the refusal first.
    for (int i = 0; i < 50 && !failed_.closed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  error(failure);
  return id;
}

Result<void> Client::Send(std::string_view request, const std::optional<plist::Dict>& parameters,
                          const ReplyQueue& reply, queue::Deadline deadline) {
  Message m;
  m.Contents = api::RequestRecord(request, parameters ? &*parameters : nullptr);
  m.Reply = false;
  auto sent = SendMessage(std::move(m), reply, deadline);
  if (!sent) return Fail(sent.error());
  return {};
}

Result<void> Client::Close() { return conn_->Close(); }

void Client::listen() {
  for (;;) {
    Result<Message> m = next();
    if (!m) {
      if (!read_any_ && conn_->PeerAlerted()) {
        kv::Error refusal = m.error();
        (void)refused_.TryPut(refusal);
      }
      if (m.error().Is(ErrFrameOverLimit)) {
        kv::Error oversized = m.error();
        (void)oversized_.TryPut(oversized);
      }
      return error(m.error());
    }
    if (m->Reply) {
      routeReply(std::move(*m));
    } else {
      routeRequest(std::move(*m));
    }
  }
}

Result<Message> Client::next() {
  for (;;) {
    Result<std::string> frame = ReadFrame(*conn_);
    if (!frame) return Fail(frame.error());
    read_any_ = true;
    if (!stray(*frame)) return NewMessageBytes(*frame, FrameLimits{});
  }
}

bool Client::stray(std::string_view frame) {
  const std::optional<MessageLabel> label = PeekMessage(frame);
  if (!label || !label->Reply) return false;
  MutexLock lock(reply_mutex_);
  return !reply_.contains(label->ID);
}

void Client::routeReply(Message m) {
  ReplyQueue q;
  {
    MutexLock lock(reply_mutex_);
    auto it = reply_.find(m.ID);
    if (it == reply_.end()) return;  // unregistered, or already answered: dropped
    q = std::move(it->second);
    reply_.erase(it);
  }
  // The common case: the sender already waits for its reply.
  if (q->TryPut(m)) return;
  HandOverLater(std::move(q), std::move(m));
}

void Client::HandOverLater(ReplyQueue q, Message m) {
  const std::uint64_t cost = Footprint(m.Contents, kHeldReplyBytes);
  MutexLock lock(hand_over_mutex_);
  std::erase_if(hand_overs_, [](const HandOver& h) { return h.done->load(); });  // joins finished ones
  if (!hand_overs_.empty() &&
      (hand_overs_.size() >= kPendingLimit || held_reply_bytes_.load() + cost > kHeldReplyBytes)) {
    return;  // dropped
  }
  deferred_hand_overs_++;
  held_reply_bytes_ += cost;
  auto done = std::make_shared<std::atomic<bool>>(false);
  hand_overs_.push_back(HandOver{
      std::jthread([this, cost, q = std::move(q), m = std::move(m), done](std::stop_token stop) mutable {
        (void)q->Put(std::move(m), stop);
        held_reply_bytes_ -= cost;
        done->store(true);
      }),
      done});
}

template <typename T>
void Client::Keep(queue::Queue<T>& q, T item) {
  while (!q.TryPut(item)) {
    if (q.closed()) return;
    (void)q.TryTake();  // full: the oldest goes
  }
}

void Client::routeRequest(Message m) {
  const auto record = api::FindRequestRecord(std::as_const(m.Contents));
  const std::string* name = record.Name();
  if (name == nullptr) return error(ErrMalformedAuthReply);

  if (*name == "observer.observe") {
    const plist::Dict* parameters = record.Parameters();
    if (parameters == nullptr) return error(ErrMalformedAuthReply);
    auto v = parameters->find("variable");
    const std::string* variable = v == parameters->end() ? nullptr : v->second.If<std::string>();
    if (variable == nullptr) return error(ErrMalformedAuthReply);
    if (variable->size() > kKeptNameBytes && observer_.waiting_takers() == 0) return;  // too long to keep
    Keep(observer_, *variable);
    return;
  }
  if (request_.waiting_takers() == 0 && Footprint(m.Contents, kKeptRequestBytes) > kKeptRequestBytes) {
    return;  // too large to keep
  }
  Keep(request_, std::move(m));
}

}  // namespace kv::net
