// Client: the message transport over one TLS connection to the daemon
// (made by dial.h). A sender writes its own frame on its own thread; the
// reply with the same ID comes back on the reply queue the sender gave.
// Daemon-initiated requests are kept on request() and observer().
//
// Threads: every public member may be called from any thread, by several
// at once. The client owns its stream; its threads end before the
// destructor returns. A reply queue is shared and may outlive the client.
//
// Reading: a sender waiting in Await reads and routes frames itself while
// nobody else reads (the reading role); while nobody waits, a background
// reader holds the role. Queues nobody takes from are bounded (kPendingLimit,
// kKeptRequestBytes, kKeptNameBytes, kHeldReplyBytes); past a bound the
// oldest item, or the large one, is dropped.
#ifndef KV_NET_CLIENT_CLIENT_H_
#define KV_NET_CLIENT_CLIENT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "net/client/frame_io.h"
#include "net/wire/message.h"
#include "net/tls/tls_client.h"
#include "net/tls/tls_stream.h"
#include "plist/value.h"
#include "queue/deadline.h"
#include "queue/queue.h"
#include "queue/select.h"

namespace kv::net {

using MessageQueue = queue::Queue<Message>;
// The queue a reply is delivered on; shared, since the reader may still
// hold it after the sender has given up waiting.
using ReplyQueue = std::shared_ptr<MessageQueue>;

inline ReplyQueue NewReplyQueue() { return std::make_shared<MessageQueue>(0); }

// What the client is told of the daemon's vocabulary by whoever dials: it
// reads the contents of a daemon-initiated request and gives the variable
// an observer notice is about, none for another request, or a failure for
// contents the client must not keep (the connection then ends with
// ErrMalformedAuthReply). Called on the reading thread, under no lock.
using NoticeReader = std::function<Result<std::optional<std::string>>(const plist::Value& contents)>;

class Client {
 public:
  // Daemon requests and observer notices kept while nobody takes them.
  static constexpr std::size_t kPendingLimit = 16;
  // The largest daemon request (as plist::Budget counts its contents) and
  // observer name kept while nobody waits for them.
  static constexpr std::uint64_t kKeptRequestBytes = 64 << 10;
  static constexpr std::size_t kKeptNameBytes = 1 << 10;
  // What the replies held for later takers may take in all.
  static constexpr std::uint64_t kHeldReplyBytes = 16 << 20;

  // Stops the tasks: closes the connection and waits for the reader and
  // every hand-over task. The tool itself never destroys its client (the
  // process exit ends it); tests and the reference daemon do.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends a message, giving it the next ID (1 for the first); with a reply
  // queue, the reply with that ID is delivered on it. Returns the ID once
  // the frame is written, or once writing it failed: that failure is the
  // connection's (Abort), and later sends fail at once with it. Nothing is
  // sent, and the ID is not used, for a value with no property-list form
  // (the encoder's error) or a frame over kMaxFrameBytes (FrameOverLimit).
  // An ID the registry already holds fails with ErrDuplicateSendingMessageID
  // and ends the connection.
  //
  // The deadline covers the wait for the send lock and the writing: passed
  // before this message's turn, the send fails with "context deadline
  // exceeded" and nothing is sent; passed while writing, the connection
  // ends with that error (part of a frame cannot be taken back).
  [[nodiscard]] Result<std::int64_t> SendMessage(Message m, const ReplyQueue& reply,
                                                 queue::Deadline deadline = queue::Deadline::Never())
      KV_EXCLUDES(send_mutex_, reply_mutex_);

  // Closes the connection. The tasks notice at their next read or write.
  [[nodiscard]] Result<void> Close();

  // Drops the registration of a reply to `id` when it is for q: its reply,
  // should it come, is then a stray.
  void Forget(std::int64_t id, const ReplyQueue& q) KV_EXCLUDES(reply_mutex_);

  // Waits, as queue::Select does, until the first of `cases` is ready or
  // the deadline passes, where `reply` (one of the cases) takes from q, the
  // queue of replies to requests sent by the caller. While no other reader
  // is active, reads and routes frames on the caller's thread meanwhile
  // (the reading role, above); a reply routed to q then fills reply.value
  // and wins. Once reading has ended (the connection failed), only the
  // cases are waited for. While the caller reads, a case readied by another
  // thread is seen once the next frame has come, or within kLeaderLooks (a
  // failure of the connection, or Close, ends the reading at once). When
  // `reply` is not among the cases, only the cases are waited for. A
  // reply queue is awaited by one thread at a time.
  template <typename... Cases>
  [[nodiscard]] Result<std::size_t> AwaitReply(queue::Deadline deadline, const ReplyQueue& q,
                                               queue::Recv<Message>& reply, Cases&... cases) {
    queue::Case* const list[] = {static_cast<queue::Case*>(&cases)...};
    return Await(deadline, q, reply, list);
  }
  [[nodiscard]] Result<std::size_t> Await(queue::Deadline deadline, const ReplyQueue& q, queue::Recv<Message>& reply,
                                          std::span<queue::Case* const> cases);

