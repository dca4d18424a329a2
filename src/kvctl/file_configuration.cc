#include "kvctl/file_configuration.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file.h"
#include "plist/decode.h"
#include "plist/xml_writer.h"

namespace kv::kvctl {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// Fails as encoding the request list would, writing nothing.
Result<void> CheckRequests(const std::vector<api::Request>& requests) {
  for (const api::Request& r : requests) {
    if (!r.parameters || r.parameters->empty()) continue;
    if (auto checked = plist::CheckXML(*r.parameters, 3); !checked) {
      return Fail(Wrap("encoding requests: ", checked.error()));
    }
  }
  return {};
}

// Writes the XML document of the request list (api::ToValue's records, in
// EncodeXML's layout) to the sink piece by piece, without building the
// value or the whole text. The requests have passed CheckRequests.
Result<void> StreamRequests(const std::vector<api::Request>& requests, plist::XMLStreamWriter::Sink sink) {
  plist::XMLStreamWriter w(std::move(sink));
  w.Header();
  w.Open("array", 1);
  for (const api::Request& r : requests) {
    w.Open("dict", 2);
    if (r.parameters && !r.parameters->empty()) {
      w.Key("parameters", 3);
      if (auto written = w.Write(*r.parameters, 3); !written) return written;
    }
    w.Key("request", 3);
    // A text value's element, through the one writer of text elements.
    if (auto written = w.Write(plist::Value::Text(r.request), 3); !written) return written;
    w.Close("dict", 2);
  }
  w.Close("array", 1);
  w.Footer();
  return w.Flush();
}

// The directory part of a path: everything before the last "/" ("/" for a
// file in the root, "." for a bare name).
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  std::string dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir.empty() ? "/" : dir;
}

// Creates a directory and its missing parents with the given permissions
// (less the umask); directories that exist are left as they are.
Result<void> MakeDirectories(const std::string& dir, mode_t mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail("mkdir " + dir + ": " + ErrnoText(ENOTDIR));
  }
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    auto parent = MakeDirectories(trimmed.substr(0, slash), mode);
    if (!parent) return parent;
  }
  if (::mkdir(trimmed.c_str(), mode) != 0) {
    const int err = errno;
    if (err == EEXIST && ::stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail("mkdir " + dir + ": " + ErrnoText(err));
  }
  return {};
}

// Writes all of the bytes to the descriptor.
Result<void> WriteAll(int fd, std::string_view content, const std::string& path) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("write " + path + ": " + ErrnoText(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes the request list's document to the path, creating the file with
// the given permissions (less the umask) or replacing the content of an
// existing one, whose permissions stay. The requests have passed
// CheckRequests.
Result<void> WriteRequestsFile(const std::string& path, const std::vector<api::Request>& requests, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail("open " + path + ": " + ErrnoText(errno));
  auto written = StreamRequests(requests, [fd, &path](std::string_view piece) { return WriteAll(fd, piece, path); });
  if (!written) {
    ::close(fd);
    return written;
  }
  if (::close(fd) != 0) return Fail("close " + path + ": " + ErrnoText(errno));
  return {};
}

Result<std::string> ReadStream(std::FILE* in) {
  std::string out;
  char buf[65536];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, in);
    out.append(buf, n);
    if (n < sizeof buf) break;
  }
  if (std::ferror(in)) return Fail("read standard input: " + ErrnoText(errno));
  return out;
}

std::string OperatingSystemName() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  std::string name = u.sysname;
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

Result<CurrentUser> LookUpCurrentUser() {
  const uid_t uid = ::getuid();
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (rc != 0) return Fail("lookup userid " + std::to_string(uid) + ": " + ErrnoText(rc));
  if (found == nullptr) return Fail("unknown userid " + std::to_string(uid));
  return CurrentUser{pw.pw_name, std::to_string(pw.pw_uid)};
}

}  // namespace

Result<std::vector<api::Request>> ReadFileConfiguration(const std::string& path, std::FILE* in) {
  Result<plist::Value> value;
  {
    auto bytes = path == "-" ? ReadStream(in) : ReadFile(path);
    if (!bytes) return Fail(bytes.error());
    // An XML document is parsed where it lies; the bytes go before the
    // requests are built.
    value = plist::DecodeInPlace(&*bytes);
  }
  if (!value) return Fail(value.error());
  return api::RequestsFromValue(std::move(*value));
}

