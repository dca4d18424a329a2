/*
 * Runs both ends of a TLS connection in one process over a socket pair, with the server's
 * handshake on a background thread and the client's on the caller's. Accept starts that thread;
 * Connected joins it and returns its error text. Read, Write, WriteRaw and Reply use the stream
 * the thread stored, so they need a Connected that returned empty text first.
 */
#include "testing/tls_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "api/notice.h"
#include "api/reply.h"
#include "api/request.h"
#include "net/client/dial.h"
#include "net/client/frame_io.h"

namespace kv::testing {
namespace {

// A connected pair of Unix-domain stream sockets.
void SocketPair(int fds[2]) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
}

}  // namespace

Peer::Peer(net::ClientCertificateMode mode, int max_version) : identity_(NewIdentity("kvd test peer")) {
  auto ctx = net::NewServerContext(identity_.certificate.get(), {}, identity_.key.get(), mode);
  if (!ctx) throw std::runtime_error(ctx.error().message());
  ctx_ = std::move(*ctx);
  // With 0 the context keeps the maximum version it was made with.
  if (max_version) SSL_CTX_set_max_proto_version(ctx_.get(), max_version);
}

Peer::~Peer() {
  // Destroying a joinable std::thread terminates the process, and this one may still be writing
  // conn_ and accept_error_, so the join comes first.
  if (accepting_.joinable()) accepting_.join();
  conn_.reset();
}

void Peer::Accept(int fd) {
  // An earlier handshake must have been joined by now, since assigning over a joinable std::thread
  // terminates the process.
  accepting_ = std::thread([this, fd] {
    auto c = net::ServerStream::Accept(fd, ctx_.get());
    if (c) {
      conn_ = std::move(*c);
    } else {
      accept_error_ = c.error().message();
    }
  });
}

std::string Peer::Connected() {
  if (accepting_.joinable()) accepting_.join();
  return accept_error_;
}

Result<net::Message> Peer::Read() { return net::ReadMessage(*conn_); }

void Peer::Write(const net::Message& m) {
  auto frame = m.Bytes();
  if (!frame) throw std::runtime_error(frame.error().message());
  WriteRaw(*frame);
}

void Peer::WriteRaw(const std::string& bytes) {
  auto n = conn_->Write(bytes);
  if (!n) throw std::runtime_error(n.error().message());
}

void Peer::Reply(std::int64_t id, plist::Value response) {
  Write(net::Message{id, api::SuccessReply(std::move(response)), true});
}

Handshaken Shake(Peer& peer, const net::CertificateProvider& provider) {
  int fds[2];
  SocketPair(fds);
  peer.Accept(fds[1]);
  Handshaken h;
  h.client = net::Handshake(fds[0], provider);
  // Otherwise the server could wait for bytes that never come, and the join in Connected would
  // hang.
  if (!h.client) ::shutdown(fds[1], SHUT_RDWR);  // let the server side finish
  h.server_error = peer.Connected();
  return h;
}

ConnectedClient::ConnectedClient(net::CertificateProvider provider, net::ClientCertificateMode mode,
                                 bool peer_may_fail)
    : peer(mode) {
  int fds[2];
  SocketPair(fds);
  peer.Accept(fds[1]);
  auto c = net::NewClient(fds[0], provider, {}, api::ReadNotice);
  if (!c) throw std::runtime_error(c.error().message());
  client = std::move(*c);
  // In TLS 1.3 the client can finish before the server has judged its certificate, so the peer's
  // outcome is checked separately.
  std::string err = peer.Connected();
  if (!err.empty() && !peer_may_fail) throw std::runtime_error(err);
}

Result<void> SendRequest(net::Client& client, std::string_view name, const std::optional<plist::Dict>& parameters,
                         const net::ReplyQueue& reply, queue::Deadline deadline) {
  net::Message m;
  m.Contents = api::RequestRecord(name, parameters ? &*parameters : nullptr);
  // Only a failure to send is reported here; the answer is left to the reply queue.
  auto sent = client.SendMessage(std::move(m), reply, deadline);
  if (!sent) return Fail(sent.error());
  return {};
}

}  // namespace kv::testing
