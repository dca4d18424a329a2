// Client: the message transport over one TLS connection to the daemon
// (made by dial.h). A sender encodes and writes its own frame, on its own
// thread, while it holds the send lock. Whoever holds the reading role
// turns incoming frames into messages and routes them: a reply straight to
// the sender waiting for it (matched by message ID), a daemon-initiated
// request onto the kept queues.
//
// The reading role (leader and followers): a sender that waits for its
// reply through AwaitReply takes the role when nobody else reads, and then
// reads and routes frames on its own thread until its reply (or another of
// its cases) is there, its deadline passes or reading ends; then it hands
// the role on, to the next sender waiting for it if any. So a reply to the
// only request in flight reaches its sender with no thread hand-over. A
// sender that finds the role taken waits for its reply or for the role,
// whichever comes first. While nobody waits, the background reader
// (`listen`) takes the role, once it has been left alone for kIdleTakeOver,
// so that daemon requests, observer notices and replies taken straight
// from their queues keep arriving; a sender that then waits wakes it, and
// it hands the role over between two reads. A frame partly read when its
// reader gives up goes with the role to the next reader.
//
// Threads: SendMessage, Send, Close, error, the queue accessors and the
// counters may be called from any thread at any time, by several threads at
// once. Auth runs on the caller's thread, one exchange at a time. The
// client owns its stream; the reader and the hand-over tasks end before the
// destructor returns. A reply queue given to a send is shared, so it may
// outlive the client.
//
// Locks: the send lock (ID assignment and writing) is always taken before
// replyMutex (the reply registry); a reader takes only replyMutex. The
// TLS stream has a lock of its own, held for one non-blocking read or write
// call at a time (tls_stream.h), so a sender writes while a reader reads.
// The reading role is not a lock but a queue holding the read state, which
// a reader takes and puts back; a reader waits for it in the same select as
// for its reply.
//
// Queues nobody takes from:
//  - A reply whose taker is waiting is handed over at once by the reader;
//    otherwise a short-lived task waits to hand it over until it is taken
//    or its queue is closed, so a slow taker never holds up the reader.
//  - A reply nobody is registered for (a stray) is dropped from its label
//    (message.h: PeekMessage) when the frame allows, its contents never
//    decoded.
//  - Daemon requests (`request`) and observer notices (`observer`) are kept
//    up to kPendingLimit each; past that the oldest is dropped. An
//    authentication exchange therefore also receives a daemon request that
//    arrived while it was busy sending. A request larger than
//    kKeptRequestBytes or a name longer than kKeptNameBytes is dropped at
//    once unless a taker waits for it, so what is kept stays under
//    kPendingLimit times those.
//  - Replies handed to a later taker are held up to kPendingLimit at a time
//    and kHeldReplyBytes in all (one reply is always held); past that a
//    reply is dropped and its sender's deadline ends the wait.
//  - Every frame is read under kMaxFrameBytes (16 MiB) and decoded under
//    FrameLimits (message.h: 32 MiB for its values). A frame over the
//    length limit ends the connection from its header alone, and is kept
//    on Oversized for whoever waits for a reply.
//  - Failures are offered on `Error` only to a taker waiting at that moment;
//    the first one is also kept for an authentication exchange, which must
//    not wait past the connection's failure.
#ifndef KV_NET_KV_CLIENT_H_
#define KV_NET_KV_CLIENT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
#include "net/kv/auth.h"
#include "net/kv/frame_io.h"
#include "net/kv/message.h"
#include "net/kv/tls_client.h"
#include "net/kv/tls_stream.h"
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
  // every hand-over task. The tool itself never
  // destroys its client (the process exit ends it); tests and the reference
  // daemon do.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends a message, giving it the next ID (1 for the first message of a
  // client). With a reply queue, the reply with that ID is delivered on it.
  // Returns the ID given once the frame has been written, or once writing
  // it has failed: a write failure is the connection's (offered on Error,
  // the connection closed), and later sends fail at once with "use of
  // closed network connection". The message is encoded first: a value with
  // no property-list form fails with the encoder's error, and a frame
  // longer than kMaxFrameBytes, which the daemon would not read, with
  // FrameOverLimit (frame_io.h); nothing is sent then (the ID is not used). Fails with "duplicate sending message ID"
  // (and the connection closes) when the registry already holds the ID.
  //
  // The deadline covers the whole of sending: the wait for the send lock
  // (held by another sender while it writes) and the writing of this
  // message. When it passes before this message's turn, the send fails with
  // "context deadline exceeded" and nothing is sent; when it passes while
  // the frame is being written, the connection fails and closes with that
  // error (a part of a frame cannot be taken back), and later sends fail
  // with it.
  [[nodiscard]] Result<std::int64_t> SendMessage(Message m, const ReplyQueue& reply,
                                                 queue::Deadline deadline = queue::Deadline::Never())
      KV_EXCLUDES(send_mutex_, reply_mutex_);

  // Sends the request name with its parameters (the "parameters" entry is
  // present whenever the dictionary is, even empty), within the deadline as
  // SendMessage does.
  [[nodiscard]] Result<void> Send(std::string_view request, const std::optional<plist::Dict>& parameters,
                                  const ReplyQueue& reply, queue::Deadline deadline = queue::Deadline::Never());

  // Closes the connection. The tasks notice at their next read or write.
  [[nodiscard]] Result<void> Close();

  // Runs an authentication exchange on the caller's thread and returns its
  // outcome: the exchange's own failure, a failure of the connection, or a
  // send error (which also closes the connection). While it runs it is the
  // only taker of request() and the only waiter on Error(); it waits with no
  // time limit, until the exchange completes or the connection fails. On
  // success Authenticated() is true from then on. An exchange that has no
  // first message to send ends at once, without marking the client.
  [[nodiscard]] Result<void> Auth(std::shared_ptr<net::Auth> a);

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

  // True once an authentication exchange has succeeded on this client.
  bool Authenticated() const { return authenticated_.load(); }

  // Failures of the connection, offered to whoever waits there.
  queue::Queue<kv::Error>& Error() { return errors_; }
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
  // Variable names of the daemon's "observer.observe" requests.
  queue::Queue<std::string>& observer() { return observer_; }

  // The error operation: offers e on Error (dropped if nobody waits),
  // closes the connection, and offers a close failure the same way.
  void error(const kv::Error& e);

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
                                                   const std::function<Result<void>(const TLSStream&)>& check);

  explicit Client(std::unique_ptr<TLSStream> conn);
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
  // instead of its queue. A failure of the connection ends reading: it is
  // reported as the background reader always did, and the role is closed.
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

  std::unique_ptr<TLSStream> conn_;
  std::shared_ptr<net::Auth> auth_;  // the exchange most recently started (caller's thread only)
  std::atomic<bool> authenticated_{false};

  // sendMutex: guards send_id_, write_failed_ and writing. A sender may give
  // up waiting for it at its deadline; it is held while a frame is written,
  // which may take as long as that frame's own deadline.
  TimedMutex send_mutex_;
  std::int64_t send_id_ KV_GUARDED_BY(send_mutex_) = 0;
  // The error later sends fail with once a write has failed: "context
  // deadline exceeded" when a frame could not be written within its
  // deadline, else "use of closed network connection".
  std::optional<kv::Error> write_failed_ KV_GUARDED_BY(send_mutex_);
  Mutex reply_mutex_;  // replyMutex: taken after send_mutex_
  std::map<std::int64_t, ReplyQueue> reply_ KV_GUARDED_BY(reply_mutex_);

  MessageQueue request_{kPendingLimit};
  queue::Queue<std::string> observer_{kPendingLimit};
  queue::Queue<kv::Error> errors_{0};
  // The first failure, kept, then closed: an authentication exchange that
  // was busy at the moment of a failure still learns of it.
  queue::Queue<kv::Error> failed_{1};
  queue::Queue<kv::Error> refused_{1};
  queue::Queue<kv::Error> oversized_{1};
  std::atomic<bool> read_any_{false};  // whether a frame has arrived

  struct HandOver {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::atomic<std::size_t> deferred_hand_overs_{0};
  std::atomic<std::uint64_t> held_reply_bytes_{0};  // of the hand-overs still waiting
  Mutex hand_over_mutex_;
  std::vector<HandOver> hand_overs_ KV_GUARDED_BY(hand_over_mutex_);
  // The queues of the hand-over threads that have not yet handed their reply
  // over, once per thread.
  std::multiset<const MessageQueue*> handing_over_ KV_GUARDED_BY(hand_over_mutex_);

  // The reading role: holds the read state while nobody reads; closed once
  // reading has ended.
  queue::Queue<ReadState> role_{1};
  // The failure that ended reading, set before the role closes, for the
  // senders that were not waiting on Error when it was offered there.
  Mutex read_failure_mutex_;
  std::optional<kv::Error> read_failure_ KV_GUARDED_BY(read_failure_mutex_);
  // Senders in Await, and whether the background reader holds the role
  // (each checks the other's after setting its own).
  std::atomic<int> awaiting_{0};
  std::atomic<bool> background_reads_{false};
  std::atomic<std::chrono::milliseconds::rep> idle_take_over_ms_{kIdleTakeOver.count()};
  std::atomic<std::size_t> own_replies_{0};
  // Times the role was handed on, for the background reader to see it busy.
  std::atomic<std::uint64_t> role_releases_{0};
  // Readable when a sender waits for the role the background reader holds,
  // or when the client goes.
  int wake_fd_ = -1;
  Mutex idle_mutex_;
  std::condition_variable_any idle_cv_;
  bool stopping_ KV_GUARDED_BY(idle_mutex_) = false;

  std::thread reader_;
};

}  // namespace kv::net

#endif  // KV_NET_KV_CLIENT_H_
