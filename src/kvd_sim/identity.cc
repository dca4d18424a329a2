/*
 * Produces the daemon's certificate and private key: freshly made, read from two PEM files, or
 * kept in one PEM file between starts. KeptIdentity opens the kept file and has ReadKept check and
 * parse it; when the file does not exist, SaveKept makes an identity, writes it to a temporary
 * file and links that into place. If another process linked its own first, SaveKept returns that
 * one through ReadKept.
 */
#include "kvd_sim/identity.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstdint>

#include "base/ascii.h"
#include "base/errno_text.h"
#include "base/file.h"
#include "base/fs.h"
#include "base/secret.h"
#include "cert/selfsigned/identity.h"
#include "cert/selfsigned/selfsigned.h"
#include "ssl/pem.h"

namespace kv::kvdsim {
namespace {

constexpr std::size_t kMaxIdentityBytes = 64 << 10;

// The key, then the certificate, as PEM.
[[nodiscard]] Result<void> WritePEM(const ServerIdentity& id, std::string* out) {
  BIO* b = BIO_new(BIO_s_mem());
  if (b == nullptr) return Fail("out of memory");
  const bool written = PEM_write_bio_PrivateKey(b, id.key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                       PEM_write_bio_X509(b, id.certificate.get()) == 1;
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  if (written && n > 0) out->assign(data, static_cast<std::size_t>(n));
  // No cipher was given above, so this buffer holds the private key unencrypted and is wiped
  // before the BIO releases it. The copy in out is the caller's to wipe.
  if (n > 0) Wipe(data, static_cast<std::size_t>(n));
  BIO_free(b);
  // OpenSSL queues errors per thread; one left here could be taken for the failure of a later,
  // unrelated call.
  ERR_clear_error();
  if (!written) return Fail("cannot write the identity as PEM");
  return {};
}

// Reads the kept file: this user's, private, bounded, a key and its
// certificate.
[[nodiscard]] Result<ServerIdentity> ReadKept(int fd, const std::string& path) {
  struct stat st {};
  // The checks look at the open descriptor, so they hold for the very file that is read below even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return Fail(ErrnoText("stat"));
  if (!S_ISREG(st.st_mode)) return Fail("not a regular file");
  if (auto private_file = CheckPrivate(st.st_mode, st.st_uid, path); !private_file) return Fail(private_file.error());
  auto pem = ReadBounded(fd, kMaxIdentityBytes, "read", Held::kSecret);
  if (!pem) {
    if (pem.error().Is(ErrTooLarge)) return Fail("larger than 64 KiB");
    return Fail(pem.error());
  }
  // Placed after the error check, since there is text to wipe only when the read succeeded; it
  // then covers each return below.
  const ScopedWipe wipe_pem(&*pem);
  ServerIdentity id;
  std::vector<ssl::X509Ptr> certificates = ssl::ReadCertificates(*pem);
  if (certificates.empty()) return Fail("no certificate in " + path);
  id.certificate = std::move(certificates.front());
  id.key = ssl::ReadPrivateKey(*pem);
  if (!id.key) return Fail("no private key in " + path);
  const bool matches = X509_check_private_key(id.certificate.get(), id.key.get()) == 1;
  ERR_clear_error();
  if (!matches) return Fail("the private key does not match the certificate");
  return id;
}

// Saves a fresh identity at path unless one is there first; the identity
// at path either way.
[[nodiscard]] Result<ServerIdentity> SaveKept(const std::string& path) {
  if (auto made = MakeDirectories(DirectoryOf(path), 0700); !made) return Fail(made.error());
  auto id = MakeIdentity();
  if (!id) return Fail(id.error());
  std::string pem;
  // Set up before pem is filled, so the key text is wiped on the failing returns as well.
  const ScopedWipe wipe_pem(&pem);
  if (auto written = WritePEM(*id, &pem); !written) return Fail(written.error());

  // The temporary file sits beside the final one because a hard link cannot cross file systems.
  std::string tmp = path + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());  // mode 0600
  if (fd < 0) return Fail(ErrnoText("create " + tmp));
  if (auto written = WriteAll(fd, pem, "write " + tmp); !written) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(written.error());
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const std::string failure = ErrnoText("write " + tmp);
    ::unlink(tmp.c_str());
    return Fail(failure);
  }
  // Linked, not renamed: a file another daemon put there first stays, and
  // this one takes it.
  const int linked = ::link(tmp.c_str(), path.c_str());
  // Saved at once, as the unlink below may change errno.
  const int link_errno = errno;
  ::unlink(tmp.c_str());
  if (linked == 0) return id;
  if (link_errno != EEXIST) return Fail(ErrnoText("link " + path, link_errno));
  const int again = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (again < 0) return Fail(ErrnoText("open"));
  // The file that won the race goes through the same checks as one found at start, and the
  // identity made above is dropped.
  auto kept = ReadKept(again, path);
  ::close(again);
  return kept;
}

}  // namespace

