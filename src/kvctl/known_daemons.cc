#include "kvctl/known_daemons.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>

#include "base/ascii.h"
#include "base/errno_text.h"
#include "base/file.h"
#include "base/fs.h"
#include "base/logger.h"
#include "kvctl/discovery.h"
#include "net/client/dial.h"
#include "net/mdns/mdns.h"
#include "plist/base64.h"
#include "plist/value.h"

namespace kv::kvctl {
namespace {

constexpr std::string_view kDigestPrefix = "SHA256:";
constexpr std::size_t kDigestChars = 43;  // 32 bytes in Base64, unpadded

// Written at the top of a new file.
constexpr std::string_view kHeader =
    "# kvctl's known daemons: the public key of each daemon when kvctl first reached it.\n"
    "# One daemon a line: SHA256:<Base64 digest of its public key> <name to the end of the line>.\n"
    "# A daemon reached by the same name with another key is refused; remove its line to forget it.\n";

std::string FileError(const std::string& path, std::string_view reason) {
  return "known daemons file " + plist::Quote(path) + ": " + std::string(reason);
}

bool HoldsControl(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool IsBase64Character(char c) {
  return ascii::IsUpper(c) || ascii::IsLower(c) || ascii::IsDigit(c) || c == '+' || c == '/';
}

std::optional<net::KeyDigest> ParseDigest(std::string_view text) {
  if (!text.starts_with(kDigestPrefix)) return std::nullopt;
  text.remove_prefix(kDigestPrefix.size());
  if (text.size() != kDigestChars) return std::nullopt;
  for (char c : text) {
    if (!IsBase64Character(c)) return std::nullopt;
  }
  auto bytes = plist::DecodeBase64(text);
  if (!bytes || bytes->size() != net::KeyDigest{}.size()) return std::nullopt;
  net::KeyDigest digest{};
  std::copy(bytes->begin(), bytes->end(), digest.begin());
  return digest;
}

// The name's entries in the file's text: kKnown when one holds the key,
// else kChanged with the first one (*found set for both); *found false when
// the name is not there. Every line is checked, wherever the name is.
[[nodiscard]] Result<KeyCheck> Lookup(const std::string& path, std::string_view content, std::string_view name,
                                      const net::KeyDigest& key, bool* found) {
  bool known = false;
  std::optional<KeyCheck> changed;
  std::size_t number = 0;
  while (!content.empty()) {
    ++number;
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    const std::string where = "line " + std::to_string(number) + ": ";
    if (line.size() > kMaxLineBytes) {
      return Fail(FileError(path, where + "longer than " + std::to_string(kMaxLineBytes) + " bytes"));
    }
    if (HoldsControl(line)) return Fail(FileError(path, where + "holds a control character"));
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t space = line.find(' ');
    std::optional<net::KeyDigest> digest;
    if (space != std::string_view::npos && space + 1 < line.size()) digest = ParseDigest(line.substr(0, space));
    if (!digest) return Fail(FileError(path, where + "not \"SHA256:<Base64 digest> <name>\""));
    if (line.substr(space + 1) != name) continue;
    if (*digest == key) {
      known = true;
    } else if (!changed) {
      changed = KeyCheck{.verdict = KeyCheck::kChanged, .reason = {}, .remembered = *digest, .line = number};
    }
  }
  *found = known || changed;
  if (known || !changed) return KeyCheck{};
  return *changed;
}

// Reads the open file to its end, within kMaxFileBytes.
[[nodiscard]] Result<std::string> ReadAll(int fd, const std::string& path) {
  auto content = ReadBounded(fd, kMaxFileBytes, "read");
  if (content) return content;
  if (content.error().Is(ErrTooLarge)) {
    return Fail(FileError(path, "larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB"));
  }
  return Fail(FileError(path, content.error().message()));
}

int Lock(int fd, int how) {
  int r;
  do r = ::flock(fd, how);
  while (r != 0 && errno == EINTR);
  return r;
}

// Checks that the open file is a regular file that nobody but the user (or
// root) may change.
[[nodiscard]] Result<void> CheckRegular(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(FileError(path, ErrnoText("stat")));
  if (!S_ISREG(st.st_mode)) return Fail(FileError(path, "not a regular file"));
  if (auto kept = CheckPrivate(st.st_mode, st.st_uid, path, Keep::kUnchanged); !kept) {
    return Fail(FileError(path, kept.error().message()));
  }
  return {};
}

// The open call failed on a symbolic link, which is never followed.
bool IsLink() { return errno == ELOOP; }

Error LinkError(const std::string& path) {
  return Error(FileError(path, "a symbolic link, which is not followed; replace it with the file itself"));
}

// The file's text under a shared lock; empty when there is no file.
[[nodiscard]] Result<std::string> ReadShared(const std::string& path) {
  // Without waiting on a FIFO or a device, nor following a link.
  const UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!f.valid()) {
    if (errno == ENOENT) return std::string();
    if (IsLink()) return Fail(LinkError(path));
    return Fail(FileError(path, ErrnoText("open")));
  }
  if (auto regular = CheckRegular(f.get(), path); !regular) return Fail(regular.error());
  // Without a lock (a file system that has none) the text is read as it is.
  (void)Lock(f.get(), LOCK_SH);
  return ReadAll(f.get(), path);
}

KeyCheck NotRemembered(std::string reason) {
  KeyCheck check;
  check.verdict = KeyCheck::kNotRemembered;
  check.reason = std::move(reason);
  return check;
}

// Makes a folder that may be missing, 0700; its parent must exist.
[[nodiscard]] Result<void> MakeFolder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return Fail(ErrnoText("mkdir " + dir));
}

// Appends the name under an exclusive lock, after reading the file again:
// another run may have recorded it (or something else) meanwhile.
[[nodiscard]] Result<KeyCheck> Record(const std::string& path, std::string_view name, const net::KeyDigest& key) {
  const std::string folder = DirectoryOf(path);
  for (const std::string& dir : {DirectoryOf(folder), folder}) {
    if (auto made = MakeFolder(dir); !made) return NotRemembered(made.error().message());
  }
  const UniqueFd f(
      ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0600));
  if (!f.valid()) {
    if (IsLink()) return Fail(LinkError(path));
    return NotRemembered(ErrnoText("open " + path));
  }
  if (auto regular = CheckRegular(f.get(), path); !regular) return Fail(regular.error());
  if (Lock(f.get(), LOCK_EX) != 0) return NotRemembered(ErrnoText("lock " + path));

