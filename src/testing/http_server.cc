/*
 * Serves HTTP from a single thread that accepts a connection, reads the request head, records it,
 * asks the handler for a reply and sends it before accepting the next. A pipe carries the stop
 * signal: the destructor writes to it, and both the accept loop and the open-ended body loop poll
 * it beside their socket. The request list is shared under a mutex and the byte count is atomic,
 * while the held connections pass to the destructor through the join.
 */
#include "testing/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "base/ascii.h"

namespace kv::testing {
namespace {

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  // For " \ta b " the first kept index is 2 and the last 4, so 4 - 2 + 1 = 3 characters remain: "a
  // b".
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

int BoundLoopbackSocket(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reports.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

bool WriteAll(int fd, std::string_view s) {
  std::size_t done = 0;
  while (done < s.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed client into
    // a false result instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::vector<std::string> HTTPRequest::Header(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    // The comparison is exact; Answer has already lowered the names. A repeated header yields one
    // entry per occurrence.
    if (k == name) out.push_back(v);
  }
  return out;
}

HTTPServer::HTTPServer(Handler handler, bool silent) : handler_(std::move(handler)), silent_(silent) {
  listener_ = BoundLoopbackSocket(&port_);
  if (::listen(listener_, 16) != 0) throw std::runtime_error("listen");
  // The pipe has to exist before the thread starts, since Serve polls it from its first round.
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  thread_ = std::thread([this] { Serve(); });
}

HTTPServer::~HTTPServer() {
  const char stop = 'x';
  // Nobody reads this byte, so the pipe stays readable: Stream returns on it, and Serve, polling
  // afterwards, still sees it.
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &stop, 1);
  thread_.join();
  for (int fd : held_) ::close(fd);
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string HTTPServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HTTPRequest> HTTPServer::requests() const {
  MutexLock lock(mutex_);
  return requests_;
}

void HTTPServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before the listener, so a stop wins over connections still waiting.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (silent_) {
      held_.push_back(fd);
      continue;
    }
    Answer(fd);
    ::close(fd);
  }
}

void HTTPServer::Answer(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // The 5 seconds apply to each wait for more bytes, not to the whole head. A client that stalls
    // or closes early is dropped without being recorded.
    if (::poll(&p, 1, 5000) <= 0) return;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  HTTPRequest request;
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const auto sp1 = first.find(' ');
  const auto sp2 = first.find(' ', sp1 + 1);
  request.method = first.substr(0, sp1);
  // For "GET /a HTTP/1.1", sp1 is 3 and sp2 is 6, so the target is the 6 - 3 - 1 = 2 characters
  // from index 4: "/a".
  request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  for (std::size_t at = line_end + 2;;) {
    const std::size_t end = head.find("\r\n", at);
    // A line end right at the start of a line is the blank line that closes the headers.
    if (end == std::string::npos || end == at) break;
    const std::string line = head.substr(at, end - at);
    const auto colon = line.find(':');
    request.headers.emplace_back(ascii::ToLower(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    at = end + 2;
  }
  {
    // Recorded before the handler runs, so a client holding a reply finds its request listed. The
    // lock ends with this block, which lets the handler itself call requests().
    MutexLock lock(mutex_);
    requests_.push_back(request);
  }
  const HTTPReply reply = handler_(request);
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
  for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
  if (reply.send != HTTPReply::Body::kWhole) {
    if (WriteAll(fd, out + "Connection: close\r\n\r\n")) Stream(fd, reply);
    return;
  }
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
  if (WriteAll(fd, out)) body_bytes_sent_ += static_cast<std::int64_t>(reply.body.size());
}

void HTTPServer::Stream(int fd, const HTTPReply& reply) {
  const std::string body = reply.body.empty() ? std::string(1, 'x') : reply.body;
  const bool endless = reply.send == HTTPReply::Body::kEndless;
  const bool trickle = reply.send == HTTPReply::Body::kTrickle;
  for (std::size_t at = 0;;) {
    // POLLOUT is requested only for kEndless; an idle socket is nearly always writable, so the
    // other modes would spin.
    pollfd fds[2] = {{fd, static_cast<short>(endless ? POLLIN | POLLOUT : POLLIN), 0}, {wake_[0], POLLIN, 0}};
    // For kTrickle the timeout is the pacing: poll returns 0 after 50 ms and the next byte goes
    // out.
    if (::poll(fds, 2, trickle ? 50 : -1) < 0) continue;
    if (fds[1].revents != 0) return;
    // The client sends nothing after its request: readable means closed.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return;
    if (!endless && !trickle) continue;
    if (endless && (fds[0].revents & POLLOUT) == 0) continue;
    const std::string_view piece = trickle ? std::string_view(body).substr(at, 1) : std::string_view(body);
    if (!WriteAll(fd, piece)) return;
    body_bytes_sent_ += static_cast<std::int64_t>(piece.size());
    // Only kTrickle uses the position: "abc" goes out as a, b, c, a and so on, while kEndless
    // resends the whole body.
    at = (at + 1) % body.size();
  }
}

int UnusedLoopbackPort() {
  int port = 0;
  const int fd = BoundLoopbackSocket(&port);
  ::close(fd);
  return port;
}

void ClearProxyEnvironment() {
  // Both spellings are cleared because programs differ in which they read. The change is
  // process-wide and inherited by children started later.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

}  // namespace kv::testing
