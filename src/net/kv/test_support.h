// Test support for the transport: throwaway identities and a TLS peer that
// plays the daemon's side of a connection under the test's control.
#ifndef KV_NET_KV_TEST_SUPPORT_H_
#define KV_NET_KV_TEST_SUPPORT_H_

#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "net/kv/client.h"
#include "net/kv/dial.h"
#include "net/kv/frame_io.h"
#include "net/kv/message.h"
#include "net/kv/tls_client.h"
#include "net/kv/tls_stream.h"
#include "net/tls_server/server_context.h"
#include "net/tls_server/server_stream.h"
#include "ssl/openssl_ptr.h"

namespace kv::net::testing {

struct Identity {
  ssl::X509Ptr certificate;
  ssl::EVPKeyPtr key;
};

// A P-256 key with a certificate for it, signed by the issuer (self-signed
// when issuer is null).
inline Identity NewIdentity(const std::string& common_name, const Identity* issuer = nullptr) {
  Identity id;
  id.key.reset(EVP_EC_gen("P-256"));
  id.certificate.reset(X509_new());
  X509* c = id.certificate.get();
  X509_set_version(c, 2);
  static int serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 3600L * 24 * 365);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer->certificate.get()) : name);
  X509_set_pubkey(c, id.key.get());
  X509_sign(c, issuer ? issuer->key.get() : id.key.get(), EVP_sha256());
  return id;
}

inline std::string CertificatePEM(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

// The key as PEM: "pkcs8" (PRIVATE KEY), or "traditional" (RSA/EC PRIVATE
// KEY, that is PKCS #1 or SEC 1).
inline std::string KeyPEM(EVP_PKEY* k, bool pkcs8 = true) {
  BIO* b = BIO_new(BIO_s_mem());
  if (pkcs8) {
    PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    PEM_write_bio_PrivateKey_traditional(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  }
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

inline std::string SubjectOf(X509* c) {
  char buf[256];
  X509_NAME_oneline(X509_get_subject_name(c), buf, sizeof buf);
  return buf;
}

// The daemon's end of one connection.
class Peer {
 public:
  explicit Peer(ClientCertificateMode mode = ClientCertificateMode::kNone, int max_version = 0)
      : identity_(NewIdentity("kvd test peer")) {
    auto ctx = NewServerContext(identity_.certificate.get(), {}, identity_.key.get(), mode);
    if (!ctx) throw std::runtime_error(ctx.error().message());
    ctx_ = std::move(*ctx);
    if (max_version) SSL_CTX_set_max_proto_version(ctx_.get(), max_version);
  }
  ~Peer() {
    if (accepting_.joinable()) accepting_.join();
    conn_.reset();
  }

  SSL_CTX* context() { return ctx_.get(); }

  // Starts the handshake on the server end of a connection in the
  // background; Connected() waits for it.
  void Accept(int fd) {
    accepting_ = std::thread([this, fd] {
      auto c = ServerStream::Accept(fd, ctx_.get());
      if (c) {
        conn_ = std::move(*c);
      } else {
        accept_error_ = c.error().message();
      }
    });
  }
  // Waits for the handshake; empty text on success.
  std::string Connected() {
    if (accepting_.joinable()) accepting_.join();
    return accept_error_;
  }

  ServerStream& conn() { return *conn_; }

  [[nodiscard]] Result<Message> Read() { return ReadMessage(*conn_); }
  void Write(const Message& m) {
    auto frame = m.Bytes();
    if (!frame) throw std::runtime_error(frame.error().message());
    WriteRaw(*frame);
  }
  void WriteRaw(const std::string& bytes) {
    auto n = conn_->Write(bytes);
    if (!n) throw std::runtime_error(n.error().message());
  }
  // A reply with status 0 and the response.
  void Reply(std::int64_t id, plist::Value response) {
    plist::Dict contents{{"status", plist::Value::UInt64(0)}, {"response", std::move(response)}};
    Write(Message{id, plist::Value::FromDict(std::move(contents)), true});
  }

 private:
  Identity identity_;
  ssl::SSLCtxPtr ctx_;
  std::thread accepting_;
  std::unique_ptr<ServerStream> conn_;
  std::string accept_error_;
};

// The client's handshake with the peer over a socket pair, and the peer's
// outcome (empty text on success).
struct Handshaken {
  Result<std::unique_ptr<TLSStream>> client = Fail("not run");
  std::string server_error;
};

inline Handshaken Shake(Peer& peer, const CertificateProvider& provider) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
  peer.Accept(fds[1]);
  Handshaken h;
  h.client = Handshake(fds[0], provider);
  if (!h.client) ::shutdown(fds[1], SHUT_RDWR);  // let the server side finish
  h.server_error = peer.Connected();
  return h;
}

// A client connected over a socket pair to a peer the test drives as the
// daemon; the handshake is complete when the constructor returns. A peer
// whose side of the handshake fails (one that requires a certificate the
// client does not present) throws unless peer_may_fail.
struct ConnectedClient {
  Peer peer;
  std::unique_ptr<Client> client;

  explicit ConnectedClient(CertificateProvider provider = {},
                           ClientCertificateMode mode = ClientCertificateMode::kNone, bool peer_may_fail = false)
      : peer(mode) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    peer.Accept(fds[1]);
    auto c = NewClient(fds[0], provider);
    if (!c) throw std::runtime_error(c.error().message());
    client = std::move(*c);
    std::string err = peer.Connected();
    if (!err.empty() && !peer_may_fail) throw std::runtime_error(err);
  }
};

}  // namespace kv::net::testing

#endif  // KV_NET_KV_TEST_SUPPORT_H_