  auto content = ReadAll(f.get(), path);
  if (!content) return Fail(content.error());
  bool found = false;
  auto check = Lookup(path, *content, name, key, &found);
  if (!check || found) return check;

  std::string add;
  if (content->empty()) {
    add = kHeader;
  } else if (content->back() != '\n') {
    add = "\n";
  }
  add += DigestText(key) + " " + std::string(name) + "\n";
  if (content->size() + add.size() > kMaxFileBytes) return NotRemembered("the file is full");
  if (auto written = WriteAll(f.get(), add, "write " + path); !written) {
    // A part of a line must not stay: the file would be malformed.
    if (::ftruncate(f.get(), static_cast<off_t>(content->size())) != 0) {
      return Fail(FileError(path, written.error().message() + ", and the part written stays"));
    }
    return NotRemembered(written.error().message());
  }
  KeyCheck remembered;
  remembered.verdict = KeyCheck::kRemembered;
  return remembered;
}

// The name's entry in the file, if it has one: kKnown or kChanged.
[[nodiscard]] Result<std::optional<KeyCheck>> Find(const std::string& path, std::string_view name,
                                                   const net::KeyDigest& key) {
  auto content = ReadShared(path);
  if (!content) return Fail(content.error());
  bool found = false;
  auto check = Lookup(path, *content, name, key, &found);
  if (!check) return Fail(check.error());
  if (!found) return std::optional<KeyCheck>();
  return std::optional<KeyCheck>(*check);
}

