// Handler: what a session (session.h) asks of the requests it reads.
#ifndef KV_KVD_SIM_HANDLER_H_
#define KV_KVD_SIM_HANDLER_H_

#include <cstdint>
#include <string>

#include "net/wire/message.h"

namespace kv::kvdsim {

class Handler {
 public:
  virtual ~Handler() = default;

  // Answers one message of the client that is not a reply, on the session's
  // reading thread, one message at a time: replies through the session, or
  // not at all. Returns false when the connection is to end.
  virtual bool Handle(const net::Message& request) = 0;

  // Answers the request `id` named `name` that was not decoded because its
  // values take more than it may (session.h), as Handle does; `reason` says
  // which bound it passed.
  virtual bool Refuse(std::int64_t id, const std::string& name, const std::string& reason) = 0;

  // Whether the connection has authenticated, which sets how much its
  // requests may take once decoded.
  virtual bool authenticated() const = 0;

  // How the session's idle limit watches the connection: not at all once it
  // has authenticated or begun a conversation (whose own limits then
  // apply); else from its opening when requests are protected, from the
  // client's last frame when they are not.
  enum class IdleWatch { kNone, kSinceOpened, kSinceLastFrame };
  virtual IdleWatch idle_watch() const = 0;
};

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_HANDLER_H_