  // Whether the daemon has accepted an authentication exchange on this
  // connection; set by the exchange once it succeeds.
  bool Authenticated() const { return authenticated_.load(); }
  void MarkAuthenticated() { authenticated_ = true; }

  // Failures of the connection, offered to whoever waits there at that
  // moment (dropped otherwise).
  queue::Queue<kv::Error>& Error() { return errors_; }
  // The first failure of the connection, kept, then closed: for a caller
  // busy elsewhere when it was offered on Error.
  queue::Queue<kv::Error>& FirstFailure() { return failed_; }
  // The daemon's refusal of the connection: a fatal TLS alert that ended it
  // before any frame arrived (a refused handshake or client certificate,
  // which TLS 1.3 reports after Dial has returned). Kept for whoever looks;
  // at most one, and never closed before the client goes.
  queue::Queue<kv::Error>& Refused() { return refused_; }
  // A frame of the daemon's longer than kMaxFrameBytes, whose header ended
  // the connection (FrameOverLimit): kept for whoever waits for a reply,
  // since that frame may have been the reply. At most one, never closed
  // before the client goes.
  queue::Queue<kv::Error>& Oversized() { return oversized_; }
  // Daemon-initiated requests other than observer notices.
  MessageQueue& request() { return request_; }
  // The variable names of observer notices, as the NoticeReader given to
  // the dial reads them (none without one).
  queue::Queue<std::string>& observer() { return observer_; }

  // Ends the connection with the failure e: keeps it on FirstFailure,
  // offers it on Error, closes the stream, and offers a close failure the
  // same way. Takes no lock of the client's.
  void Abort(const kv::Error& e) KV_EXCLUDES(send_mutex_, reply_mutex_);

  // Replies that found no taker waiting and were handed to a hand-over
  // task, so far.
  std::size_t deferred_hand_overs() const { return deferred_hand_overs_.load(); }

  // How long the reading role must be left free, with nobody waiting for a
  // reply, before the background reader takes it (by default; see
  // set_idle_take_over).
  static constexpr std::chrono::milliseconds kIdleTakeOver{10};
  // The longest a sender reading for its reply reads before it looks at its
  // other cases again, in case another thread readied one.
  static constexpr std::chrono::milliseconds kLeaderLooks{100};
  // How long a sender whose queue a hand-over thread still serves waits on
  // its cases alone before it looks again.
  static constexpr std::chrono::milliseconds kHandOverMoment{1};

  // Sets how long the role must be left free before the background reader
  // takes it, from its next look on. A client whose every reply is awaited
  // through AwaitReply, and that takes no daemon request or notice while
  // nobody waits, may set it long.
  void set_idle_take_over(std::chrono::milliseconds idle) { idle_take_over_ms_ = idle.count(); }

  // Replies read by the sender waiting for them, on its own thread, so far.
  std::size_t replies_read_by_sender() const { return own_replies_.load(); }

  // The negotiated TLS version.
  std::string tls_version() const { return conn_->version(); }
  // The SHA-256 digest of the daemon's public key (tls_stream.h).
  [[nodiscard]] Result<KeyDigest> PeerKeyDigest() const { return conn_->PeerKeyDigest(); }

 private:
  friend Result<std::unique_ptr<Client>> NewClient(int fd, const CertificateProvider& provider,
                                                   const std::function<Result<void>(const TLSStream&)>& check,
                                                   NoticeReader notices);

  Client(std::unique_ptr<TLSStream> conn, NoticeReader notices);
  void Start();

  // The reading role's state: the bytes of a frame read so far.
  struct ReadState {
    std::string frame;
  };
  // What reading one frame came to.
  enum class Read { kRouted, kMine, kGaveUp, kEnded };