// The canonical text of an IP address: IPv4 dotted, IPv6 compressed in
// brackets, an IPv4-mapped IPv6 address as IPv4.
std::string AddressText(const sockaddr* a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
    return text;
  }
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    ::inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
    return text;
  }
  ::inet_ntop(AF_INET6, &v6, text, sizeof text);
  return "[" + std::string(text) + "]";
}

// The port in decimal without leading zeros; as written when it is not a
// number.
std::string PortText(const std::string& port) {
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return port;
  const std::size_t digits = port.find_first_not_of('0');
  if (digits == std::string::npos) return "0";
  if (port.size() - digits > 5) return port;
  return std::to_string(std::strtoul(port.c_str() + digits, nullptr, 10));
}

// The first address the host resolves to as the dialler resolves it, in
// canonical text; nullopt when it does not resolve. Numeric forms
// (127.1, 0x7f000001, [::0001]) come back canonical without a lookup.
std::optional<std::string> ResolvedAddress(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) return std::nullopt;
  std::optional<std::string> text;
  if (found->ai_addr->sa_family == AF_INET || found->ai_addr->sa_family == AF_INET6) text = AddressText(found->ai_addr);
  ::freeaddrinfo(found);
  return text;
}

// Whether the host is written as an address rather than a name.
bool IsNumericHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  ::freeaddrinfo(found);
  return true;
}

}  // namespace

std::vector<std::string> DaemonEntries(const ConnectionURL& url, const std::string& address,
                                       const sockaddr* connected) {
  const std::string spelled = DaemonName(url, address);
  if (url.scheme == "dnssd") return {spelled};
  if (spelled.starts_with('/')) {
    char resolved[PATH_MAX];
    if (::realpath(spelled.c_str(), resolved) != nullptr) return {resolved};
    return {spelled};
  }
  // host:port, the host perhaps in brackets.
  const std::size_t colon = spelled.rfind(':');
  if (colon == std::string::npos) return {spelled};
  std::string host = spelled.substr(0, colon);
  const std::string port = PortText(spelled.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto numeric = connected != nullptr && (connected->sa_family == AF_INET || connected->sa_family == AF_INET6)
                     ? std::optional<std::string>(AddressText(connected))
                     : ResolvedAddress(host, port);
  if (!numeric) return {host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port};
  std::vector<std::string> entries = {*numeric + ":" + port};
  if (!IsNumericHost(host)) entries.push_back(host + ":" + port);
  return entries;
}

Result<std::string> KnownDaemonsPath() {
  auto base = XdgDir(XdgKind::kConfig);
  if (!base) return Fail(base.error());
  return JoinPath(*base, "kvctl/known_daemons");
}

Result<void> CheckKnownDaemonsFolders(const std::string& base, const std::string& path) {
  std::string dir = base;
  std::string_view below = std::string_view(path).substr(std::min(path.size(), base.size()));
  while (true) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
      if (errno == ENOENT) return {};  // made private when the key is recorded
      return Fail(FileError(path, ErrnoText("stat " + dir)));
    }
    if (auto kept = CheckPrivate(st.st_mode, st.st_uid, dir, Keep::kUnchanged); !kept) {
      return Fail(FileError(path, "folder " + plist::Quote(dir) + " " + kept.error().message()));
    }
    while (below.starts_with('/')) below.remove_prefix(1);
    const std::size_t slash = below.find('/');
    if (slash == std::string_view::npos) return {};  // the rest is the file's name
    dir = JoinPath(dir, below.substr(0, slash));
    below.remove_prefix(slash);
  }
}