Result<ServerIdentity> MakeIdentity() {
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) return Fail("cannot make a password");
  std::string password;
  for (unsigned char b : random) ascii::AppendHex(&password, b);
  auto p12 = selfsigned::SelfSignedCertificate(1, password);
  if (!p12) return Fail(Wrap("self-signed certificate: ", p12.error()));
  auto opened = selfsigned::LoadPKCS12(*p12, password);
  if (!opened) return Fail(Wrap("self-signed certificate: ", opened.error()));
  ServerIdentity id;
  // Ownership passes from the opened bundle to id, so each object is freed once.
  id.certificate.reset(opened->certificate.release());
  id.key.reset(opened->key.release());
  return id;
}

Result<ServerIdentity> LoadIdentity(const std::string& cert_path, const std::string& key_path) {
  auto cert_pem = ReadFile(cert_path);
  if (!cert_pem) return Fail(cert_pem.error());
  auto key_pem = ReadBounded(key_path, SIZE_MAX, Held::kSecret);
  if (!key_pem) return Fail(key_pem.error());
  const ScopedWipe wipe_key(&*key_pem);
  ServerIdentity id;
  std::vector<ssl::X509Ptr> certificates = ssl::ReadCertificates(*cert_pem);
  // File order decides: certificates A, B, C give A as the daemon's own and B, C as the chain. The
  // missing-certificate check comes after the loop.
  for (ssl::X509Ptr& c : certificates) {
    if (id.certificate) {
      id.chain.push_back(std::move(c));
    } else {
      id.certificate = std::move(c);
    }
  }
  id.key = ssl::ReadPrivateKey(*key_pem);
  if (!id.certificate) return Fail("no certificate in " + cert_path);
  if (!id.key) return Fail("no private key in " + key_path);
  return id;
}

Result<ServerIdentity> KeptIdentity(const std::string& path) {
  // O_NOFOLLOW makes a symbolic link at the path an error, and O_NONBLOCK keeps the open from
  // waiting on a FIFO, which ReadKept then refuses as not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  Result<ServerIdentity> id = Fail("");
  if (fd >= 0) {
    id = ReadKept(fd, path);
    ::close(fd);
  } else if (errno == ENOENT) {
    // Only a missing file leads to a new identity. Other open errors are reported, so that an
    // unreadable file does not silently give the daemon a different key.
    id = SaveKept(path);
  } else {
    id = Fail(ErrnoText("open"));
  }
  if (!id) return Fail(Wrap("identity " + path + ": ", id.error()));
  return id;
}

Result<std::string> DefaultIdentityPath() {
  auto base = XdgDir(XdgKind::kState);
  if (!base) return Fail("no folder for the identity: set XDG_STATE_HOME or HOME, or give -identity");
  return JoinPath(*base, "kvd-sim/identity.pem");
}

}  // namespace kv::kvdsim
