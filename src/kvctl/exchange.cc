#include "kvctl/exchange.h"

#include <chrono>
#include <optional>
#include <string>

#include "api/notice.h"
#include "api/request.h"
#include "api/response.h"
#include "api/status.h"
#include "base/logger.h"
#include "base/secret.h"
#include "kvctl/authenticate.h"
#include "kvctl/client_certificate.h"
#include "kvctl/connection_url.h"
#include "kvctl/discovery.h"
#include "kvctl/known_daemons.h"
#include "kvctl/output.h"
#include "net/address/host_port.h"
#include "net/address/unix_socket.h"
#include "net/client/client.h"
#include "net/client/dial.h"
#include "plist/json_writer.h"
#include "plist/xml_writer.h"
#include "queue/deadline.h"
#include "queue/select.h"

namespace kv::kvctl {
namespace {

// What to try after a failed dial, for the failures a user can mend.
std::string ConnectionRemedy(const std::string& address, const Error& failure) {
  if (failure.Is(net::ErrNobodyListens)) {
    const std::string path = address.empty() ? net::kDefaultSocket : address;
    return "; is kvd running? kvd-sim -socket " + path + " starts a stand-in";
  }
  if (failure.Is(net::ErrMissingPort)) {
    if (address.find('/') != std::string::npos) return "; a socket is named by its absolute path: kv:///absolute/path";
    return "; give the daemon's port: kv://" + address + ":PORT";
  }
  return "";
}

// The certificate the tool presents when the daemon asks for one. Both
// files are read here, during the handshake, and only then; the process is
// kept out of core dumps before the key is read.
[[nodiscard]] Result<net::ClientCertificate> clientCertificate(const Options& o) {
  if (o.client_certificate.empty() || o.client_key.empty()) return net::ClientCertificate{};
  KeepOutOfCoreDumps();
  auto pair = LoadX509KeyPair(o.client_certificate, o.client_key);
  if (!pair) return Fail(Wrap("invalid client certificate: ", pair.error()));
  log::Print("providing client certificate");
  return pair;
}

[[nodiscard]] Result<std::string> Encode(const std::string& format, const plist::Value& output) {
  Result<std::string> encoded;
  if (format == "json") {
    encoded = plist::EncodeJSON(output);
  } else if (format == "plist") {
    encoded = plist::EncodeXML(output);
  } else {
    return Fail("invalid format: " + format);
  }
  if (!encoded) return Fail(Wrap("illegal format: ", encoded.error()));
  return encoded;
}

}  // namespace

Result<void> RunExchange(Options& options, const std::vector<api::Request>& requests, std::FILE* out) {
  // The URL, and from it the address.
  std::string url_text = options.url;
  if (url_text.empty()) {
    auto discovered = DiscoverLocalAddress();
    if (!discovered) return Fail(discovered.error());
    url_text = "kv://" + *discovered;
    log::Print("discovered:", url_text);
  }
  auto url = ParseDaemonURL(url_text);
  if (!url) {
    // A refused URL may hold a password too; its message shows none.
    Wipe(url_text);
    Wipe(options.url);
    return Fail(Wrap("invalid URL: ", url.error()));
  }
  if (url->has_password) {
    KeepOutOfCoreDumps();
    // The parsed URL holds what is needed.
    Wipe(url_text);
    Wipe(options.url);
  }
  std::string address;
  if (url->scheme == "dnssd") {
    auto resolved = ResolveServiceAddress(*url);
    if (!resolved) return Fail(resolved.error());
    address = *resolved;
  } else {
    address = AddressOf(*url);
  }

  // Connecting. A certificate that cannot be loaded fails the handshake; its
  // own message is the one the run stops with.
  log::Print("connecting to:", address.empty() ? std::string(net::kDefaultSocket) : address);
  // The daemon's key is checked before anything is sent to it: a daemon
  // known by this name with another key gets nothing, not even the client
  // certificate, which is checked for when the daemon asks for one (its own
  // certificate has come by then); otherwise after the handshake.
  const std::string daemon_name = DaemonName(*url, address);
  // What the daemon is known by: the address the connection reached.
  auto entries = [&](const std::optional<sockaddr_storage>& reached) {
    return DaemonEntries(*url, address, reached ? reinterpret_cast<const sockaddr*>(&*reached) : nullptr);
  };
  std::optional<net::KeyDigest> verified;
  std::optional<Error> certificate_failure;
  net::CertificateProvider provider = [&](const net::CertificateRequest& request) -> Result<net::ClientCertificate> {
    if (options.client_certificate.empty() || options.client_key.empty()) return net::ClientCertificate{};
    // A daemon without a usable key is refused after the handshake.
    if (!request.daemon_key) return net::ClientCertificate{};
    if (auto known = VerifyDaemonKey(entries(request.daemon_address), daemon_name, *request.daemon_key); !known) {
      return Fail(known.error());
    }
    verified = request.daemon_key;
    auto c = clientCertificate(options);
    if (!c) certificate_failure = c.error();
    return c;
  };
  net::PeerCheck check = [&](const net::TLSStream& conn) -> Result<void> {
    auto key = conn.PeerKeyDigest();
    if (!key) return Fail(key.error());
    if (verified == *key) return {};
    return VerifyDaemonKey(entries(conn.PeerAddress()), daemon_name, *key);
  };
  auto dialled = net::Dial(address, provider, check, api::ReadNotice);
  if (!dialled) {
    if (certificate_failure) return Fail(*certificate_failure);
    return Fail(Wrap("invalid connection: ", dialled.error()).message() + ConnectionRemedy(address, dialled.error()));
  }
  net::Client& client = **dialled;

  if (options.authenticate_on_connect) {
    if (auto a = authenticateClient(options, *url, client); !a) return Fail(a.error());
  }

  // One request at a time, each with its own deadline.
  plist::Dict results;
  net::ReplyQueue replies = net::NewReplyQueue();
  for (std::size_t i = 0; i < requests.size();) {
    const api::Request& request = requests[i];
    const auto deadline = queue::Deadline::After(options.request_timeout);
    net::Message m;
    m.Contents = api::RequestRecord(request.request, request.parameters ? &*request.parameters : nullptr);
    if (auto sent = client.SendMessage(std::move(m), replies, deadline); !sent) {
      return Fail(Wrap("invalid send: ", sent.error()));
    }
    // The reply, the daemon's refusal of the connection (of a client
    // certificate it requires, with TLS 1.3), or a frame too long to read
    // in its place, whichever comes first: the last two end the connection,
    // so no reply can come after them. The client reads the reply on this
    // thread when nobody else reads.
    queue::Recv<net::Message> reply(*replies);
    queue::Recv<Error> refused(client.Refused());
    queue::Recv<Error> oversized(client.Oversized());
    auto which = client.AwaitReply(deadline, replies, reply, reply, refused, oversized);
    if (!which) return Fail(Wrap("invalid send: ", which.error()));
    if (*which == 1 && refused.value) return Fail(Wrap("invalid connection: ", *refused.value));
    if (*which == 2 && oversized.value) return Fail(Wrap("invalid reply: ", *oversized.value));
    if (!reply.value) return Fail("invalid send: use of closed network connection");

    auto response = api::NewResponse(reply.value->Contents);
    if (!response) return Fail(Wrap("invalid reply: ", response.error()));

    if (response->status == api::AuthenticationRequired) {
      if (client.Authenticated()) return Fail("authorization required: " + response->status.String());
      log::Print("authentication required for", request.request);
      if (auto a = authenticateClient(options, *url, client); !a) return Fail(a.error());
      continue;  // the same request again, with a fresh deadline
    }
    if (response->status != api::Success) {
      // Which request, and where in the list: those before it took effect.
      return Fail("response error: " + response->status.String() + " (" + request.request + ", request " +
                  std::to_string(i + 1) + " of " + std::to_string(requests.size()) + ")");
    }
    if (response->response) {
      if (results.contains(request.request)) log::Print("duplicate request:", request.request);
      results.insert_or_assign(request.request, *response->response);
    }
    ++i;
  }

  // A single result stands alone; otherwise the dictionary, empty or not.
  const plist::Value output =
      results.size() == 1 ? results.begin()->second : plist::Value::FromDict(std::move(results));
  auto encoded = Encode(options.format, output);
  if (!encoded) return Fail(encoded.error());
  encoded->push_back('\n');
  // Results that cannot be written are a failure, not a finished run.
  return WriteOutput(out, *encoded);
}

}  // namespace kv::kvctl
