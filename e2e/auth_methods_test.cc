// Authentication end to end, the methods: the certificate method beside
// PAM, and PAM conversations that kvd-sim plays from a script.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "plist/value.h"
#include "testing/identity.h"
#include "testing/auth_end_to_end_fixture.h"
#include "testing/log_lines.h"

namespace {

using kv::plist::Array;
using kv::plist::Value;
using kv::testing::AuthEndToEndTest;
using kv::testing::LastLogLine;

// Exercises the two methods kvctl speaks by giving the daemon different trust files or scripted
// rounds and comparing what kvctl reports. In the certificate tests the PEM files are written to
// dir_ before the process that reads them starts. In the scripted test, Item and the prompt lambda
// build the entries of a round, the daemon plays the rounds once store.keys requires
// authentication, and sim.answers then returns what kvctl sent back. Failed runs are told apart by
// the last log line.
Value Item(std::uint64_t type, const std::string& message) {
  return Value::FromDict({{"type", Value::UInt64(type)}, {"message", Value::Text(message)}});
}

TEST_F(AuthEndToEndTest, CertificateMethod) {
  // The daemon offers both methods and trusts the test's own certificate, so the runs below differ
  // only in what kvctl brings along.
  auto d = PAMDaemon({"-auth-methods", "PAM,certificate", "-client-certificate", "request", "-trust",
                      dir_ + "/cert.pem"});
  // Preferred over PAM when both are offered: no credentials are needed.
  auto r = Kvctl({"-client-certificate", dir_ + "/cert.pem", "-client-key", dir_ + "/key.pem", "-url", d->socket(),
                  "store.keys"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A single command prints its bare value; with several, the results come in an object.
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_NE(d->log().find("authenticated by certificate"), std::string::npos);
  EXPECT_EQ(d->log().find("authenticated by PAM"), std::string::npos);
  // A certificate the daemon does not trust, or none at all.
  auto stranger = Kvctl({"-client-certificate", dir_ + "/stranger-cert.pem", "-client-key",
                         dir_ + "/stranger-key.pem", "-url", CredentialsURL(d->socket()), "store.keys"});
  EXPECT_EQ(stranger.status, 1);
  // Both refusals read alike, and both runs carry the right user and password in the URL: kvctl
  // does not turn to PAM once the certificate method has failed.
  const std::string refused =
      "authentication failed: malformed auth reply; the daemon answered with status -500 (Authentication Required)";
  EXPECT_EQ(LastLogLine(stranger.err), refused);
  auto none = Kvctl({"-url", CredentialsURL(d->socket()), "store.keys"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(LastLogLine(none.err), refused);
}

TEST_F(AuthEndToEndTest, CertificateChainsAndPurposes) {
  using kv::testing::CertificatePEM;
  using kv::testing::CertificateUse;
  using kv::testing::Identity;
  using kv::testing::KeyPEM;
  using kv::testing::NewIdentity;
  const CertificateUse ca{.ca = true};
  const CertificateUse client{.purposes = {"clientAuth"}};
  const Identity root = NewIdentity("root CA", nullptr, ca);
  const Identity intermediate = NewIdentity("intermediate CA", &root, ca);
  const Identity other_ca = NewIdentity("other CA", nullptr, ca);
  // Issued by a CA that appears neither in the trust file nor in what kvctl sends, so it can be
  // accepted only because it is listed itself.
  const Identity listed = NewIdentity("listed alone", &other_ca, client);
  // The trust file: the root, and a certificate whose issuer it leaves out.
  std::ofstream(dir_ + "/trust.pem") << CertificatePEM(root.certificate.get())
                                     << CertificatePEM(listed.certificate.get());
  const Identity for_clients = NewIdentity("client", &root, client);
  const Identity for_servers = NewIdentity("server", &root, {.purposes = {"serverAuth"}});
  // The trust file holds the root but not the intermediate, so the link between this certificate
  // and the root has to come from kvctl.
  const Identity below = NewIdentity("below", &intermediate, client);
  // Made for client use like the accepted ones, so that its refusal can come only from the lack of
  // trust, not from its purpose.
  const Identity stranger = NewIdentity("stranger", nullptr, client);
  struct Case {
    const char* name;
    const Identity* identity;
    std::vector<const Identity*> intermediates;  // sent after the certificate
    bool ok;
  };
  const Case cases[] = {
      {"for client authentication, issued by the root", &for_clients, {}, true},
      {"for servers only", &for_servers, {}, false},
      {"through an intermediate it sends", &below, {&intermediate}, true},
      {"through an intermediate it leaves out", &below, {}, false},
      {"listed alone", &listed, {}, true},
      {"unrelated", &stranger, {}, false},
  };
  // With certificate as the only method, no case can get in by PAM. One daemon serves all cases,
  // because the trust file stays the same and only kvctl's files change.
  auto d = PAMDaemon({"-auth-methods", "certificate", "-client-certificate", "request", "-trust", dir_ + "/trust.pem"});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The client's own certificate goes first and the intermediates after it, the order a PEM
    // chain file needs.
    std::string chain = CertificatePEM(k.identity->certificate.get());
    for (const Identity* i : k.intermediates) chain += CertificatePEM(i->certificate.get());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // kvctl reads it; the same goes for the key.
    std::ofstream(dir_ + "/chain.pem") << chain;
    std::ofstream(dir_ + "/chain-key.pem") << KeyPEM(k.identity->key.get());
    auto r = Kvctl({"-client-certificate", dir_ + "/chain.pem", "-client-key", dir_ + "/chain-key.pem", "-url",
                    d->socket(), "store.keys"});
    EXPECT_EQ(r.status, k.ok ? 0 : 1) << r.err << d->log();
    if (!k.ok) {
      EXPECT_EQ(LastLogLine(r.err),
                "authentication failed: malformed auth reply; the daemon answered with status -500 (Authentication "
                "Required)");
    }
  }
}

TEST_F(AuthEndToEndTest, ScriptedConversations) {
  struct Case {
    const char* name;
    // What the daemon sends, one element per round. The scripts that succeed end with an empty
    // list of items, which gets no entry in sim.answers.
    Array rounds;
    std::vector<std::string> methods;
    bool ok;
    std::string shown;                  // what kvctl shows the user (here on standard error: no terminal)
    std::vector<std::string> answers;  // parts of the answers, as the daemon received them
    std::string cause = "";             // for a failure: what the last log line names after the failure
  };
  // Type 1 asks for an answer, and echo tells a user name from a password. In the other items,
  // type 2 informs and type 3 reports an error.
  auto prompt = [](const std::string& m, bool echo) {
    return Value::FromDict({{"type", Value::UInt64(1)}, {"message", Value::Text(m)}, {"echo", Value::Bool(echo)}});
  };
  const Case cases[] = {
      {"information only, then success",
       {Value::FromArray({Item(2, "Welcome"), Item(2, "")}), Value::FromArray({})}, {"PAM"}, true, "Welcome\n",
       {"\"sim.answers\": [\n\t\t[]\n\t]"}},
      {"prompts of every kind",
       {Value::FromArray({prompt("Username:", true), Item(9, "odd"), prompt("", false), prompt("PASSWORD", false)}),
        Value::FromArray({})},
       {"PAM"}, true, "",
       {"\"sim.answers\": [\n\t\t[\n\t\t\t{\n\t\t\t\t\"message\": \"kvtest\"\n\t\t\t},\n\t\t\t{\n\t\t\t\t"
        "\"message\": \"Pa55w@rd:x#1\"\n\t\t\t}\n\t\t]\n\t]"}},
      {"error item", {Value::FromArray({Item(2, "checking"), Item(3, "Account locked")})}, {"PAM"}, false,
       "checking\nAccount locked\n", {},
       "the daemon refused the answers: \"Account locked\"; check the user name and password"},
      {"controls in the daemon's texts",
       {Value::FromArray({Item(2, "\x1b]0;owned\x07hi"), Item(3, "\x1b[2Jlocked\xc2\x9b")})}, {"PAM"}, false,
       "\\x1b]0;owned\\x07hi\n\\x1b[2Jlocked\\u009b\n", {},
       "the daemon refused the answers: \"\\x1b[2Jlocked\\u009b\"; check the user name and password"},
      {"malformed converse request",
       {Value::FromDict({{"contents", Value::FromDict({{"request", Value::Text("authenticator.converse")},
                                                        {"parameters", Value::Text("items")}})}})},
       {"PAM"}, false, "", {}, "expected an authenticator.converse request with a list of items from the daemon"},
      {"item type of the wrong kind",
       {Value::FromArray({Value::FromDict({{"type", Value::Text("1")}, {"message", Value::Text("login")}})})},
       {"PAM"}, false, "", {}, "expected an authenticator.converse request with a list of items from the daemon"},
      {"neither method", {}, {"password"}, false, "", {},
       "the daemon offers no method kvctl speaks (it offers \"password\"; kvctl speaks PAM and certificate)"},
      {"no method at all", {}, {"none"}, false, "", {},
       "the daemon offers no method kvctl speaks (it offers none; kvctl speaks PAM and certificate)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string methods;
    // Joins the names with commas, putting one only before the second name and later ones.
    for (const std::string& m : k.methods) methods += (methods.empty() ? "" : ",") + m;
    // The rounds belong to the daemon, so each case starts its own.
    auto d = ScriptedDaemon(k.rounds, {"-auth-methods", methods});
    std::vector<std::string> args = {"-url", CredentialsURL(d->socket()), "store.keys"};
    // Asked for only where authentication succeeds, since a failed one ends the run first. As a
    // second command it also turns the output into an object, hence the check for "{" below.
    if (k.ok) args.push_back("sim.answers");
    auto r = Kvctl(args);
    EXPECT_EQ(r.status, k.ok ? 0 : 1) << r.err << d->log();
    // The daemon's texts never reach the results, and none of their
    // controls reaches the user raw.
    EXPECT_NE(r.err.find(k.shown), std::string::npos) << r.err;
    // The escape character may appear only spelled out as \x1b, since raw it would let the
    // daemon's text steer the user's terminal.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    if (k.ok) {
      EXPECT_TRUE(r.out.starts_with("{")) << r.out;
      for (const std::string& part : k.answers) EXPECT_NE(r.out.find(part), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
      // The whole line is compared, so each failing case has to name its cause in full; the
      // successful ones leave it empty.
      EXPECT_EQ(LastLogLine(r.err), "authentication failed: malformed auth reply; " + k.cause);
    }
  }
}

}  // namespace
