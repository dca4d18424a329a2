#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "cert/selfsigned/identity.h"
#include "cert/selfsigned/password.h"
#include "kvctl/reserved.h"
#include "testing/temp_stream.h"

namespace kv::kvctl {
namespace {

using kv::testing::TempStream;

// Runs the tool with the password variable set (or unset), capturing both
// streams.
struct ToolRun {
  int status;
  std::string out, err;
};

// No value means the variable is unset, which is not the same as an empty password. The
// environment belongs to the whole process, so calls must not overlap.
ToolRun RunWith(const std::optional<std::string>& password) {
  const char* name = selfsigned::kPasswordVariable;
  std::optional<std::string> saved;
  // Copied at once, because the pointer from getenv may no longer be valid after the setenv or
  // unsetenv below.
  if (const char* v = std::getenv(name)) saved = v;
  if (password) {
    setenv(name, password->c_str(), 1);
  } else {
    unsetenv(name);
  }
  TempStream out, err;
  const int status = RunCertCreate(out.get(), err.get());
  ToolRun r{status, out.Content(), err.Content()};
  if (saved) {
    setenv(name, saved->c_str(), 1);
  } else {
    unsetenv(name);
  }
  return r;
}

TEST(CertCreateTool, WritesTheFileSealedWithTheSetting) {
  struct Case {
    std::optional<std::string> variable;
    std::string password;
  };
  const Case cases[] = {
      {std::nullopt, "vawnk83"},  // the default
      {"t\xc3\xb6p secret", "t\xc3\xb6p secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    const ToolRun r = RunWith(c.variable);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The DER bytes alone: one SEQUENCE spanning the whole output, with no
    // line break or anything else after it.
    ASSERT_GT(r.out.size(), 4u);
    // 0x82 says that the length follows in two bytes, high byte first. The length leaves out the 4
    // header bytes, hence the + 4: bytes 0x0A 0x00 would mean 2560 and a file of 2564.
    EXPECT_EQ(static_cast<unsigned char>(r.out[0]), 0x30);
    EXPECT_EQ(static_cast<unsigned char>(r.out[1]), 0x82);
    EXPECT_EQ((static_cast<unsigned char>(r.out[2]) << 8 | static_cast<unsigned char>(r.out[3])) +
                  4u,
              r.out.size());
    const auto id = selfsigned::LoadPKCS12(r.out, c.password);
    ASSERT_TRUE(id) << id.error().message();
    // Both times are borrowed from the certificate, so they are valid only while id lives.
    const ASN1_TIME* from = X509_get0_notBefore(id->certificate.get());
    const ASN1_TIME* to = X509_get0_notAfter(id->certificate.get());
    int days = 0, seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, from, to), 1);
    EXPECT_EQ(days, 3650);  // ten years of 365 days
    EXPECT_EQ(seconds, 0);
    // Shows that the password matters: the same bytes must not open with one character added.
    EXPECT_FALSE(selfsigned::LoadPKCS12(r.out, c.password + "!"));
  }
}

TEST(CertCreateTool, ReportsFailuresWithoutALineBreak) {
  // These four UTF-8 bytes are one character above U+FFFF, too large for a 16-bit UCS-2 unit.
  // Creation fails before anything is written, so out stays empty.
  const ToolRun r = RunWith("\xf0\x9f\x94\x91");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "pkcs12: string contains characters that cannot be encoded in UCS-2");
}

TEST(CertCreateTool, AFailedWriteIsAFailure) {
  // This device opens normally and fails on write. As stdio buffers, the error may appear only at
  // a flush, so the tool has to notice it there too.
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  TempStream err;
  const int status = RunCertCreate(full, err.get());
  const std::string text = err.Content();
  std::fclose(full);
  EXPECT_EQ(status, 1);
  // rfind with position 0 tests for a prefix; the system's reason after it is left open.
  EXPECT_EQ(text.rfind("write standard output: ", 0), 0u) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

// A terminal gets no binary bytes: the run stops with the remedy before
// making a key, and the terminal receives nothing.
TEST(CertCreateTool, RefusesATerminal) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal";
  std::FILE* terminal = ::fdopen(slave, "w");
  ASSERT_NE(terminal, nullptr);
  TempStream err;
  const int status = RunCertCreate(terminal, err.get());
  pollfd p{master, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "nothing reached the terminal";
  std::fclose(terminal);
  ::close(master);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.Content(), kBinaryOnTerminal);
  EXPECT_NE(err.Content().find("kvctl -cert-create > identity.p12"), std::string::npos);
}

}  // namespace
}  // namespace kv::kvctl
