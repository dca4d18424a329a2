/*
 * Runs a TLS server on a Unix-domain socket whose behaviour towards each client is a test's
 * script. The acceptor thread gives every accepted connection a thread, which does the handshake,
 * runs the script and then idles until the peer stops. Shutdown relies on order: end accepting,
 * shut the sockets down, raise the stop flag, join the sessions.
 */
#include "testing/hostile_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "net/address/unix_socket.h"
#include "net/client/frame_io.h"
#include "testing/identity.h"

namespace kv::testing {

Result<net::Message> HostileSession::Read() {
  return net::ReadMessage(*conn_, net::FrameLimits{.max_value_bytes = 0});
}

bool HostileSession::ReadRaw(std::size_t n) {
  std::string buf(64 * 1024, '\0');
  while (n > 0) {
    // Asking for no more than n leaves later bytes unread: for n = 100000 the first read takes at
    // most 65536, and 34464 remain if it fills.
    auto r = conn_->Read(buf.data(), std::min(n, buf.size()));
    if (!r) return false;
    n -= *r;
  }
  return true;
}

bool HostileSession::Write(std::string_view bytes) { return conn_->Write(bytes).has_value(); }

bool HostileSession::Write(const net::Message& m) {
  auto frame = m.Bytes();
  return frame && Write(*frame);
}

bool HostileSession::Reply(std::int64_t id, plist::Value response) {
  plist::Dict contents{{"status", plist::Value::UInt64(0)}, {"response", std::move(response)}};
  return Write(net::Message{id, plist::Value::FromDict(std::move(contents)), true});
}

void HostileSession::Idle() {
  while (!stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

HostilePeer::HostilePeer(std::string path, Script script, net::ClientCertificateMode mode)
    : path_(std::move(path)), script_(std::move(script)) {
  // Made once per process and shared by all peers, so only the first one pays for generating a
  // key.
  static const Identity identity = NewIdentity("hostile kvd");
  auto ctx = net::NewServerContext(identity.certificate.get(), {}, identity.key.get(), mode);
  if (!ctx) throw std::runtime_error(ctx.error().message());
  ctx_ = std::move(*ctx);
  ::unlink(path_.c_str());
  auto listener = net::ListenUnix(path_, 8);
  if (!listener) {
    throw std::runtime_error(listener.error().Is(net::ErrUnixPathTooLong) ? "socket path too long"
                                                                      : listener.error().message());
  }
  listener_ = *listener;
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

HostilePeer::~HostilePeer() {
  ::shutdown(listener_, SHUT_RDWR);
  // Once the acceptor has ended, nothing adds to sessions_, so the loop below can join without the
  // lock.
  acceptor_.join();
  ::close(listener_);
  {
    // Sessions keep their sockets open until stopping_ is set, so these
    // descriptors are still theirs.
    MutexLock lock(mu_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopping_ = true;
  // Idle returns only when stopping_ is set, so joining before that would hang.
  for (std::thread& t : sessions_) t.join();
  ::unlink(path_.c_str());
}

void HostilePeer::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    MutexLock lock(mu_);
    fds_.push_back(fd);
    sessions_.emplace_back([this, fd] {
      auto conn = net::ServerStream::Accept(fd, ctx_.get());
      if (!conn) return;
      HostileSession session(std::move(*conn), fd, &stopping_);
      script_(session);
      // Keeps the stream alive after the script returns, so the client sees no close merely
      // because the script ended.
      session.Idle();
    });
  }
}

}  // namespace kv::testing
