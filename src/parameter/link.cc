#include "parameter/link.h"

#include <curl/curl.h>
#include <unistd.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/file.h"
#include "net/wire/limits.h"
#include "parameter/curl_library.h"
#include "plist/value.h"
#include "url/url.h"

namespace kv::parameter {
namespace {

constexpr long kMaxRedirects = 10;

static_assert(kMaxFetchBytes == net::kMaxFrameBytes);

std::string& UserAgentSetting() {
  static std::string user_agent;
  return user_agent;
}

FetchTimeouts& FetchTimeoutsSetting() {
  static FetchTimeouts timeouts;
  return timeouts;
}

// The URL as error messages show it: a password in the user information
// is replaced by "xxxxx".
std::string Redacted(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  const std::size_t start = scheme_end + 3;
  const std::size_t authority_end = url.find_first_of("/?#", start);
  const std::size_t at = url.rfind('@', authority_end == std::string::npos ? url.size() : authority_end);
  if (at == std::string::npos || at < start) return url;
  const std::size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "xxxxx" + url.substr(at);
}

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The body received so far, kept within kMaxFetchBytes.
struct Body {
  std::string bytes;
  bool over_limit = false;
};

// Grows the buffer at most to the limit, so that a body near it takes
// little more than the limit itself.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  Body& body = *static_cast<Body*>(user);
  const std::size_t n = size * count;
  constexpr auto kLimit = static_cast<std::size_t>(kMaxFetchBytes);
  if (n > kLimit - body.bytes.size()) {
    body.over_limit = true;
    return CURL_WRITEFUNC_ERROR;
  }
  const std::size_t needed = body.bytes.size() + n;
  if (needed > body.bytes.capacity()) body.bytes.reserve(std::min(std::max(needed, 2 * body.bytes.capacity()), kLimit));
  body.bytes.append(data, n);
  return n;
}

// A limit as messages show it: whole seconds as "N s", else milliseconds.
std::string Duration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// Bounds the TLS handshake of each connection: from the moment its TCP
// connection stands until libcurl is ready to send the request, which is
// after the handshake. libcurl's own limit covers only the whole of
// connecting (TCP and TLS together), so the sockets it opens are watched
// from the progress callback, which runs about once a second meanwhile.
class HandshakeClock {
 public:
  void Opened(curl_socket_t fd) {
    sockets_.push_back(fd);
    connected_at_.reset();
    request_sent_ = false;
  }
  void Closed(curl_socket_t fd) { std::erase(sockets_, fd); }
  void Ready() {
    sockets_.clear();
    connected_at_.reset();
    request_sent_ = true;
  }
  // Whether a request has gone out on the connection opened last.
  bool request_sent() const { return request_sent_; }
  // False once a connection has stood for longer than the limit without
  // being ready.
  bool Check() {
    const auto now = std::chrono::steady_clock::now();
    if (!connected_at_) {
      for (curl_socket_t fd : sockets_) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
          connected_at_ = now;
          break;
        }
      }
      return true;
    }
    if (now - *connected_at_ > FetchTimeoutsSetting().tls_handshake) {
      expired_ = true;
      return false;
    }
    return true;
  }
  bool expired() const { return expired_; }

 private:
  std::vector<curl_socket_t> sockets_;  // sockets of the connection being set up
  std::optional<std::chrono::steady_clock::time_point> connected_at_;
  bool expired_ = false;
  bool request_sent_ = false;
};

int OnSocket(void* user, curl_socket_t fd, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) static_cast<HandshakeClock*>(user)->Opened(fd);
  return CURL_SOCKOPT_OK;
}

int OnClose(void* user, curl_socket_t fd) {
  static_cast<HandshakeClock*>(user)->Closed(fd);
  return ::close(fd);
}

int OnReady(void* user, char*, char*, int, int) {
  static_cast<HandshakeClock*>(user)->Ready();
  return CURL_PREREQFUNC_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<HandshakeClock*>(user)->Check() ? 0 : 1;
}

// What to write instead of a link whose scheme kvctl does not read: a path
// as the file: URL it means, or the schemes there are.
std::string SchemeRemedy(std::string_view scheme, std::string_view link) {
  if (!scheme.empty()) return "; kvctl reads file:, http: and https: links";
  if (link.starts_with('/') && !link.starts_with("//")) return "; write the link as file://" + std::string(link);
  return "; a link needs a scheme: file:///absolute/path for a file, http:// or https:// for the web";
}

