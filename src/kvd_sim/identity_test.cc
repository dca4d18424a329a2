/*
 * Runs KeptIdentity on real files in a temporary folder: a first call that creates the file, files
 * it has to refuse, and several processes racing to create it. KeyOf reduces an identity to the
 * digest of its public key, the form in which identities are compared between calls and between
 * processes. The last test needs no files and checks only the default path.
 */
#include "kvd_sim/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "net/tls/tls_stream.h"
#include "testing/identity.h"
#include "testing/temp_dir.h"

namespace kv::kvdsim {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  // Keeps the permission bits with set-user-ID, set-group-ID and sticky. A failed stat gives 0,
  // which matches none of the modes expected below.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

net::KeyDigest KeyOf(const ServerIdentity& id) {
  auto digest = net::PublicKeyDigest(id.certificate.get());
  EXPECT_TRUE(digest) << digest.error().message();
  return digest.value_or(net::KeyDigest{});
}

class KeptIdentityTest : public ::testing::Test {
 protected:
  testing::TempDir dir_{"kvd-sim-identity-"};
  // Built from dir_, so it has to be declared after it. The folders below dir_ do not exist yet,
  // which leaves KeptIdentity to make them.
  const std::string path_ = dir_.Path("state/kvd-sim/identity.pem");
};

TEST_F(KeptIdentityTest, MadeAndSavedOnceThenReadBack) {
  auto made = KeptIdentity(path_);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(ModeOf(path_), 0600u);
  EXPECT_EQ(ModeOf(dir_.Path("state/kvd-sim")), 0700u);
  const std::string saved = ReadFile(path_).value_or("");
  auto again = KeptIdentity(path_);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(KeyOf(*again), KeyOf(*made));
  // Stricter than the key comparison: a new certificate for the same key would pass that one but
  // not this.
  EXPECT_EQ(X509_cmp(again->certificate.get(), made->certificate.get()), 0);
  EXPECT_EQ(ReadFile(path_).value_or(""), saved) << "a kept identity is not written again";
  // Nothing but the file is left in its folder.
  std::vector<std::string> names;
  // A temporary file left behind by the save would show up here as a second name.
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path("state/kvd-sim"))) {
    names.push_back(e.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"identity.pem"});
}

TEST_F(KeptIdentityTest, AFileThatCannotBeTrustedIsRefused) {
  testing::Identity a = testing::NewIdentity("a"), b = testing::NewIdentity("b");
  const std::string a_key = testing::KeyPEM(a.key.get()), a_cert = testing::CertificatePEM(a.certificate.get());
  struct Case {
    std::string content;
    mode_t mode;
    std::string reason;
  };
  // The mode cases hold a good key and certificate, so only the mode can be the reason. The last
  // case is 65 << 10 = 66560 bytes, above the limit of 65536, and its content is no PEM, so the
  // expected reason appears only if size is judged before content.
  const Case cases[] = {
      {a_key + a_cert, 0644, "readable by others (mode 0644); run chmod 600 " + path_},
      {a_key + a_cert, 0620, "writable by others (mode 0620); run chmod 600 " + path_},
      {a_key, 0600, "no certificate in " + path_},
      {a_cert, 0600, "no private key in " + path_},
      {testing::KeyPEM(b.key.get()) + a_cert, 0600, "the private key does not match the certificate"},
      {std::string(65 << 10, '#'), 0600, "larger than 64 KiB"},
  };
  // The files are planted before KeptIdentity runs, so the folder has to be made here.
  ASSERT_TRUE(MakeDirectories(DirectoryOf(path_), 0700));
  for (const Case& c : cases) {
    ::unlink(path_.c_str());
    ASSERT_TRUE(WriteFileInPieces(path_, c.mode, [&](const FileSink& sink) { return sink(c.content); }));
    // A umask can clear bits of a mode given at creation (0620 becomes 0600 under 077), so the
    // exact mode is set again.
    ASSERT_EQ(::chmod(path_.c_str(), c.mode), 0);
    auto r = KeptIdentity(path_);
    ASSERT_FALSE(r) << c.reason;
    EXPECT_EQ(r.error().message(), "identity " + path_ + ": " + c.reason);
  }
  // A well-formed file of the user's own is taken as it is.
  ::unlink(path_.c_str());
  ASSERT_TRUE(WriteFileInPieces(path_, 0600, [&](const FileSink& sink) { return sink(a_key + a_cert); }));
  auto kept = KeptIdentity(path_);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(X509_cmp(kept->certificate.get(), a.certificate.get()), 0);
}

// Daemons starting at once with no identity yet agree on one.
TEST_F(KeptIdentityTest, DaemonsStartingAtOnceAgreeOnOneIdentity) {
  constexpr int kChildren = 4;
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // From here to _exit the child reports by exit status only: 1 for no identity, 2 for no
      // digest, 3 for a failed write. _exit skips destructors, so dir_ is not cleaned up by a
      // child while the parent and the other children still use it.
      auto id = KeptIdentity(path_);
      const std::string out = dir_.Path("child" + std::to_string(i));
      if (!id) ::_exit(1);
      auto digest = net::PublicKeyDigest(id->certificate.get());
      if (!digest) ::_exit(2);
      const bool written = WriteFileInPieces(out, 0600, [&](const FileSink& sink) {
        return sink(std::string(reinterpret_cast<const char*>(digest->data()), digest->size()));
      }).has_value();
      ::_exit(written ? 0 : 3);
    }
    children.push_back(pid);
  }
  // Waiting for all children first makes sure that their digest files are complete before they are
  // read.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // The file exists by now, so this reads the identity that won, and each child must have come
  // away with the same key.
  auto kept = KeptIdentity(path_);
  ASSERT_TRUE(kept);
  const net::KeyDigest key = KeyOf(*kept);
  for (int i = 0; i < kChildren; ++i) {
    EXPECT_EQ(ReadFile(dir_.Path("child" + std::to_string(i))).value_or(""),
              std::string(reinterpret_cast<const char*>(key.data()), key.size()));
  }
}

TEST(DefaultIdentityPath, UnderTheStateFolder) {
  const char* state = std::getenv("XDG_STATE_HOME");
  auto path = DefaultIdentityPath();
  ASSERT_TRUE(path) << path.error().message();
  // Must hold before the next line, as building a std::string from a null pointer is undefined.
  ASSERT_NE(state, nullptr) << "the test support sets it";
  EXPECT_EQ(*path, std::string(state) + "/kvd-sim/identity.pem");
}

}  // namespace
}  // namespace kv::kvdsim