std::string DaemonName(const ConnectionURL& url, const std::string& address) {
  if (url.scheme == "dnssd") {
    const auto [host, domain] = SplitServiceHost(url.host);
    return net::mdns::TargetName(host, domain);
  }
  if (address.empty()) return net::kDefaultSocket;
  if (address.starts_with('/')) return address;
  return ascii::ToLower(address);
}

std::string DigestText(const net::KeyDigest& digest) {
  std::string text(kDigestPrefix);
  plist::AppendBase64(&text, plist::Data(digest.begin(), digest.end()));
  while (text.back() == '=') text.pop_back();
  return text;
}

Result<KeyCheck> CheckDaemonKey(const std::string& path, std::string_view name, const net::KeyDigest& key) {
  if (name.empty() || HoldsControl(name) || name.size() + kDigestPrefix.size() + kDigestChars + 1 > kMaxLineBytes) {
    return Fail(FileError(path, "cannot hold the name " + plist::Quote(name) +
                                    " (empty, too long, or with a control character)"));
  }
  auto content = ReadShared(path);
  if (!content) return Fail(content.error());
  bool found = false;
  auto check = Lookup(path, *content, name, key, &found);
  if (!check || found) return check;
  return Record(path, name, key);
}

std::string ChangedKeyMessage(const std::string& path, std::string_view name, const net::KeyDigest& key,
                              const KeyCheck& check) {
  return "the key of " + std::string(name) + " has changed (" + DigestText(key) + ", remembered " +
         DigestText(check.remembered) + " at " + path + " line " + std::to_string(check.line) +
         "); remove that line if the change is expected";
}

Result<void> VerifyDaemonKey(std::string_view name, const net::KeyDigest& key) {
  const std::string digest = "(" + DigestText(key) + ")";
  auto path = KnownDaemonsPath();
  if (!path) {
    log::Print("not remembering the key of", name, digest + ":", path.error().message());
    return {};
  }
  if (auto base = XdgDir(XdgKind::kConfig); base) {
    if (auto folders = CheckKnownDaemonsFolders(*base, *path); !folders) return Fail(folders.error());
  }
  auto check = CheckDaemonKey(*path, name, key);
  if (!check) return Fail(check.error());
  switch (check->verdict) {
    case KeyCheck::kKnown:
      break;
    case KeyCheck::kRemembered:
      log::Print("remembering the key of", name, digest, "in", *path);
      break;
    case KeyCheck::kNotRemembered:
      log::Print("not remembering the key of", name, digest + ":", check->reason);
      break;
    case KeyCheck::kChanged:
      return Fail(ChangedKeyMessage(*path, name, key, *check));
  }
  return {};
}

Result<void> VerifyDaemonKey(const std::vector<std::string>& entries, std::string_view spelling,
                             const net::KeyDigest& key) {
  if (entries.size() == 1 && entries.front() == spelling) return VerifyDaemonKey(spelling, key);
  auto path = KnownDaemonsPath();
  if (!path) return VerifyDaemonKey(entries.front(), key);  // logs why nothing is remembered
  if (auto base = XdgDir(XdgKind::kConfig); base) {
    if (auto folders = CheckKnownDaemonsFolders(*base, *path); !folders) return Fail(folders.error());
  }
  // Every entry, and the name as spelled, checked before anything is
  // recorded: a key that differs from one of them records none.
  std::vector<std::string> names = entries;
  if (std::find(names.begin(), names.end(), spelling) == names.end()) names.emplace_back(spelling);
  std::vector<bool> present(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto found = Find(*path, names[i], key);
    if (!found) return Fail(found.error());
    present[i] = found->has_value();
    if (present[i] && (*found)->verdict == KeyCheck::kChanged) {
      return Fail(ChangedKeyMessage(*path, names[i], key, **found));
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (present[i]) continue;
    if (auto verified = VerifyDaemonKey(entries[i], key); !verified) return verified;
  }
  return {};
}

}  // namespace kv::kvctl
