#include "kvd_sim/daemon.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include "base/file.h"
#include "cert/selfsigned/identity.h"
#include "cert/selfsigned/selfsigned.h"
#include "net/kv/client.h"
#include "net/kv/frame_io.h"

namespace kv::kvdsim {
namespace {

using plist::Dict;
using plist::Value;

// Statuses of the wire protocol.
constexpr std::int32_t kBadlyFormedRequest = -401;
constexpr std::int32_t kUnknownObject = -402;
constexpr std::int32_t kUnknownElement = -403;
constexpr std::int32_t kMissingParameter = -404;
constexpr std::int32_t kInvalidParameter = -405;
constexpr std::int32_t kAuthenticationRequired = -500;

// Limits that keep a broken or hostile client from exhausting the daemon.
constexpr std::int64_t kMaxDelayMs = 60000;           // the longest sim.delay
constexpr int kHandshakeTimeoutMs = 10000;            // the TLS handshake, per socket read or write
constexpr std::size_t kMaxConnections = 64;           // open at once; more are closed at once
constexpr int kAcceptBackOffMs = 100;                 // after accept runs out of descriptors
// Requests may carry files as parameters: larger frames than a client
// takes, and a fixed ceiling on their decoded values all the same.
constexpr net::FrameLimits kRequestLimits{.max_frame = 64 << 20, .max_value_bytes = std::uint64_t{512} << 20};

// Bounds each blocking read and write on the socket (0: none again).
void SetSocketTimeout(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Value Status(std::int32_t status, const std::string& reason = "") {
  Dict d{{"status", Value::Integer(status)}};
  if (!reason.empty()) d.emplace("detail", Value::FromDict({{"reason", Value::Text(reason)}}));
  return Value::FromDict(std::move(d));
}

Value Success(Value response) {
  return Value::FromDict({{"status", Value::UInt64(0)}, {"response", std::move(response)}});
}

Value Done() { return Value::FromDict({{"status", Value::UInt64(0)}}); }

// The parameters of a request: the dictionary, absent when the request has
// none; a "parameters" entry of another kind is a malformed request.
struct Parsed {
  std::string name;
  Dict parameters;
  bool ok = false;
};

Parsed Parse(const Value& contents) {
  Parsed p;
  const Dict* d = contents.If<Dict>();
  if (d == nullptr) return p;
  auto r = d->find("request");
  if (r == d->end() || !r->second.Is<std::string>()) return p;
  p.name = *r->second.If<std::string>();
  if (auto it = d->find("parameters"); it != d->end()) {
    const Dict* params = it->second.If<Dict>();
    if (params == nullptr) return p;
    p.parameters = *params;
  }
  p.ok = true;
  return p;
}

const Value* Param(const Dict& params, const std::string& key) {
  auto it = params.find(key);
  return it == params.end() ? nullptr : &it->second;
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

struct ServerIdentity {
  ssl::X509Ptr certificate;
  std::vector<ssl::X509Ptr> chain;
  ssl::EVPKeyPtr key;
};

// A fresh self-signed certificate, sealed and opened again with a password
// that lives only for this call.
Result<ServerIdentity> MakeIdentity() {
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) return Fail("cannot make a password");
  std::string password;
  for (unsigned char b : random) password += "0123456789abcdef"[b >> 4], password += "0123456789abcdef"[b & 15];
  auto p12 = selfsigned::SelfSignedCertificate(1, password);
  if (!p12) return Fail(Wrap("self-signed certificate: ", p12.error()));
  auto opened = selfsigned::LoadPKCS12(*p12, password);
  if (!opened) return Fail(Wrap("self-signed certificate: ", opened.error()));
  ServerIdentity id;
  id.certificate.reset(opened->certificate.release());
  id.key.reset(opened->key.release());
  return id;
}

Result<ServerIdentity> LoadIdentity(const std::string& cert_path, const std::string& key_path) {
  auto cert_pem = ReadFile(cert_path);
  if (!cert_pem) return Fail(cert_pem.error());
  auto key_pem = ReadFile(key_path);
  if (!key_pem) return Fail(key_pem.error());
  ServerIdentity id;
  BIO* b = BIO_new_mem_buf(cert_pem->data(), static_cast<int>(cert_pem->size()));
  while (X509* c = PEM_read_bio_X509(b, nullptr, nullptr, nullptr)) {
    if (id.certificate) {
      id.chain.emplace_back(c);
    } else {
      id.certificate.reset(c);
    }
  }
  BIO_free(b);
  b = BIO_new_mem_buf(key_pem->data(), static_cast<int>(key_pem->size()));
  id.key.reset(PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr));
  BIO_free(b);
  ERR_clear_error();
  if (!id.certificate) return Fail("no certificate in " + cert_path);
  if (!id.key) return Fail("no private key in " + key_path);
  return id;
}

// Whether this process's network namespace is a closed test network: it
// holds lo and veth links only (the discovery test bed), so no address of
// it is reachable from outside the machine.
bool InClosedNetwork() {
  struct if_nameindex* list = ::if_nameindex();
  if (!list) return false;
  bool closed = true;
  for (struct if_nameindex* i = list; i->if_index != 0; ++i) {
    const std::string name = i->if_name;
    if (name != "lo" && !name.starts_with("veth")) closed = false;
  }
  ::if_freenameindex(list);
  return closed;
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4;
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

Value Vocabulary::Answer(const Value& contents) {
  Parsed p = Parse(contents);
  if (!p.ok) return Status(kBadlyFormedRequest, "not a request");
  const std::string object = p.name.substr(0, p.name.find('.'));
  const std::string element = p.name.find('.') == std::string::npos ? "" : p.name.substr(p.name.find('.') + 1);

  std::lock_guard lock(mu_);
  if (object == "build") {
    if (element == "version") return Success(Value::Text("5.10"));
    if (element == "revision") return Success(Value::UInt64(1042));
    return Status(kUnknownElement, p.name);
  }
  if (object == "scheduler") {
    if (element == "enabled") return Success(Value::Bool(scheduler_enabled_));
    if (element == "setenabled") {
      const Value* enabled = Param(p.parameters, "enabled");
      if (enabled == nullptr) return Status(kMissingParameter, "enabled");
      if (!enabled->Is<bool>()) return Status(kInvalidParameter, "enabled must be a boolean");
      scheduler_enabled_ = *enabled->If<bool>();
      return Done();
    }
    return Status(kUnknownElement, p.name);
  }
  if (object == "store") {
    if (element == "keys") {
      plist::Array keys;
      for (const auto& [k, v] : store_) keys.push_back(Value::Text(k));
      return Success(Value::FromArray(std::move(keys)));
    }
    if (element == "set" || element == "get") {
      const Value* key = Param(p.parameters, "key");
      if (key == nullptr) return Status(kMissingParameter, "key");
      if (!key->Is<std::string>()) return Status(kInvalidParameter, "key must be text");
      const std::string& k = *key->If<std::string>();
      if (element == "get") {
        auto it = store_.find(k);
        if (it == store_.end()) return Status(kInvalidParameter, "no value under " + k);
        return Success(it->second);
      }
      const Value* value = Param(p.parameters, "value");
      if (value == nullptr) return Status(kMissingParameter, "value");
      store_.insert_or_assign(k, *value);
      return Done();
    }
    return Status(kUnknownElement, p.name);
  }
  return Status(kUnknownObject, p.name);
}

// One connection's conversation.
class Session {
 public:
  Session(net::TLSStream& conn, Vocabulary& vocabulary, int stop_fd, bool verbose,
          std::function<void(const std::string&)> log, const AuthOptions& auth, X509_STORE* trust)
      : conn_(conn),
        vocabulary_(vocabulary),
        stop_fd_(stop_fd),
        verbose_(verbose),
        log_(std::move(log)),
        auth_options_(auth),
        auth_(auth, trust, [this](Value contents) { return Send(std::move(contents)); }, log_, verbose) {}

  void Run() {
    for (;;) {
      auto m = net::ReadMessage(conn_, kRequestLimits);
      if (!m) {
        if (verbose_) log_("connection ended: " + m.error().message());
        return;
      }
      if (m->Reply) continue;  // answers to the daemon's own requests
      if (!Handle(*m)) return;
    }
  }

 private:
  // Returns false when the connection is to end.
  bool Handle(const net::Message& m) {
    Parsed p = Parse(m.Contents);
    if (verbose_) log_("request " + std::to_string(m.ID) + ": " + (p.ok ? p.name : plist::Literal(m.Contents)));
    if (p.ok && p.name.starts_with("authenticator.")) {
      bool start = false;
      Value answer = auth_.Handle(p.name, p.parameters, conn_, &start);
      if (!Reply(m.ID, std::move(answer))) return false;
      if (start) auth_.StartConversation();
      return true;
    }
    if (p.ok && !auth_.authenticated() && IsProtected(auth_options_, p.name)) {
      return Reply(m.ID, Status(kAuthenticationRequired, "Authentication Required"));
    }
    if (!p.ok || !p.name.starts_with("sim.")) return Reply(m.ID, vocabulary_.Answer(m.Contents));

    const Dict& params = p.parameters;
    const std::string op = p.name.substr(4);
    if (op == "reply") {
      Dict d;
      const Value* omit = Param(params, "omit-status");
      if (!(omit && omit->Is<bool>() && *omit->If<bool>())) {
        const Value* status = Param(params, "status");
        d.emplace("status", status ? *status : Value::UInt64(0));
      }
      if (const Value* r = Param(params, "response")) d.emplace("response", *r);
      if (const Value* r = Param(params, "detail")) d.emplace("detail", *r);
      return Reply(m.ID, Value::FromDict(std::move(d)));
    }
    if (op == "contents") {
      const Value* c = Param(params, "contents");
      return Reply(m.ID, c ? *c : Value::Text(""));
    }
    if (op == "delay") {
      const Value* ms = Param(params, "milliseconds");
      std::int64_t wait = 0;
      if (ms && ms->Is<std::uint64_t>()) {
        wait = static_cast<std::int64_t>(std::min<std::uint64_t>(*ms->If<std::uint64_t>(), kMaxDelayMs));
      }
      if (ms && ms->Is<std::int32_t>()) wait = *ms->If<std::int32_t>();
      wait = std::clamp<std::int64_t>(wait, 0, kMaxDelayMs);  // no negative or endless waits
      // Waits on the stop signal, so a stopping daemon does not linger.
      pollfd pfd{stop_fd_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(wait)) > 0) return false;
      return Reply(m.ID, Success(Value::Integer(wait)));
    }
    if (op == "withhold") return true;
    if (op == "duplicate") {
      if (!Reply(m.ID, Success(Value::Text("original")))) return false;
      net::Message dup{m.ID, Success(Value::Text("duplicate")), true};
      if (auto frame = dup.Bytes()) deferred_.push_back(*frame);
      return true;
    }
    if (op == "stray") {
      if (!Reply(m.ID, Success(Value::Text("stray sent")))) return false;
      net::Message stray{m.ID + (std::int64_t{1} << 40), Success(Value::Text("stray")), true};
      if (auto frame = stray.Bytes()) deferred_.push_back(*frame);
      return true;
    }
    if (op == "garble") {
      const std::string body = "bplist00\xff\xff\xff";
      std::string frame = {0, 0, 7, '\xd5', 1, 0, 0, 0, 17, 0, 0, 0, 0, 0, 0, 0, static_cast<char>(body.size())};
      return Write(frame + body);
    }
    if (op == "close") {
      (void)conn_.Close();
      return false;
    }
    if (op == "observe") {
      const Value* variable = Param(params, "variable");
      Dict notice{{"request", Value::Text("observer.observe")},
                  {"parameters", Value::FromDict({{"variable", variable ? *variable : Value::Text("")}})}};
      if (!Send(Value::FromDict(std::move(notice)))) return false;
      return Reply(m.ID, Done());
    }
    if (op == "request") {
      const Value* c = Param(params, "contents");
      if (!Send(c ? *c : Value::Text(""))) return false;
      return Reply(m.ID, Done());
    }
    if (op == "peer") {
      Dict d{{"tls", Value::Text(conn_.version())}};
      ssl::X509Ptr cert = conn_.PeerCertificate();
      d.emplace("certificate", Value::Bool(cert != nullptr));
      if (cert) {
        char buf[256];
        X509_NAME_oneline(X509_get_subject_name(cert.get()), buf, sizeof buf);
        d.emplace("subject", Value::Text(buf));
      }
      return Reply(m.ID, Success(Value::FromDict(std::move(d))));
    }
    if (op == "id") return Reply(m.ID, Success(Value::Integer(m.ID)));
    if (op == "answers") return Reply(m.ID, Success(Value::FromArray(auth_.ScriptedAnswers())));
    return Reply(m.ID, Status(kUnknownElement, p.name));
  }

  // Sends a request of the daemon's own; also called from an
  // authentication conversation's thread.
  bool Send(Value contents) {
    std::lock_guard lock(write_mu_);
    auto frame = net::Message{++daemon_id_, std::move(contents), false}.Bytes();
    return frame && WriteLocked(*frame);
  }

  bool Reply(std::int64_t id, Value contents) {
    std::lock_guard lock(write_mu_);
    for (const std::string& frame : deferred_) {
      if (!WriteLocked(frame)) return false;
    }
    deferred_.clear();
    auto frame = net::Message{id, std::move(contents), true}.Bytes();
    if (!frame) {
      log_("cannot encode a reply: " + frame.error().message());
      return false;
    }
    return WriteLocked(*frame);
  }

  bool Write(const std::string& frame) {
    std::lock_guard lock(write_mu_);
    return WriteLocked(frame);
  }

  bool WriteLocked(const std::string& frame) {
    auto n = conn_.Write(frame);
    if (!n && verbose_) log_("write failed: " + n.error().message());
    return n.has_value();
  }

  net::TLSStream& conn_;
  Vocabulary& vocabulary_;
  const int stop_fd_;
  const bool verbose_;
  std::function<void(const std::string&)> log_;
  const AuthOptions& auth_options_;
  std::mutex write_mu_;  // one frame at a time, from the reader or a conversation
  std::vector<std::string> deferred_;
  std::int64_t daemon_id_ = 0;
  // Last: a conversation still running ends before the rest goes.
  SessionAuth auth_;
};

Result<std::unique_ptr<Daemon>> Daemon::Start(const Options& options) {
  if (options.socket_path.empty() && options.tcp_address.empty()) {
    return Fail("nothing to listen on: give a socket path or a loopback TCP address");
  }
  if (options.certificate_file.empty() != options.key_file.empty()) {
    return Fail("a certificate file and a key file go together");
  }
  std::unique_ptr<Daemon> d(new Daemon(options));
  if (::pipe2(d->stop_pipe_, O_CLOEXEC) != 0) return Fail(Errno("pipe"));
  // Connections wait in the listen queue until the acceptors start.
  if (auto r = d->Listen(); !r) return Fail(r.error());
  auto identity = options.certificate_file.empty() ? MakeIdentity()
                                                   : LoadIdentity(options.certificate_file, options.key_file);
  if (!identity) return Fail(identity.error());
  std::vector<X509*> chain;
  for (auto& c : identity->chain) chain.push_back(c.get());
  auto ctx = net::NewServerContext(identity->certificate.get(), chain, identity->key.get(), options.client_certificate);
  if (!ctx) return Fail(ctx.error());
  d->ctx_ = ctx->release();
  if (!options.auth.trust_file.empty()) {
    auto trust = LoadTrustStore(options.auth.trust_file);
    if (!trust) return Fail(trust.error());
    d->trust_ = *trust;
  }
  for (int listener : d->listeners_) {
    d->acceptors_.emplace_back([daemon = d.get(), listener] { daemon->AcceptLoop(listener); });
  }
  return d;
}

Result<void> Daemon::Listen() {
  if (!options_.socket_path.empty()) {
    const std::string& path = options_.socket_path;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return Fail("socket path too long: " + path);
    std::memcpy(addr.sun_path, path.data(), path.size());
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) return Fail("not a socket, left alone: " + path);
      // A socket file nobody answers on is left over from an earlier run.
      int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(probe);
      if (live) return Fail("socket in use: " + path);
      ::unlink(path.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(Errno("socket"));
    listeners_.push_back(fd);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      return Fail(Errno("listen unix " + path));
    }
    owns_socket_file_ = true;
    ::chmod(path.c_str(), 0600);  // the user's own daemon
    if (::listen(fd, 16) != 0) return Fail(Errno("listen unix " + path));
  }
  if (!options_.tcp_address.empty()) {
    auto parts = net::SplitHostPort(options_.tcp_address);
    if (!parts) return Fail(parts.error());
    std::string host = parts->first == "localhost" ? "127.0.0.1" : parts->first;
    if (!IsLoopbackHost(host) && !InClosedNetwork()) {
      return Fail("listens on loopback addresses only, not " + options_.tcp_address);
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), parts->second.c_str(), &hints, &found);
    if (rc != 0) return Fail("listen tcp " + options_.tcp_address + ": " + ::gai_strerror(rc));
    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int bound = fd < 0 ? -1 : ::bind(fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    if (fd < 0 || bound != 0 || ::listen(fd, 16) != 0) {
      std::string e = Errno("listen tcp " + options_.tcp_address);
      if (fd >= 0) ::close(fd);
      return Fail(e);
    }
    listeners_.push_back(fd);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    char text[INET6_ADDRSTRLEN] = "";
    int port = 0;
    if (ss.ss_family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
      port = ntohs(a->sin_port);
      tcp_bound_ = std::string(text) + ":" + std::to_string(port);
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
      port = ntohs(a->sin6_port);
      tcp_bound_ = "[" + std::string(text) + "]:" + std::to_string(port);
    }
  }
  return {};
}

void Daemon::AcceptLoop(int listener) {
  for (;;) {
    pollfd p[2] = {{listener, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0 || stopping_.load()) return;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: the listener stays ready, so wait a
      // little (or for the stop signal) before trying again.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        if (options_.verbose) Log(std::string("accept: ") + std::strerror(errno) + ", backing off");
        pollfd stop{stop_pipe_[0], POLLIN, 0};
        (void)::poll(&stop, 1, kAcceptBackOffMs);
      }
      continue;
    }
    int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly on Unix sockets
    connections_++;
    std::lock_guard lock(connections_mu_);
    // Finished connections are joined and forgotten.
    for (auto it = open_.begin(); it != open_.end();) {
      if (it->finished.load()) {
        it->thread.join();
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
    if (open_.size() >= kMaxConnections) {
      if (options_.verbose) Log("too many connections, refusing one");
      ::close(fd);
      continue;
    }
    Connection& c = open_.emplace_back();
    c.fd = fd;
    c.thread = std::thread([this, &c] { Serve(&c); });
  }
}

void Daemon::Serve(Connection* c) {
  int fd;
  {
    std::lock_guard lock(c->mu);
    fd = c->fd;
  }
  // The TLS stream gets its own descriptor; the connection record keeps the
  // first so that stopping can shut the socket down at any moment.
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own >= 0) {
    // A client that stalls in the handshake is given up on.
    SetSocketTimeout(own, kHandshakeTimeoutMs);
    auto conn = net::ServerStream::Accept(own, ctx_);
    if (conn) SetSocketTimeout(own, 0);
    if (!conn) {
      if (options_.verbose) Log("handshake failed: " + conn.error().message());
    } else {
      if (options_.verbose) Log("connected, " + (*conn)->version());
      // The session alone reads and writes the connection, on this thread:
      // its reads wait in the socket itself. Stopping shuts the socket down,
      // which ends a blocked read as before.
      // A PAM conversation writes from a thread of its own while this one
      // reads: such connections stay non-blocking.
      const bool converses = std::find(options_.auth.methods.begin(), options_.auth.methods.end(), "PAM") !=
                             options_.auth.methods.end();
      if (!converses) {
        if (auto blocking = (*conn)->SetBlocking(); !blocking && options_.verbose) {
          Log("staying non-blocking: " + blocking.error().message());
        }
      }
      Session session(**conn, vocabulary_, stop_pipe_[0], options_.verbose, [this](const std::string& l) { Log(l); },
                      options_.auth, trust_);
      session.Run();
    }
  }
  {
    std::lock_guard lock(c->mu);
    ::close(c->fd);
    c->fd = -1;
  }
  c->finished = true;
}

void Daemon::Log(const std::string& line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::fprintf(stderr, "kvd-sim: %s\n", line.c_str());
}

Daemon::~Daemon() {
  stopping_ = true;
  if (stop_pipe_[1] >= 0) (void)!::write(stop_pipe_[1], "x", 1);
  for (std::thread& t : acceptors_) t.join();
  for (int fd : listeners_) ::close(fd);
  {
    std::lock_guard lock(connections_mu_);
    for (Connection& c : open_) {
      std::lock_guard cl(c.mu);
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
  }
  for (Connection& c : open_) c.thread.join();
  if (owns_socket_file_) ::unlink(options_.socket_path.c_str());
  if (ctx_) SSL_CTX_free(ctx_);
  if (trust_) X509_STORE_free(trust_);
  for (int fd : stop_pipe_) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace kv::kvdsim
