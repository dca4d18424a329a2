// Client: one connection to the daemon. It secures a Unix-domain or TCP
// socket with TLS and runs three tasks: a reader (`listen`) that turns
// incoming frames into messages, a router (`route`) that hands replies to
// the senders waiting for them and daemon-initiated requests on, and a
// writer (`broadcast`) that encodes and writes outgoing messages. Replies
// are matched to senders by message ID.
//
// Locks: sendMutex (ID assignment and the hand-over to the writer) is always
// taken before replyMutex (the reply registry); the router takes only
// replyMutex. The TLS stream has a lock of its own, held for one
// non-blocking read or write call at a time (tls_conn.h).
//
// Queues nobody takes from:
//  - A reply whose taker is waiting is handed over at once by the router;
//    otherwise a short-lived task waits to hand it over until it is taken
//    or its queue is closed, so a slow taker never holds up the router.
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
//  - Every frame is read under FrameLimits (message.h): 1 MiB, and 16 MiB
//    for its decoded values.
//  - Failures are offered on `Error` only to a taker waiting at that moment;
//    the first one is also kept for an authentication exchange, which must
//    not wait past the connection's failure.
#ifndef KV_NET_KV_CLIENT_H_
#define KV_NET_KV_CLIENT_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "net/kv/auth.h"
#include "net/kv/frame_io.h"
#include "net/kv/message.h"
#include "net/kv/tls_conn.h"
#include "plist/value.h"
#include "queue/deadline.h"
#include "queue/queue.h"

namespace kv::net {

// The daemon's socket when no address is given.
inline constexpr const char* kDefaultSocket = "/var/tmp/kelvane/kvd";

using MessageQueue = queue::Queue<Message>;
// The queue a reply is delivered on; shared, since the router may still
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

  // Stops the tasks: closes the connection and the internal queues and
  // waits for every task, hand-overs included. The tool itself never
  // destroys its client (the process exit ends it); tests and the reference
  // daemon do.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends a message, giving it the next ID (1 for the first message of a
  // client). With a reply queue, the reply with that ID is delivered on it.
  // Returns the ID given once the writer has taken the message. The message
  // is encoded first, on the caller's thread: a value with no property-list
  // form fails with the encoder's error, and nothing is sent (the ID is not
  // used). Fails with "duplicate sending message ID" (and the connection
  // closes) when the registry already holds the ID, and with "use of closed
  // network connection" once the writer has ended.
  //
  // The deadline covers the whole of sending: the wait for the send lock
  // and for the writer, and the writer's writing of this message. When it
  // passes before the writer takes the message, the send fails with
  // "context deadline exceeded" and nothing is sent; when it passes while
  // the frame is being written, the connection fails and closes with that
  // error (a part of a frame cannot be taken back), and later sends fail
  // with it.
  Result<std::int64_t> SendMessage(Message m, const ReplyQueue& reply,
                                   queue::Deadline deadline = queue::Deadline::Never());

  // Sends the request name with its parameters (the "parameters" entry is
  // present whenever the dictionary is, even empty), within the deadline as
  // SendMessage does.
  Result<void> Send(std::string_view request, const std::optional<plist::Dict>& parameters,
                    const ReplyQueue& reply, queue::Deadline deadline = queue::Deadline::Never());

  // Closes the connection. The tasks notice at their next read or write.
  Result<void> Close();

  // Runs an authentication exchange on the caller's thread and returns its
  // outcome: the exchange's own failure, a failure of the connection, or a
  // send error (which also closes the connection). While it runs it is the
  // only taker of request() and the only waiter on Error(); it waits with no
  // time limit, until the exchange completes or the connection fails. On
  // success Authenticated() is true from then on. An exchange that has no
  // first message to send ends at once, without marking the client.
  Result<void> Auth(std::shared_ptr<net::Auth> a);

  // True once an authentication exchange has succeeded on this client.
  bool Authenticated() const { return authenticated_.load(); }

  // Failures of the connection, offered to whoever waits there.
  queue::Queue<kv::Error>& Error() { return errors_; }
  // The daemon's refusal of the connection: a fatal TLS alert that ended it
  // before any frame arrived (a refused handshake or client certificate,
  // which TLS 1.3 reports after Dial has returned). Kept for whoever looks;
  // at most one, and never closed before the client goes.
  queue::Queue<kv::Error>& Refused() { return refused_; }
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
  // Replies dropped because too many were held for later takers, so far.
  std::size_t dropped_replies() const { return dropped_replies_.load(); }

