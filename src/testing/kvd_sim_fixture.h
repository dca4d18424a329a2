// Test support for the kvd-sim tests: a fixture that starts daemons in a
// fresh directory, connects clients to them and asks them requests.
#ifndef KV_TESTING_KVD_SIM_FIXTURE_H_
#define KV_TESTING_KVD_SIM_FIXTURE_H_

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "kvd_sim/daemon.h"
#include "api/notice.h"
#include "net/client/client.h"
#include "net/client/dial.h"
#include "testing/tls_peer.h"
#include "net/tls/tls_client.h"
#include "plist/value.h"
#include "testing/identity.h"
#include "testing/temp_dir.h"

namespace kv::testing {

class KvdSimTest : public ::testing::Test {
 protected:
  // Starts a daemon on the test's socket. Unless the options name a
  // certificate, it presents a quick P-256 one (SelfSignedCertificate's
  // RSA key takes its time; one test covers it).
  std::unique_ptr<kvdsim::Daemon> StartDaemon(kvdsim::Options o = {}) {
    if (o.socket_path.empty() && o.tcp_address.empty()) o.socket_path = dir_.Path("kvd");
    if (o.certificate_file.empty()) {
      Identity id = NewIdentity("kvd-sim test");
      o.certificate_file = dir_.Path("daemon-cert.pem");
      o.key_file = dir_.Path("daemon-key.pem");
      std::ofstream(o.certificate_file) << CertificatePEM(id.certificate.get());
      std::ofstream(o.key_file) << KeyPEM(id.key.get());
    }
    auto d = kvdsim::Daemon::Start(o);
    if (!d) throw std::runtime_error(d.error().message());
    return std::move(*d);
  }

  static std::unique_ptr<net::Client> Connect(const std::string& address, net::CertificateProvider p = {}) {
    auto c = net::Dial(address, p, {}, api::ReadNotice);
    if (!c) throw std::runtime_error(c.error().message());
    return std::move(*c);
  }

  // A provider presenting the identity's certificate and key, which must
  // outlive it.
  static net::CertificateProvider Presenting(const Identity& id) {
    return [&id](const net::CertificateRequest&) -> Result<net::ClientCertificate> {
      net::ClientCertificate c;
      X509_up_ref(id.certificate.get());
      c.chain.emplace_back(id.certificate.get());
      EVP_PKEY_up_ref(id.key.get());
      c.key.reset(id.key.get());
      return c;
    };
  }

  // Sends a request and waits for the reply's contents.
  static plist::Dict Ask(net::Client& c, const std::string& name,
                         std::optional<plist::Dict> parameters = plist::Dict{}) {
    auto replies = net::NewReplyQueue();
    auto sent = SendRequest(c, name, parameters, replies);
    if (!sent) throw std::runtime_error(sent.error().message());
    auto got = replies->Take(queue::Deadline::After(std::chrono::seconds(5)));
    if (!got || !got->has_value()) throw std::runtime_error("no reply to " + name);
    const plist::Dict* d = (*got)->Contents.If<plist::Dict>();
    return d ? *d : plist::Dict{};
  }

  // A TLS connection to the daemon's socket that the test writes frames to
  // and reads from as it likes; fd is its socket (the stream's), for poll.
  struct RawConnection {
    int fd = -1;
    std::unique_ptr<net::TLSStream> conn;
  };
  static RawConnection RawConnect(const std::string& path) {
    RawConnection c;
    c.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect " + path);
    auto conn = net::Handshake(c.fd, {});
    if (!conn) throw std::runtime_error(conn.error().message());
    c.conn = std::move(*conn);
    return c;
  }
  // Whether the daemon ends the connection within a generous deadline (30
  // seconds of silence); what it sends before is passed over.
  static bool ClosedByDaemon(RawConnection& c) {
    char buf[4096];
    for (;;) {
      pollfd p{c.fd, POLLIN, 0};
      if (::poll(&p, 1, 30000) != 1) return false;
      if (!c.conn->Read(buf, sizeof buf)) return true;
    }
  }

  static plist::Value StatusOf(const plist::Dict& reply) {
    return reply.contains("status") ? reply.at("status") : plist::Value();
  }

  const TempDir dir_{"kvd-sim-test-"};
};

}  // namespace kv::testing

#endif  // KV_TESTING_KVD_SIM_FIXTURE_H_
