#include "net/client/client.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/secret.h"
#include "net/wire/errors.h"
#include "net/client/frame_io.h"
#include "plist/wipe.h"

// How the reading goes. The reading role is a queue of one ReadState (the
// bytes of a frame read so far), taken by whoever reads and put back after:
// a sender in Await takes it in the same select as its own cases, reads
// until its reply or another case is ready, then hands it on. The
// background reader takes it once it has been free for idle_take_over_ms_
// with nobody in Await, and gives it up, woken through wake_fd_, as soon as
// a sender comes. A reply whose sender is not waiting goes to a hand-over
// thread; a reply nobody registered for is dropped from its label alone.
// No lock of the client's is held while a frame is read, a thread joined
// or the connection aborted.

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

Client::Client(std::unique_ptr<TLSStream> conn, NoticeReader notices)
    : conn_(std::move(conn)), notices_(std::move(notices)), wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  (void)role_.TryPut(ReadState{});
}

void Client::Start() {
  reader_ = std::thread([this] { listen(); });
}

Client::~Client() {
  {
    MutexLock lock(idle_mutex_);
    stopping_ = true;
  }
  idle_cv_.notify_all();
  (void)conn_->Close();
  if (reader_.joinable()) reader_.join();
  if (wake_fd_ >= 0) ::close(wake_fd_);
  std::vector<HandOver> pending;
  {
    MutexLock lock(hand_over_mutex_);
    pending.swap(hand_overs_);
  }
  for (HandOver& h : pending) h.thread.request_stop();
  pending.clear();  // joins
}