[[nodiscard]] Result<std::string> Fetch(const std::string& url, std::string_view kind) {
  if (auto loaded = curl::Load("get " + plist::Quote(Redacted(url))); !loaded) return Fail(loaded.error());
  InitCurl();
  const std::string prefix = "get " + plist::Quote(Redacted(url)) + ": ";
  // Everything the handle's callbacks and buffers point at is declared
  // before the handle: cleaning it up closes sockets through OnClose.
  char error_text[CURL_ERROR_SIZE] = {};
  Body body;
  HandshakeClock clock;
  // libcurl sends "Accept: */*" unless told otherwise; an empty value
  // removes it.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, kind == "plist" ? "Accept: application/xml, application/x-plist" : "Accept:"),
      curl_slist_free_all);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle || !headers) return Fail(prefix + "cannot create an HTTP client");
  CURL* h = handle.get();

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // A libcurl older than 7.85.0 does not know these two and would follow a
  // link or a redirect to any protocol it has.
  if (curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK) {
    return Fail(prefix + "libcurl 7.85.0 or later is needed to keep fetches to http and https");
  }
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  const FetchTimeouts& timeouts = FetchTimeoutsSetting();
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.whole.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.low_speed.count()));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxFetchBytes));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (!UserAgent().empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, UserAgent().c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &clock);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, OnSocket);
  curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &clock);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, OnClose);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &clock);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, OnReady);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &clock);

  const auto started = std::chrono::steady_clock::now();
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (clock.expired()) return Fail(prefix + "TLS handshake timeout");
    if (body.over_limit || rc == CURLE_FILESIZE_EXCEEDED) {
      return Fail(prefix + "body larger than the limit of " + std::to_string(kMaxFetchBytes) + " bytes");
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      // The same code ends a fetch at any of its time limits: told apart
      // by the time taken (libcurl's clock may end the whole a moment
      // before ours does) and by whether the request went out.
      const auto margin = std::min<std::chrono::milliseconds>(timeouts.whole / 10, std::chrono::seconds(1));
      if (std::chrono::steady_clock::now() - started >= timeouts.whole - margin) {
        return Fail(prefix + "not done within the limit of " + Duration(timeouts.whole) + " for a whole fetch");
      }
      if (clock.request_sent()) {
        return Fail(prefix + "less than 1 byte a second for " + Duration(timeouts.low_speed) +
                    ", the low-speed limit");
      }
    }
    return Fail(prefix + (error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(rc)));
  }
  return std::move(body.bytes);
}

}  // namespace

void SetUserAgent(std::string user_agent) { UserAgentSetting() = std::move(user_agent); }
void SetFetchTimeouts(FetchTimeouts timeouts) { FetchTimeoutsSetting() = timeouts; }
const std::string& UserAgent() { return UserAgentSetting(); }

Result<LinkTarget> ParseLink(std::string_view link) {
  const std::string text(link);
  const auto invalid = [&](std::size_t at) {
    return Fail("parse " + plist::Quote(text) + ": invalid URL at offset " + std::to_string(at));
  };
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) return invalid(nul);
  auto parsed = url::URL::Parse(text);
  if (!parsed) {
    if (!parsed.error().unavailable.empty()) {
      return Fail("parse " + plist::Quote(text) + ": " + parsed.error().unavailable);
    }
    return invalid(parsed.error().offset.value_or(std::string::npos));
  }
  const std::string scheme = parsed->Scheme();

  if (scheme == "file") return LinkTarget{LinkTarget::Kind::kFile, url::PercentDecode(parsed->RawPath())};

  std::string url = parsed->Recomposed();
  if (scheme != "http" && scheme != "https") {
    return Fail("get " + plist::Quote(Redacted(url)) + ": unsupported protocol scheme " + plist::Quote(scheme) +
                SchemeRemedy(scheme, Redacted(url)));
  }
  return LinkTarget{LinkTarget::Kind::kFetch, std::move(url)};
}

Result<std::string> getLink(std::string_view link, std::string_view kind) {
  auto target = ParseLink(link);
  if (!target) return Fail(target.error());
  if (target->kind == LinkTarget::Kind::kFile) return ReadFile(target->where);
  return Fetch(target->where, kind);
}

}  // namespace kv::parameter
