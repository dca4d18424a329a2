/*
 * Answers the "sim." requests by looking the name up in one table of handlers, which also feeds
 * the description of the vocabulary. Handlers reply through Reply, which puts any frames held back
 * earlier in front of the new reply; requests and garbled frames go straight to the session and
 * leave the held frames where they are. A handler's result decides the fate of the connection:
 * true keeps it open, even with no reply sent, and false ends it.
 */
#include "kvd_sim/sim_requests.h"

#include <poll.h>

#include <openssl/x509.h>

#include <algorithm>
#include <utility>

#include "api/reply.h"
#include "api/request.h"
#include "kvd_sim/parsed_request.h"
#include "net/wire/message.h"

namespace kv::kvdsim {
namespace {

using plist::Dict;
using plist::Value;

// Also keeps the wait within the int that poll takes.
constexpr std::int64_t kMaxDelayMs = 60000;  // the longest sim.delay

// The requests of the authentication exchange, answered by SessionAuth
// (session_auth.h), as sim.vocabulary describes them.
struct AuthenticatorRequest {
  std::string_view name;
  Vocabulary::Parameters parameters;
};
constexpr AuthenticatorRequest kAuthenticatorRequests[] = {
    {"methods", {}},
    {"authenticate", {{{"token", "string"}}}},
    {"converse", {{{"items", "array"}}}},
};

}  // namespace

// Names stand without the "sim." prefix: Handle strips it before the search and DescribeVocabulary
// puts it back. An entry here makes a request both callable and listed, but its parameter kinds
// are only described; the handlers check the values themselves.
const SimRequests::Operation SimRequests::kOperations[] = {
    {"reply",
     &SimRequests::ReplyAsTold,
     {{{"status", "any"}, {"response", "any"}, {"detail", "any"}, {"omit-status", "boolean"}}}},
    {"contents", &SimRequests::Contents, {{{"contents", "any"}}}},
    {"delay", &SimRequests::Delay, {{{"milliseconds", "integer"}}}},
    {"withhold", &SimRequests::Withhold, {}},
    {"duplicate", &SimRequests::Duplicate, {}},
    {"stray", &SimRequests::Stray, {}},
    {"garble", &SimRequests::Garble, {}},
    {"close", &SimRequests::Close, {}},
    {"observe", &SimRequests::Observe, {{{"variable", "string"}}}},
    {"request", &SimRequests::Request, {{{"contents", "any"}}}},
    {"peer", &SimRequests::Peer, {}},
    {"id", &SimRequests::Id, {}},
    {"answers", &SimRequests::Answers, {}},
    {"vocabulary", &SimRequests::DescribeVocabulary, {}},
};

SimRequests::SimRequests(Session& session, SessionAuth& auth, int stop_fd)
    : session_(session), auth_(auth), stop_fd_(stop_fd) {}

// Expects a name that Claims accepts: "sim.delay" becomes "delay", and a bare "sim." becomes an
// empty name that matches no entry. A name shorter than four characters would make substr throw.
bool SimRequests::Handle(std::int64_t id, const std::string& name, const Dict& parameters) {
  const std::string_view op = std::string_view(name).substr(4);
  for (const Operation& o : kOperations) {
    if (o.name == op) return (this->*o.run)(Call{id, parameters});
  }
  return Reply(id, api::StatusReply(api::UnknownElement, name));
}

// The exchange empties held_ as it hands the frames over, so they are passed on once, even if this
// write fails.
bool SimRequests::Reply(std::int64_t id, Value contents) {
  return session_.Reply(id, std::move(contents), std::exchange(held_, {}));
}

// Encodes right away, so held_ contains finished frames that can simply be put before the next
// one. Contents that cannot be encoded add nothing.
void SimRequests::HoldBack(std::int64_t id, Value contents) {
  if (auto frame = net::Message{id, std::move(contents), true}.Bytes()) held_ += *frame;
}

bool SimRequests::ReplyAsTold(const Call& call) {
  Dict d;
  const Value* omit = Parameter(call.parameters, "omit-status");
  // Only a boolean true leaves the status out; a value of another kind counts as if it were
  // absent.
  if (!(omit && omit->Is<bool>() && *omit->If<bool>())) {
    const Value* status = Parameter(call.parameters, "status");
    d.emplace("status", status ? *status : Value::UInt64(0));
  }
  if (const Value* r = Parameter(call.parameters, "response")) d.emplace("response", *r);
  if (const Value* r = Parameter(call.parameters, "detail")) d.emplace("detail", *r);
  return Reply(call.id, Value::FromDict(std::move(d)));
}

bool SimRequests::Contents(const Call& call) {
  const Value* c = Parameter(call.parameters, "contents");
  return Reply(call.id, c ? *c : Value::Text(""));
}

bool SimRequests::Delay(const Call& call) {
  const Value* ms = Parameter(call.parameters, "milliseconds");
  std::int64_t wait = 0;
  // The cap is applied while the number is still unsigned. Cast first, UINT64_MAX would turn into
  // -1 and be clamped to no wait at all instead of 60000. A value of a kind not handled here
  // leaves the wait at 0.
  if (ms && ms->Is<std::uint64_t>()) {
    wait = static_cast<std::int64_t>(std::min<std::uint64_t>(*ms->If<std::uint64_t>(), kMaxDelayMs));
  }
  if (ms && ms->Is<std::int32_t>()) wait = *ms->If<std::int32_t>();
  wait = std::clamp<std::int64_t>(wait, 0, kMaxDelayMs);  // no negative or endless waits
  // Waits on the stop signal, so a stopping daemon does not linger.
  pollfd pfd{stop_fd_, POLLIN, 0};
  // A positive result means the stop descriptor has an event, so the connection ends unanswered.
  // On a timeout the reply carries the wait after clamping, not the number asked for.
  if (::poll(&pfd, 1, static_cast<int>(wait)) > 0) return false;
  return Reply(call.id, api::SuccessReply(Value::Integer(wait)));
}

bool SimRequests::Withhold(const Call&) { return true; }

bool SimRequests::Duplicate(const Call& call) {
  // The reply must come first: Reply sends whatever is held, so holding the duplicate back earlier
  // would put it in front of the original.
  if (!Reply(call.id, api::SuccessReply(Value::Text("original")))) return false;
  HoldBack(call.id, api::SuccessReply(Value::Text("duplicate")));
  return true;
}

bool SimRequests::Stray(const Call& call) {
  if (!Reply(call.id, api::SuccessReply(Value::Text("stray sent")))) return false;
  // Adding 2^40 moves the ID far beyond those of a client counting up from 1: request 6 yields
  // 1099511627782.
  HoldBack(call.id + (std::int64_t{1} << 40), api::SuccessReply(Value::Text("stray")));
  return true;
}

bool SimRequests::Garble(const Call& call) {
  // A frame as the encoder lays it out, its body past the property-list
  // signature overwritten: the header is right, the body unreadable.
  auto frame = net::Message{call.id, Value::Text(""), true}.Bytes();
  if (!frame) return false;
  // The length of the frame does not change, so the header still matches and the reader gets as
  // far as the body before it fails.
  std::fill(frame->begin() + net::headerLength + 8, frame->end(), '\xff');
  return session_.Write(*frame);
}

bool SimRequests::Close(const Call&) {
  (void)session_.conn().Close();
  return false;
}

bool SimRequests::Observe(const Call& call) {
  const Value* variable = Parameter(call.parameters, "variable");
  Value notice = api::RequestRecord("observer.observe", Dict{{"variable", variable ? *variable : Value::Text("")}});
  // Sent ahead of the reply, so a client that has its answer can expect the notice to have been
  // sent already.
  if (!session_.Send(std::move(notice))) return false;
  return Reply(call.id, api::DoneReply());
}

bool SimRequests::Request(const Call& call) {
  const Value* c = Parameter(call.parameters, "contents");
  // The contents go out unchecked, which lets a test send a request that is not even a dictionary.
  if (!session_.Send(c ? *c : Value::Text(""))) return false;
  return Reply(call.id, api::DoneReply());
}

bool SimRequests::Peer(const Call& call) {
  Dict d{{"tls", Value::Text(session_.conn().version())}};
  ssl::X509Ptr cert = session_.conn().PeerCertificate();
  d.emplace("certificate", Value::Bool(cert != nullptr));
  if (cert) {
    char buf[256];
    // Given a buffer, the call writes at most its size including the final zero, so a long subject
    // is cut at 255 characters. The name belongs to the certificate and must not be freed
    // separately.
    X509_NAME_oneline(X509_get_subject_name(cert.get()), buf, sizeof buf);
    d.emplace("subject", Value::Text(buf));
  }
  return Reply(call.id, api::SuccessReply(Value::FromDict(std::move(d))));
}

bool SimRequests::Id(const Call& call) { return Reply(call.id, api::SuccessReply(Value::Integer(call.id))); }

bool SimRequests::Answers(const Call& call) {
  return Reply(call.id, api::SuccessReply(Value::FromArray(auth_.ScriptedAnswers())));
}

bool SimRequests::DescribeVocabulary(const Call& call) {
  // Three tables end up in one dictionary: the general vocabulary first, then the authenticator's
  // and the sim.* entries, added under their prefixes.
  Dict requests = Vocabulary::Describe();
  Vocabulary::Describe(kAuthenticatorRequests, "authenticator.", requests);
  Vocabulary::Describe(kOperations, "sim.", requests);
  return Reply(call.id, api::SuccessReply(Value::FromDict(std::move(requests))));
}

}  // namespace kv::kvdsim