void Client::Abort(const kv::Error& e) {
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
  Written w = writeLocked(m, reply, deadline);
  if (w.broken) {
    if (w.wrote_part && !read_any_.load()) {
      // A daemon that refuses the client's certificate sends its alert and
      // closes, so the first write may fail before the reader has read the
      // alert: give the reader a moment to report the refusal first.
      for (int i = 0; i < 50 && !failed_.closed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Abort(*w.broken);
  }
  return std::move(w.id);
}

Client::Written Client::writeLocked(Message& m, const ReplyQueue& reply, queue::Deadline deadline) {
  if (deadline.never()) {
    send_mutex_.lock();
  } else if (!send_mutex_.try_lock_until(deadline.when())) {
    return {.id = Fail(queue::DeadlineExceeded())};
  }
  TimedMutexLock send_lock(send_mutex_, std::adopt_lock);
  if (write_failed_) return {.id = Fail(*write_failed_)};

  const std::int64_t id = send_id_ + 1;
  m.ID = id;
  // A value with no property-list form is this send's failure, found
  // before the ID is taken or anything is written.
  const bool secret = m.Secret;
  Result<std::string> frame = std::move(m).Bytes();
  if (!frame) return {.id = Fail(frame.error())};
  // A secret's frame, the one copy Bytes leaves, goes however the send ends.
  const ScopedWipe wipe_frame(secret ? &*frame : nullptr);
  if (frame->size() > static_cast<std::size_t>(kMaxFrameBytes)) return {.id = Fail(FrameOverLimit(frame->size()))};
  send_id_ = id;
  if (reply) {
    // Registered before the frame goes out, so that the reader finds the
    // sender however soon the reply comes.
    MutexLock reply_lock(reply_mutex_);
    if (reply_.contains(id)) {
      write_failed_ = ErrClosedConnection;
      return {.id = Fail(ErrDuplicateSendingMessageID), .broken = ErrDuplicateSendingMessageID};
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
    return {.id = id};
  }
  // The frame was handed to the stream and failed there: the connection's
  // failure, not this send's. Nothing more can be written.
  write_failed_ = failure.Is(queue::DeadlineExceeded()) ? queue::DeadlineExceeded() : ErrClosedConnection;
  return {.id = id, .broken = failure, .wrote_part = true};
}

void Client::Forget(std::int64_t id, const ReplyQueue& q) {
  MutexLock lock(reply_mutex_);
  auto it = reply_.find(id);
  if (it != reply_.end() && it->second == q) reply_.erase(it);
}

Result<void> Client::Close() { return conn_->Close(); }

void Client::listen() {
  std::uint64_t seen = role_releases_.load();
  for (;;) {
    {
      MutexLock lock(idle_mutex_);
      idle_cv_.wait_for(lock, std::chrono::milliseconds(idle_take_over_ms_.load()),
                        [&]() KV_REQUIRES(idle_mutex_) { return stopping_; });
      if (stopping_) return;
    }
    // The role was handed on since the last look, or a sender waits: the
    // senders read for themselves.
    if (const std::uint64_t released = role_releases_.load(); released != seen) {
      seen = released;
      continue;
    }
    if (awaiting_.load() > 0) continue;
    std::optional<ReadState> state = role_.TryTake();
    if (!state) {
      if (role_.closed()) return;  // reading has ended
      continue;
    }
    // Set before awaiting_ is looked at, which a sender sets before it
    // looks here: either the sender wakes this reader, or this reader sees
    // the sender and stops.
    background_reads_ = true;
    bool ended = false;
    while (!ended && awaiting_.load() == 0) {
      // With no wake descriptor, reads last kIdleTakeOver at a time, so
      // that a sender waits no longer for the role.
      const auto until = wake_fd_ >= 0 ? std::chrono::steady_clock::time_point::max()
                                       : std::chrono::steady_clock::now() + kIdleTakeOver;
      switch (readOne(*state, until, wake_fd_, nullptr, nullptr, {})) {
        case Read::kEnded:
          ended = true;
          break;
        case Read::kGaveUp:
          if (wake_fd_ >= 0) {
            eventfd_t count;
            (void)::eventfd_read(wake_fd_, &count);
          }
          break;
        default:
          break;
      }
    }
    background_reads_ = false;
    if (ended) return;
    releaseRole(std::move(*state));
    seen = role_releases_.load();
  }
}

Result<std::size_t> Client::Await(queue::Deadline deadline, const ReplyQueue& q, queue::Recv<Message>& reply,
                                  std::span<queue::Case* const> cases) {
  const std::size_t reply_index =
      static_cast<std::size_t>(std::find(cases.begin(), cases.end(), &reply) - cases.begin());
  if (reply_index == cases.size()) return queue::SelectCases(deadline, cases);  // no reply to read for
  awaiting_++;
  if (background_reads_.load() && wake_fd_ >= 0) (void)::eventfd_write(wake_fd_, 1);
  struct Leave {
    std::atomic<int>& n;
    ~Leave() { n--; }
  } leave{awaiting_};

  std::vector<queue::Case*> all(cases.begin(), cases.end());
  queue::Recv<ReadState> role(role_);
  all.push_back(&role);
  const auto until = deadline.never() ? std::chrono::steady_clock::time_point::max() : deadline.when();
  for (;;) {
    role.value.reset();
    auto which = queue::SelectCases(deadline, all);
    if (!which || *which < cases.size()) return which;
    if (!role.value) return ended(deadline, cases);  // reading has ended

    // Leading: reads until the caller's reply, or another case, is there.
    ReadState state = std::move(*role.value);
    if (handingOver(q.get())) {
      // A reply routed while the caller did not wait is on its way to q
      // from a hand-over thread, or was just handed over by one that has
      // yet to say so: a moment's wait on the cases, then a new look.
      releaseRole(std::move(state));
      const auto moment = std::min(until, std::chrono::steady_clock::now() + kHandOverMoment);
      auto handed = queue::SelectCases(queue::Deadline::At(moment), cases);
      if (handed || deadline.Expired()) return handed;
      continue;
    }
    for (;;) {
      // Reads in spans of kLeaderLooks at most, so that a case readied by
      // another thread while no frame comes is seen all the same.
      const auto span_end = std::min(until, std::chrono::steady_clock::now() + kLeaderLooks);
      switch (readOne(state, span_end, -1, q.get(), &reply.value, cases)) {
        case Read::kEnded:
          return ended(deadline, cases);
        case Read::kMine:
          own_replies_++;
          releaseRole(std::move(state));
          return reply_index;
        case Read::kGaveUp:
        case Read::kRouted:
          break;
      }
      // Someone else's frame may have readied a case (a daemon request for
      // an authentication exchange, say), or another thread may have.
      auto ready = queue::SelectCases(queue::Deadline::At(std::chrono::steady_clock::time_point::min()), cases);
      if (ready || deadline.Expired()) {
        releaseRole(std::move(state));
        return ready;
      }
    }
  }
}

Result<std::size_t> Client::ended(queue::Deadline deadline, std::span<queue::Case* const> cases) {
  // The failure was offered on Error to whoever waited there at that
  // moment, perhaps not to this caller: a case of the caller's on Error
  // gets it now, unless a case before it is ready.
  const auto error_case = std::find_if(cases.begin(), cases.end(),
                                       [&](queue::Case* c) { return &c->selectable() == &errors_; });
  auto* const on_error =
      error_case == cases.end() ? nullptr : dynamic_cast<queue::Recv<kv::Error>*>(*error_case);
  if (on_error == nullptr) return queue::SelectCases(deadline, cases);
  const auto before = cases.first(static_cast<std::size_t>(error_case - cases.begin()));
  if (auto ready = queue::SelectCases(queue::Deadline::At(std::chrono::steady_clock::time_point::min()), before)) {
    return ready;
  }
  {
    MutexLock lock(read_failure_mutex_);
    on_error->value = read_failure_.value_or(ErrClosedConnection);
  }
  return static_cast<std::size_t>(error_case - cases.begin());
}

void Client::releaseRole(ReadState state) {
  role_releases_++;
  (void)role_.TryPut(std::move(state));  // the one state always has room
}

Client::Read Client::readOne(ReadState& state, std::chrono::steady_clock::time_point deadline, int wake,
                             const MessageQueue* mine, std::optional<Message>* mine_value,
                             std::span<queue::Case* const> taking) {
  // The frame's message; none for a stray, dropped unread.
  Result<std::optional<Message>> m = [&]() -> Result<std::optional<Message>> {
    if (auto r = ContinueFrame(*conn_, state.frame, deadline, wake); !r) return Fail(r.error());
    const std::string frame = std::exchange(state.frame, std::string());
    read_any_ = true;
    if (stray(frame)) return std::nullopt;
    auto decoded = NewMessageBytes(frame, FrameLimits{});
    if (!decoded) return Fail(decoded.error());
    return std::move(*decoded);
  }();
  if (!m) {
    if (m.error().Is(queue::DeadlineExceeded()) || m.error().Is(ReadWoken())) return Read::kGaveUp;
    if (!read_any_ && conn_->PeerAlerted()) {
      kv::Error refusal = m.error();
      (void)refused_.TryPut(refusal);
    }
    if (m.error().Is(ErrFrameOverLimit)) {
      kv::Error oversized = m.error();
      (void)oversized_.TryPut(oversized);
    }
    Abort(m.error());
    {
      MutexLock lock(read_failure_mutex_);
      read_failure_ = m.error();
    }
    role_.Close();  // nobody reads any more
    return Read::kEnded;
  }
  if (!*m) return Read::kRouted;
  if ((*m)->Reply) {
    if (auto own = routeReply(std::move(**m), mine)) {
      *mine_value = std::move(*own);
      return Read::kMine;
    }
  } else {
    routeRequest(std::move(**m), taking);
  }
  return Read::kRouted;
}

bool Client::stray(std::string_view frame) {
  const std::optional<MessageLabel> label = PeekMessage(frame);
  if (!label || !label->Reply) return false;
  MutexLock lock(reply_mutex_);
  return !reply_.contains(label->ID);
}

std::optional<Message> Client::routeReply(Message m, const MessageQueue* mine) {
  ReplyQueue q;
  {
    MutexLock lock(reply_mutex_);
    auto it = reply_.find(m.ID);
    if (it == reply_.end()) return std::nullopt;  // unregistered, or already answered: dropped
    q = std::move(it->second);
    reply_.erase(it);
  }
  if (q.get() == mine) return m;
  // The common case: the sender already waits for its reply.
  if (!q->TryPut(m)) HandOverLater(std::move(q), std::move(m));
  return std::nullopt;
}

void Client::HandOverLater(ReplyQueue q, Message m) {
  const std::uint64_t cost = Footprint(m.Contents, kHeldReplyBytes);
  std::vector<HandOver> to_join;  // joined once the lock is released
  MutexLock lock(hand_over_mutex_);
  const auto running = std::stable_partition(hand_overs_.begin(), hand_overs_.end(),
                                             [](const HandOver& h) { return !h.done->load(); });
  to_join.assign(std::make_move_iterator(running), std::make_move_iterator(hand_overs_.end()));
  hand_overs_.erase(running, hand_overs_.end());
  if (!hand_overs_.empty() &&
      (hand_overs_.size() >= kPendingLimit || held_reply_bytes_.load() + cost > kHeldReplyBytes)) {
    return;  // dropped
  }
  deferred_hand_overs_++;
  held_reply_bytes_ += cost;
  auto done = std::make_shared<std::atomic<bool>>(false);
  handing_over_.insert(q.get());
  hand_overs_.push_back(HandOver{
      std::jthread([this, cost, q = std::move(q), m = std::move(m), done](std::stop_token stop) mutable {
        (void)q->Put(std::move(m), stop);
        held_reply_bytes_ -= cost;
        {
          MutexLock finished(hand_over_mutex_);
          handing_over_.erase(handing_over_.find(q.get()));
        }
        done->store(true);  // only then: a finished hand-over may be joined
      }),
      done});
}

bool Client::handingOver(const MessageQueue* q) {
  MutexLock lock(hand_over_mutex_);
  return handing_over_.contains(q);
}

template <typename T>
void Client::Keep(queue::Queue<T>& q, T item) {
  while (!q.TryPut(item)) {
    if (q.closed()) return;
    (void)q.TryTake();  // full: the oldest goes
  }
}

void Client::routeRequest(Message m, std::span<queue::Case* const> taking) {
  // The reader itself waits to take from q, when one of its cases does.
  auto reader_takes = [&](const queue::internal::Selectable& q) {
    return std::any_of(taking.begin(), taking.end(), [&](queue::Case* c) { return &c->selectable() == &q; });
  };
  if (notices_) {
    Result<std::optional<std::string>> notice = notices_(std::as_const(m.Contents));
    if (!notice) return Abort(ErrMalformedAuthReply);
    if (*notice) {
      std::string& variable = **notice;
      if (variable.size() > kKeptNameBytes && observer_.waiting_takers() == 0 && !reader_takes(observer_)) {
        return;  // too long to keep
      }
      Keep(observer_, std::move(variable));
      return;
    }
  }
  if (request_.waiting_takers() == 0 && !reader_takes(request_) &&
      Footprint(m.Contents, kKeptRequestBytes) > kKeptRequestBytes) {
    return;  // too large to keep
  }
  Keep(request_, std::move(m));
}

}  // namespace kv::net
