// The authentication exchange: the daemon is asked which methods it
// accepts; the client-certificate method is preferred (the certificate was
// presented, if there is one, in the TLS handshake), otherwise PAM, in which
// the daemon relays the prompts of a PAM conversation as
// "authenticator.converse" requests and the tool answers them, from a user
// name and password it was given or by asking the user.
//
// Every failure of the exchange itself (a message of the wrong shape, a
// non-zero status, no usable method, an error item, an answer that cannot be
// read) reads "malformed auth reply"; failures of the connection are
// returned as they are.
#ifndef KV_AUTH_AUTH_H_
#define KV_AUTH_AUTH_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/prompter.h"
#include "base/error.h"
#include "net/wire/message.h"
#include "queue/queue.h"

namespace kv::net {
class Client;
}  // namespace kv::net

namespace kv::auth {


// The outcome of an exchange: closed with no item on success; on failure
// one error is put on it, then it is closed.
using CompletionQueue = std::shared_ptr<queue::Queue<kv::Error>>;

// An authentication exchange, driven by Authenticate.
//
// Threads: Authenticate calls Start, then Next, on its caller's thread, one
// call at a time; an exchange is not shared between threads. The client
// given to Start is borrowed for that call only. The completion queue is
// shared, and may outlive the exchange.
class Auth {
 public:
  virtual ~Auth() = default;

  // Handles one message from the daemon (a reply to the exchange's own
  // requests, or a request of the daemon's) and returns what to send next.
  // A result whose Reply is true is sent without awaiting a reply.
  virtual std::optional<net::Message> Next(const net::Message& m) = 0;

  struct Started {
    std::optional<net::Message> first;  // the first message to send, if any
    CompletionQueue complete;
  };
  // Begins the exchange.
  virtual Started Start(net::Client& client) = 0;
};

// The stage of a pamCredentialsAuth.
enum pamstage : std::int32_t {
  expectMethods = 0,       // the reply to "authenticator.methods"
  expectAuthenticate = 1,  // the reply to "authenticator.authenticate" with "PAM"
  expectConverse = 2,      // the daemon's "authenticator.converse" requests
  expectCertificate = 3,   // the reply to "authenticator.authenticate" with "certificate"
};

// What one exchange may take from the daemon: conversation rounds answered,
// the bytes of the answers of one round, and the bytes of the daemon's texts
// shown to the user. Past any of them the exchange fails as a malformed one
// does.
inline constexpr int kMaxConverseRounds = 64;
inline constexpr std::size_t kMaxRoundAnswerBytes = 64 << 10;
inline constexpr std::size_t kMaxShownBytes = 64 << 10;

// The PAM and certificate exchange. A record serves one exchange.
//
// Threads: as Auth. Without a prompter, the daemon's texts are not shown
// and a prompt the exchange cannot answer itself fails it.
//
// The daemon's texts (prompts, information and error items) are shown with
// every control character as a visible escape (base/visible_text.h). Each
// answer lives in one buffer, moved and never copied into the converse
// message, which is marked Secret so that the client wipes it once sent.
class pamCredentialsAuth final : public Auth {
 public:
  pamCredentialsAuth(bool autofill, std::string username, std::string password, std::shared_ptr<Prompter> prompter);
  // The password's bytes are wiped (already when the exchange ends).
  ~pamCredentialsAuth() override;
  pamCredentialsAuth(const pamCredentialsAuth&) = delete;
  pamCredentialsAuth& operator=(const pamCredentialsAuth&) = delete;

  std::optional<net::Message> Next(const net::Message& m) override;
  Started Start(net::Client& client) override;

 private:
  // Ends the exchange: closes the completion queue and wipes the password.
  void Finish();
  // Ends the exchange with "malformed auth reply", followed by what went
  // wrong and what to do when a cause was noted (cause_).
  void Failed();
  // Notes why the exchange is about to fail; the first cause noted stays.
  void Because(std::string cause);
  // Handles one converse request's items; false on failure.
  bool Converse(const net::Message& m, std::optional<net::Message>& send);
  // The answer to a prompt item; none when a prompt gets no answer.
  [[nodiscard]] Result<std::optional<std::string>> Answer(const plist::Dict& item);
  // Shows a daemon text (escaped) and then the end given; false once the
  // texts shown pass kMaxShownBytes.
  [[nodiscard]] bool Show(const std::string& text, std::string_view end);

  std::string cause_;  // why the exchange failed, for the user
  bool autofill;
  std::string username;
  std::string password;
  pamstage expect = expectMethods;
  CompletionQueue complete;
  std::shared_ptr<Prompter> prompter_;
  int rounds_ = 0;         // conversation rounds answered
  std::size_t shown_ = 0;  // bytes of daemon texts shown
};

// How long the exchange waits for the daemon to send something: after
// each message it sent and each one it took, `reply`; after a round's
// answers, until the daemon's next request, `after_answers`, which leaves
// room for a daemon that tells a failed password check late. The time an
// exchange spends on a message (at a prompt, say) is not counted.
struct Waits {
  std::chrono::milliseconds reply{5000};
  std::chrono::milliseconds after_answers{40000};
};

// The waits of the exchanges that start after the call, on any thread; the
// default ones until then. Tests shorten them.
void SetWaits(Waits waits);
Waits CurrentWaits();

// Runs the exchange on the caller's thread and returns its outcome: the
// exchange's own failure, a failure of the connection, a send error (which
// also ends the connection), or, when the daemon sends nothing within a
// wait (Waits), "the daemon sent nothing for <limit> after <request>",
// naming the request last sent. While it runs it is the only taker of
// client.request() and the only waiter on client.Error(). On success the
// client is marked authenticated. An exchange that has no first message to
// send ends at once, without marking the client.
[[nodiscard]] Result<void> Authenticate(net::Client& client, std::shared_ptr<Auth> a);

// An exchange that puts every prompt to the user.
std::shared_ptr<pamCredentialsAuth> NewPAMAuth(std::shared_ptr<Prompter> prompter);
// An exchange that answers the user-name and password prompts from the
// texts given (from the connection URL or a netrc entry).
std::shared_ptr<pamCredentialsAuth> NewPAMCredentialsAuth(std::string username, std::string password,
                                                          std::shared_ptr<Prompter> prompter = nullptr);

}  // namespace kv::auth

#endif  // KV_AUTH_AUTH_H_