Result<void> WriteFileConfiguration(const std::string& path, const std::vector<api::Request>& requests,
                                    std::FILE* out) {
  if (auto checked = CheckRequests(requests); !checked) return Fail(checked.error());
  if (path == "-") {
    const auto put = [out](std::string_view piece) -> Result<void> {
      if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) {
        return Fail("file configuration: write standard output: " + ErrnoText(errno));
      }
      return {};
    };
    auto written = StreamRequests(requests, put);
    if (written) written = put("\n");
    if (!written) return Fail(written.error());
    if (std::fflush(out) != 0) return Fail("file configuration: write standard output: " + ErrnoText(errno));
    return {};
  }
  auto made = MakeDirectories(DirectoryOf(path), 0700);
  if (!made) return Fail(Wrap("file configuration: ", made.error()));
  auto written = WriteRequestsFile(path, requests, 0600);
  if (!written) return Fail(Wrap("file configuration: ", written.error()));
  return {};
}

ApplyEnvironment DefaultApplyEnvironment() {
  ApplyEnvironment env;
  env.os_name = OperatingSystemName();
  env.directory = "/Library/Application Support/Kelvane/Configuration";
  env.file_name = "kvd.plist";
  env.directory_mode = 0750;
  env.file_mode = 0640;
  env.directory_owner = 0;
  env.current_user = LookUpCurrentUser;
  env.reload_command = {"/usr/bin/killall", "-HUP", "kelvane.kvd"};
  env.run = RunCommand;
  return env;
}

Result<void> ApplyFileConfiguration(const std::vector<api::Request>& requests) {
  return ApplyFileConfiguration(requests, DefaultApplyEnvironment());
}

Result<void> ApplyFileConfiguration(const std::vector<api::Request>& requests, const ApplyEnvironment& env) {
  if (requests.empty()) return Fail("at least one request is required");
  if (auto checked = CheckRequests(requests); !checked) return Fail(checked.error());
  if (env.os_name != "darwin") return Fail("macOS (darwin) is required: " + env.os_name);

  auto user = env.current_user();
  if (!user) return Fail(Wrap("user: ", user.error()));
  if (user->uid != "0") return Fail("user root (0) is required: " + user->name + " (" + user->uid + ")");

  const auto fail = [](const Error& e) { return Fail(Wrap("file configuration: ", e)); };
  auto made = MakeDirectories(env.directory, env.directory_mode);
  if (!made) return fail(made.error());
  if (::chmod(env.directory.c_str(), env.directory_mode) != 0) {
    return fail(Error("chmod " + env.directory + ": " + ErrnoText(errno)));
  }
  if (::chown(env.directory.c_str(), env.directory_owner, static_cast<gid_t>(-1)) != 0) {
    return fail(Error("chown " + env.directory + ": " + ErrnoText(errno)));
  }
  auto written = WriteRequestsFile(env.directory + "/" + env.file_name, requests, env.file_mode);
  if (!written) return fail(written.error());
  auto reloaded = env.run(env.reload_command);
  if (!reloaded) return fail(reloaded.error());
  return {};
}

Result<void> RunCommand(const std::vector<std::string>& command) {
  if (command.empty()) return Fail("fork/exec: no command");
  const std::string& program = command[0];
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The command's output is not ours to show: its standard streams go to
  // /dev/null. A pipe that closes on exec tells a failed exec from a
  // command's own status.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return Fail("fork/exec " + program + ": open /dev/null: " + ErrnoText(errno));
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(null_fd);
    return Fail("fork/exec " + program + ": " + ErrnoText(err));
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::execv(argv[0], argv.data());
    const int err = errno;
    [[maybe_unused]] ssize_t n = ::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  const int fork_errno = errno;
  ::close(null_fd);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return Fail("fork/exec " + program + ": " + ErrnoText(fork_errno));
  }
  int exec_errno = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail("wait " + program + ": " + ErrnoText(errno));
  }
  if (got == static_cast<ssize_t>(sizeof exec_errno)) return Fail("fork/exec " + program + ": " + ErrnoText(exec_errno));
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return Fail(std::string("signal: ") + ::strsignal(WTERMSIG(status)));
  return Fail("exit status " + std::to_string(status));
}

}  // namespace kv::kvctl
