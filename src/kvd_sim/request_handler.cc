/*
 * Takes a connection's messages through one chain of checks and hands each to the part that
 * answers it. The branches answer through sim_ and return its result, so the caller learns of a
 * failed reply. auth_ holds the state that later requests depend on: once it reports the
 * connection authenticated, the protect list no longer matters.
 */
#include "kvd_sim/request_handler.h"

#include "api/reply.h"
#include "kvd_sim/parsed_request.h"
#include "kvd_sim/protection.h"
#include "plist/wipe.h"

namespace kv::kvdsim {

RequestHandler::RequestHandler(Session& session, Vocabulary& vocabulary, const AuthOptions& auth, X509_STORE* trust,
                               int stop_fd, Conversation::FailureDelay failure_delay)
    : session_(session),
      vocabulary_(vocabulary),
      auth_options_(auth),
      auth_(
          auth, trust, [&session](plist::Value contents) { return session.Send(std::move(contents)); },
          [&session](const std::string& line) { session.Log(line); }, [&session] { (void)session.conn().Close(); },
          session.verbose(), std::move(failure_delay)),
      sim_(session, auth_, stop_fd) {}

bool RequestHandler::Handle(const net::Message& m) {
  auto p = ParseRequest(m.Contents);
  if (session_.verbose()) {
    session_.Log("request " + std::to_string(m.ID) + ": " + (p ? plist::Quote(p->name) : plist::Literal(m.Contents)));
  }
  auth_.Heard();
  // Every reply goes through the test requests, which may hold frames back
  // for just before the next one.
  if (!p) return sim_.Reply(m.ID, api::StatusReply(api::BadlyFormedRequest, "not a request"));
  if (IsAuthentication(p->name)) {
    // Set by auth_.Handle when a conversation is to follow. It starts only after the reply is
    // handed over, since it writes from its own thread and could otherwise overtake it; a failed
    // reply returns first and starts nothing.
    bool start = false;
    plist::Value answer = auth_.Handle(p->name, p->parameters, session_.conn(), &start);
    for (auto& [key, value] : p->parameters) plist::WipeTexts(value);
    if (!sim_.Reply(m.ID, std::move(answer))) return false;
    if (start) {
      conversed_ = true;
      auth_.StartConversation();
    }
    return true;
  }
  // Stands before the test requests, so "sim.*" in the protect list holds those back too, although
  // "all" leaves them open.
  if (!auth_.authenticated() && IsProtected(auth_options_.protect, p->name)) {
    return sim_.Reply(m.ID, api::StatusReply(api::AuthenticationRequired, "Authentication Required"));
  }
  if (SimRequests::Claims(p->name)) return sim_.Handle(m.ID, p->name, p->parameters);
  return sim_.Reply(m.ID, vocabulary_.Answer(p->name, p->parameters));
}

Handler::IdleWatch RequestHandler::idle_watch() const {
  // conversed_ is not reset, so one started conversation ends the watch for good, even if it
  // fails.
  if (conversed_ || auth_.authenticated()) return IdleWatch::kNone;
  return auth_options_.protect.empty() ? IdleWatch::kSinceLastFrame : IdleWatch::kSinceOpened;
}

// Gets a name but no contents, and skips the protection check: the reason is sent whether or not
// the connection has authenticated.
bool RequestHandler::Refuse(std::int64_t id, const std::string& name, const std::string& reason) {
  auth_.Heard();
  if (session_.verbose()) session_.Log("request " + std::to_string(id) + ": " + plist::Quote(name) + ", too large");
  return sim_.Reply(id, api::StatusReply(api::InvalidParameter, reason));
}

}  // namespace kv::kvdsim
