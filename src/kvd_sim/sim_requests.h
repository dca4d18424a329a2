// SimRequests: the "sim." requests, which make kvd-sim misbehave on purpose
// for tests. Each is answered with status 0 unless it says otherwise:
//
//   sim.reply {status, response, detail, omit-status}
//                  replies with exactly these entries (status 0 by default;
//                  no status at all with omit-status true)
//   sim.contents {contents}  replies with these contents, of any kind
//   sim.delay {milliseconds} replies after the delay (at most a minute; a
//                  negative delay is none)
//   sim.withhold   never replies
//   sim.duplicate  replies "original", and sends a second reply with the same
//                  ID ("duplicate") just before the reply to the next request
//   sim.stray      replies "stray", and sends a reply to an ID that was never
//                  used just before the reply to the next request
//   sim.garble     replies with a frame whose body is not a property list
//   sim.close      closes the connection without replying
//   sim.observe {variable}   sends the client an "observer.observe" request
//                  for the variable, then replies
//   sim.request {contents}   sends the client a request message with these
//                  contents, then replies
//   sim.peer       -> {"certificate": whether the client presented one,
//                  "subject": its subject, "tls": the protocol version}
//   sim.id         -> the ID of the request message
//   sim.answers    -> the answers of this connection's scripted
//                  conversations, one list per round
//   sim.vocabulary -> every request kvd-sim answers (the vocabulary's, the
//                  authenticator's and these), as a dictionary from request
//                  name to a dictionary from parameter name to the kind of
//                  its value (vocabulary.h: Vocabulary::ParameterKind)
//
// Any other sim.* request is answered -403 (Unknown Element).
#ifndef KV_KVD_SIM_SIM_REQUESTS_H_
#define KV_KVD_SIM_SIM_REQUESTS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "kvd_sim/session_auth.h"
#include "kvd_sim/session.h"
#include "kvd_sim/vocabulary.h"
#include "plist/value.h"

namespace kv::kvdsim {

// One connection's sim.* requests. Used on the session's reading thread
// only. The session and the authentication state are borrowed and must
// outlive it; `stop_fd` becomes readable when the daemon stops, and stays
// open as long as this object lives.
class SimRequests {
 public:
  SimRequests(Session& session, SessionAuth& auth, int stop_fd);

  // Whether the request is one of these (known or not).
  static bool Claims(std::string_view name) { return name.starts_with("sim."); }

  // Answers the sim.* request `name`; false when the connection is to end.
  bool Handle(std::int64_t id, const std::string& name, const plist::Dict& parameters);

  // Replies to the request `id`. Every reply of the connection goes through
  // here: the replies that sim.duplicate and sim.stray hold back go out just
  // before it.
  bool Reply(std::int64_t id, plist::Value contents);

 private:
  struct Call {
    std::int64_t id;
    const plist::Dict& parameters;
  };
  struct Operation {
    std::string_view name;
    bool (SimRequests::*run)(const Call& call);
    Vocabulary::Parameters parameters;
  };
  static const Operation kOperations[];

  bool ReplyAsTold(const Call& call);
  bool Contents(const Call& call);
  bool Delay(const Call& call);
  bool Withhold(const Call& call);
  bool Duplicate(const Call& call);
  bool Stray(const Call& call);
  bool Garble(const Call& call);
  bool Close(const Call& call);
  bool Observe(const Call& call);
  bool Request(const Call& call);
  bool Peer(const Call& call);
  bool Id(const Call& call);
  bool Answers(const Call& call);
  bool DescribeVocabulary(const Call& call);

  // Keeps the reply to go out just before the next reply.
  void HoldBack(std::int64_t id, plist::Value contents);

  Session& session_;
  SessionAuth& auth_;
  const int stop_fd_;
  std::string held_;  // frames for just before the next reply
};

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_SIM_REQUESTS_H_
