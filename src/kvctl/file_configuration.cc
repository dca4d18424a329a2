#include "kvctl/file_configuration.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>

#include "base/ascii.h"
#include "base/errno_text.h"
#include "base/file.h"
#include "api/request_list.h"
#include "kvctl/output.h"
#include "plist/binary_objects.h"
#include "plist/decode.h"
#include "plist/limits.h"
#include "plist/xml_array_elements.h"
#include "plist/xml_writer.h"

namespace kv::kvctl {
namespace {

// Fails as encoding the request list would, writing nothing.
[[nodiscard]] Result<void> CheckRequests(const std::vector<api::Request>& requests) {
  if (auto checked = api::CheckRequestListXML(requests); !checked) {
    return Fail(Wrap("encoding requests: ", checked.error()));
  }
  return {};
}

// Writes a checked request list's document, which `write` hands to the
// writer it is given and flushes.
using WriteList = std::function<Result<void>(plist::XMLStreamWriter&)>;

// Writes the request list's document to the path through a new file that
// replaces the old one only once whole (ReplaceFileInPieces).
[[nodiscard]] Result<void> WriteListFile(const std::string& path, mode_t mode, const WriteList& write) {
  return ReplaceFileInPieces(path, mode, [&write](const FileSink& sink) {
    plist::XMLStreamWriter w(sink);
    return write(w);
  });
}

// Writes the document to path ("-": out, with a line break), as
// WriteFileConfiguration describes.
[[nodiscard]] Result<void> WriteDocument(const std::string& path, std::FILE* out, const WriteList& write) {
  if (path == "-") {
    const auto put = [out](std::string_view piece) { return PutOutput(out, piece); };
    plist::XMLStreamWriter w(put);
    auto written = write(w);
    if (written) written = put("\n");
    if (written) written = FlushOutput(out);
    if (!written) return Fail(Wrap("file configuration: ", written.error()));
    return {};
  }
  auto made = MakeDirectories(DirectoryOf(path), 0700);
  if (!made) return Fail(Wrap("file configuration: ", made.error()));
  auto written = WriteListFile(path, 0600, write);
  if (!written) return Fail(Wrap("file configuration: ", written.error()));
  return {};
}

// The index-th record of an XML list as a request.
[[nodiscard]] Result<api::Request> XMLRecord(const plist::XMLArrayElements& list, std::size_t i,
                                             plist::Budget* budget) {
  auto value = list.Element(i, budget);
  if (!value) return Fail(value.error());
  return api::RequestFromValue(std::move(*value), i);
}

// True when every record of an XML list reads as a request and encodes, as
// reading the whole list and then writing it would find.
bool XMLListWritable(const plist::XMLArrayElements& list) {
  plist::Budget budget = list.NewBudget();
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto request = XMLRecord(list, i, &budget);
    if (!request || !api::CheckRequestXML(*request)) return false;
  }
  return true;
}

std::string OperatingSystemName() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  return ascii::ToLower(u.sysname);
}

[[nodiscard]] Result<CurrentUser> LookUpCurrentUser() {
  const uid_t uid = ::getuid();
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (rc != 0) return Fail(ErrnoText("lookup userid " + std::to_string(uid), rc));
  if (found == nullptr) return Fail("unknown userid " + std::to_string(uid));
  return CurrentUser{pw.pw_name, std::to_string(pw.pw_uid)};
}

}  // namespace

Result<std::vector<api::Request>> ReadFileConfiguration(const std::string& path, std::FILE* in) {
  Result<plist::Value> value;
  {
    auto bytes = path == "-" ? ReadStream(in, "standard input") : ReadFile(path);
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
  return WriteDocument(path, out, [&requests](plist::XMLStreamWriter& w) {
    return api::WriteRequestListXML(requests, w);
  });
}

Result<void> ConvertFileConfiguration(const std::string& from, const std::string& to, std::FILE* in,
                                      std::FILE* out) {
  auto bytes = from == "-" ? ReadStream(in, "standard input") : ReadFile(from);
  if (!bytes) return Fail(bytes.error());
  if (!bytes->starts_with("bplist")) {
    // An XML list in the plain form is read a record at a time, never held
    // as values: checked whole first, then read again as it is written.
    if (auto list = plist::XMLArrayElements::Open(*bytes); list && XMLListWritable(*list)) {
      return WriteDocument(to, out, [&list](plist::XMLStreamWriter& w) {
        plist::Budget budget = list->NewBudget();
        std::size_t next = 0;
        api::Request request;
        return api::WriteRequestListXML(
            [&]() -> Result<const api::Request*> {
              if (next == list->size()) return nullptr;
              auto got = XMLRecord(*list, next++, &budget);
              if (!got) return Fail(got.error());
              request = std::move(*got);
              return &request;
            },
            w);
      });
    }
    // Every other form goes through the values, and so does an XML list
    // that fails: they tell the error.
    Result<std::vector<api::Request>> requests;
    {
      auto value = plist::DecodeInPlace(&*bytes);
      std::string().swap(*bytes);
      if (!value) return Fail(value.error());
      requests = api::RequestsFromValue(std::move(*value));
    }
    if (!requests) return Fail(requests.error());
    return WriteFileConfiguration(to, *requests, out);
  }
  // The whole list is checked, as reading and then encoding it would check
  // it, before anything is written.
  auto doc = plist::BinaryObjects::Open(*bytes);
  if (!doc) return Fail(doc.error());
  if (auto checked = api::CheckRequestList(*doc); !checked) return Fail(checked.error());
  return WriteDocument(to, out, [&doc](plist::XMLStreamWriter& w) { return api::WriteRequestListXML(*doc, w); });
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
    return fail(Error(ErrnoText("chmod " + env.directory)));
  }
  if (::chown(env.directory.c_str(), env.directory_owner, static_cast<gid_t>(-1)) != 0) {
    return fail(Error(ErrnoText("chown " + env.directory)));
  }
  auto written = WriteListFile(env.directory + "/" + env.file_name, env.file_mode,
                               [&requests](plist::XMLStreamWriter& w) { return api::WriteRequestListXML(requests, w); });
  if (!written) return fail(written.error());
  auto reloaded = env.run(env.reload_command);
  if (!reloaded) return fail(reloaded.error());
  return {};
}

}  // namespace kv::kvctl