  // The negotiated TLS version.
  std::string tls_version() const { return conn_->version(); }

 private:
  friend Result<std::unique_ptr<Client>> NewClient(int fd, const CertificateProvider& provider);

  explicit Client(std::unique_ptr<TLSConn> conn);
  void Start();

  void listen();
  void route();
  void broadcast();
  void routeReply(Message m);
  void routeRequest(Message m);
  // Puts an item on a kept queue, dropping the oldest when it is full.
  template <typename T>
  static void Keep(queue::Queue<T>& q, T item);
  void HandOverLater(ReplyQueue q, Message m);

  // A frame on its way to the writer, with the deadline of its sending.
  struct Outgoing {
    std::string frame;
    queue::Deadline deadline;
  };
  // The hand-over point between senders and the writer (capacity 0): a put
  // waits until the writer has taken the frame, or its deadline passes and
  // the frame is taken back.
  class Outbox {
   public:
    // Fails with "context deadline exceeded" when the deadline passes first
    // (the frame is then not sent), or with `closed` once the writer has
    // ended.
    Result<void> Put(Outgoing o, const kv::Error& closed);
    // An empty optional once closed.
    std::optional<Outgoing> Take();
    void Close();

   private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<Outgoing> slot_;
    std::uint64_t put_ = 0, taken_ = 0;  // frames offered, frames taken
    bool closed_ = false;
  };

  std::unique_ptr<TLSConn> conn_;
  std::shared_ptr<net::Auth> auth_;  // the exchange most recently started (caller's thread only)
  std::atomic<bool> authenticated_{false};
  MessageQueue in_{0};
  Outbox out_;
  // Set when a frame could not be written within its deadline: later sends
  // fail with "context deadline exceeded".
  std::atomic<bool> write_timed_out_{false};

  std::mutex send_mutex_;  // sendMutex: guards send_id_ and the hand-over to out_
  std::int64_t send_id_ = 0;
  std::mutex reply_mutex_;  // replyMutex: guards reply_; taken after send_mutex_
  std::map<std::int64_t, ReplyQueue> reply_;

  MessageQueue request_{kPendingLimit};
  queue::Queue<std::string> observer_{kPendingLimit};
  queue::Queue<kv::Error> errors_{0};
  // The first failure, kept, then closed: an authentication exchange that
  // was busy at the moment of a failure still learns of it.
  queue::Queue<kv::Error> failed_{1};
  queue::Queue<kv::Error> refused_{1};
  std::atomic<bool> read_any_{false};  // whether a frame has arrived

  struct HandOver {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::atomic<std::size_t> deferred_hand_overs_{0};
  std::atomic<std::size_t> dropped_replies_{0};
  std::atomic<std::uint64_t> held_reply_bytes_{0};  // of the hand-overs still waiting
  std::mutex hand_over_mutex_;  // guards hand_overs_ only
  std::vector<HandOver> hand_overs_;

  std::thread reader_, router_, writer_;
};

// Secures a connected stream socket with TLS (taking ownership of fd),
// performs the handshake at once, and starts the client's tasks.
Result<std::unique_ptr<Client>> NewClient(int fd, const CertificateProvider& provider);

// Connects a Unix-domain stream socket to the path, then NewClient.
Result<std::unique_ptr<Client>> DialUnix(const std::string& path, const CertificateProvider& provider);

// Connects by TCP to host:port (IPv6 literals in square brackets; every
// address of a host name is tried in turn), then NewClient.
Result<std::unique_ptr<Client>> DialTCP(const std::string& address, const CertificateProvider& provider);

// Chooses the transport by the address: empty, the default socket; a
// leading "/", a Unix-domain socket at that path; anything else, TCP.
Result<std::unique_ptr<Client>> Dial(const std::string& address, const CertificateProvider& provider);

// Splits host:port as the TCP dialer does. Fails with "address %s: missing
// port in address" and similar.
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address);

}  // namespace kv::net

#endif  // KV_NET_KV_CLIENT_H_
