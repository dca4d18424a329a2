// Test support: a small HTTP/1.1 server on 127.0.0.1 with an ephemeral
// port, answering one request per connection from a thread of its own.
//
// Threads: port, URL, requests and body_bytes_sent are safe from any
// thread; the handler runs on the server's thread, which the destructor
// waits for, so whatever the handler uses must outlive the server. A reply
// whose body has no end holds that thread until the client closes.
#ifndef KV_TESTING_HTTP_SERVER_H_
#define KV_TESTING_HTTP_SERVER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace kv::testing {

struct HTTPRequest {
  std::string method;
  std::string target;
  // Header names in lower case, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;

  // The values of a header, by lower-case name.
  std::vector<std::string> Header(const std::string& name) const;
};

struct HTTPReply {
  // How the body is sent. kWhole: all of it, with its Content-Length.
  // The others send no Content-Length and go on until the client closes
  // the connection or the server stops: kEndless repeats the body as fast
  // as the client reads it, kTrickle sends one byte of it every 50 ms
  // (round and round), and kSilent sends nothing after the headers.
  enum class Body { kWhole, kEndless, kTrickle, kSilent };

  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Body send = Body::kWhole;
};

class HTTPServer {
 public:
  using Handler = std::function<HTTPReply(const HTTPRequest&)>;

  // With silent set, connections are accepted and then left unanswered (a
  // peer that never speaks).
  explicit HTTPServer(Handler handler, bool silent = false);
  ~HTTPServer();
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by the path.
  std::string URL(const std::string& path) const;
  // The requests received so far.
  std::vector<HTTPRequest> requests() const KV_EXCLUDES(mutex_);
  // The body bytes sent so far, over all replies.
  std::int64_t body_bytes_sent() const { return body_bytes_sent_.load(); }

 private:
  void Serve();
  void Answer(int fd) KV_EXCLUDES(mutex_);
  // Sends a body of no stated length as reply.send says, until the client
  // closes or the server stops.
  void Stream(int fd, const HTTPReply& reply);

  Handler handler_;
  bool silent_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  mutable Mutex mutex_;
  std::vector<HTTPRequest> requests_ KV_GUARDED_BY(mutex_);
  std::atomic<std::int64_t> body_bytes_sent_{0};
  std::vector<int> held_;  // silent connections, closed at the end (the server's thread only)
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
int UnusedLoopbackPort();

// Keeps proxy settings of the environment away from loopback fetches.
void ClearProxyEnvironment();

}  // namespace kv::testing

#endif  // KV_TESTING_HTTP_SERVER_H_
