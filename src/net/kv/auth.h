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
#ifndef KV_NET_KV_AUTH_H_
#define KV_NET_KV_AUTH_H_

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "net/kv/message.h"
#include "queue/queue.h"

namespace kv::net {

class Client;

// The outcome of an exchange: closed with no item on success; on failure
// one error is put on it, then it is closed.
using CompletionQueue = std::shared_ptr<queue::Queue<kv::Error>>;

// An authentication exchange, driven by Client::Auth.
//
// Threads: Client::Auth calls Start, then Next, on its caller's thread, one
// call at a time; an exchange is not shared between threads. The client
// given to Start is borrowed for that call only. The completion queue is
// shared, and may outlive the exchange.
class Auth {
 public:
  virtual ~Auth() = default;

  // Handles one message from the daemon (a reply to the exchange's own
  // requests, or a request of the daemon's) and returns what to send next.
  // A result whose Reply is true is sent without awaiting a reply.
  virtual std::optional<Message> Next(const Message& m) = 0;

  struct Started {
    std::optional<Message> first;  // the first message to send, if any
    CompletionQueue complete;
  };
  // Begins the exchange.
  virtual Started Start(Client& client) = 0;
};

// The stage of a pamCredentialsAuth.
enum pamstage : std::int32_t {
  expectMethods = 0,       // the reply to "authenticator.methods"
  expectAuthenticate = 1,  // the reply to "authenticator.authenticate" with "PAM"
  expectConverse = 2,      // the daemon's "authenticator.converse" requests
  expectCertificate = 3,   // the reply to "authenticator.authenticate" with "certificate"
};

// Where prompts are written and answers read when nobody supplied them.
struct Terminal {
  int in = STDIN_FILENO;    // echoed answers are read from it; no-echo ones need a terminal there
  std::FILE* out = stdout;  // prompts, information and error items
};

// The PAM and certificate exchange. A record serves one exchange.
//
// Threads: as Auth. The terminal's output stream is borrowed: it must
// outlive the exchange.
class pamCredentialsAuth final : public Auth {
 public:
  pamCredentialsAuth(bool autofill, std::string username, std::string password, Terminal terminal);
  // The password's bytes are wiped.
  ~pamCredentialsAuth() override;

  std::optional<Message> Next(const Message& m) override;
  Started Start(Client& client) override;

 private:
  // Ends the exchange with "malformed auth reply".
  void Failed();
  // Handles one converse request's items; false on failure.
  bool Converse(const Message& m, std::optional<Message>& send);
  // The answer to a prompt item; none when a prompt gets no answer.
  [[nodiscard]] Result<std::optional<std::string>> Answer(const plist::Dict& item);
  void Write(const std::string& text);

  bool autofill;
  std::string username;
  std::string password;
  pamstage expect = expectMethods;
  CompletionQueue complete;
  Terminal terminal_;
};

// An exchange that puts every prompt to the user.
std::shared_ptr<pamCredentialsAuth> NewPAMAuth(Terminal terminal = {});
// An exchange that answers the user-name and password prompts from the
// texts given (from the connection URL or a netrc entry).
std::shared_ptr<pamCredentialsAuth> NewPAMCredentialsAuth(std::string username, std::string password,
                                                          Terminal terminal = {});

}  // namespace kv::net

#endif  // KV_NET_KV_AUTH_H_