  void listen();
  // Reads the next frame (within the deadline, giving up when wake is
  // readable) and routes it: a reply to mine (when given) into mine_value
  // instead of its queue. A failure of the connection ends reading: the
  // connection is aborted with it and the role is closed.
  // The reader's own cases, `taking`, count as takers waiting on their
  // queues.
  Read readOne(ReadState& state, std::chrono::steady_clock::time_point deadline, int wake, const MessageQueue* mine,
               std::optional<Message>* mine_value, std::span<queue::Case* const> taking);
  // What a sender waits for once reading has ended: its cases, where one
  // on Error gets the failure that ended it.
  [[nodiscard]] Result<std::size_t> ended(queue::Deadline deadline, std::span<queue::Case* const> cases)
      KV_EXCLUDES(read_failure_mutex_);
  // Hands the reading role on: to a sender waiting for it, else left free.
  void releaseRole(ReadState state);
  // Whether a frame is a reply that nobody is registered for, told from its
  // label alone.
  bool stray(std::string_view frame) KV_EXCLUDES(reply_mutex_);
  // Routes a reply; one for the queue `mine` is returned instead.
  std::optional<Message> routeReply(Message m, const MessageQueue* mine = nullptr) KV_EXCLUDES(reply_mutex_);
  // A large request or name is kept when a taker waits for it, or when
  // the reader's own cases (`taking`) take from its queue.
  void routeRequest(Message m, std::span<queue::Case* const> taking);
  // Puts an item on a kept queue, dropping the oldest when it is full.
  template <typename T>
  static void Keep(queue::Queue<T>& q, T item);
  void HandOverLater(ReplyQueue q, Message m) KV_EXCLUDES(hand_over_mutex_);
  // Whether a hand-over thread still holds a reply for q.
  bool handingOver(const MessageQueue* q) KV_EXCLUDES(hand_over_mutex_);

  // A write failure, found under send_mutex_ and acted on once it is
  // released.
  struct Written {
    Result<std::int64_t> id;
    std::optional<kv::Error> broken;  // the connection's failure, to Abort with
    bool wrote_part = false;          // whether the failure came while writing
  };
  Written writeLocked(Message& m, const ReplyQueue& reply, queue::Deadline deadline)
      KV_EXCLUDES(send_mutex_, reply_mutex_);

  // Constant after construction.
  const std::unique_ptr<TLSStream> conn_;
  const NoticeReader notices_;
  // Readable when a sender waits for the role the background reader holds,
  // or when the client goes; -1 when none could be made.
  const int wake_fd_ = -1;

  // Guarded by send_mutex_, which a sender may give up waiting for at its
  // deadline; held while a frame is written, and taken before reply_mutex_.
  TimedMutex send_mutex_;
  std::int64_t send_id_ KV_GUARDED_BY(send_mutex_) = 0;
  // What later sends fail with once a write has failed: "context deadline
  // exceeded" for a frame not written within its deadline, else "use of
  // closed network connection".
  std::optional<kv::Error> write_failed_ KV_GUARDED_BY(send_mutex_);

  // Guarded by reply_mutex_: the senders waiting for a reply, by ID.
  Mutex reply_mutex_;
  std::map<std::int64_t, ReplyQueue> reply_ KV_GUARDED_BY(reply_mutex_);

  // Guarded by hand_over_mutex_: the threads that hand a reply to a taker
  // not yet waiting, and their queues (once per thread, until handed).
  struct HandOver {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  Mutex hand_over_mutex_;
  std::vector<HandOver> hand_overs_ KV_GUARDED_BY(hand_over_mutex_);
  std::multiset<const MessageQueue*> handing_over_ KV_GUARDED_BY(hand_over_mutex_);

  // Guarded by read_failure_mutex_: the failure that ended reading, set
  // before the role closes, for senders that were not waiting on Error.
  Mutex read_failure_mutex_;
  std::optional<kv::Error> read_failure_ KV_GUARDED_BY(read_failure_mutex_);

  // Guarded by idle_mutex_: the background reader's wait between looks.
  Mutex idle_mutex_;
  std::condition_variable_any idle_cv_;
  bool stopping_ KV_GUARDED_BY(idle_mutex_) = false;

  // Queues, each synchronised on its own. The reading role holds the read
  // state while nobody reads and is closed once reading has ended.
  queue::Queue<ReadState> role_{1};
  MessageQueue request_{kPendingLimit};
  queue::Queue<std::string> observer_{kPendingLimit};
  queue::Queue<kv::Error> errors_{0};
  queue::Queue<kv::Error> failed_{1};
  queue::Queue<kv::Error> refused_{1};
  queue::Queue<kv::Error> oversized_{1};

  // Atomics. awaiting_ (senders in Await) and background_reads_ are each
  // set before the other is looked at, so a sender either wakes the
  // background reader or is seen by it.
  std::atomic<int> awaiting_{0};
  std::atomic<bool> background_reads_{false};
  std::atomic<std::uint64_t> role_releases_{0};  // times the role was handed on
  std::atomic<bool> read_any_{false};            // whether a frame has arrived
  std::atomic<bool> authenticated_{false};
  std::atomic<std::chrono::milliseconds::rep> idle_take_over_ms_{kIdleTakeOver.count()};
  std::atomic<std::uint64_t> held_reply_bytes_{0};  // of the hand-overs still waiting
  std::atomic<std::size_t> deferred_hand_overs_{0};
  std::atomic<std::size_t> own_replies_{0};

  // The background reader; joined by the destructor.
  std::thread reader_;
};

}  // namespace kv::net

#endif  // KV_NET_CLIENT_CLIENT_H_
