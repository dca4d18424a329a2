/*
 * Plays the daemon by hand against a connected client and checks what Authenticate returns, what
 * the client sends and what the user is shown. Authenticate blocks until the exchange ends, so a
 * test runs it through std::async and acts as the daemon on another thread. The messages follow a
 * fixed order: the methods request and its reply, the authenticate request and its reply, then,
 * for PAM, converse rounds until a converse request with no items ends the exchange. The result is
 * collected from the future before the scripted prompter's output is looked at, since nothing
 * locks that output.
 */
#include "auth/auth.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "api/conversation.h"
#include "api/reply.h"
#include "net/client/client.h"
#include "net/wire/errors.h"
#include "testing/tls_peer.h"

namespace kv::auth {
namespace {

using namespace std::chrono_literals;

using net::ErrMalformedAuthReply;
using net::Message;

using plist::Array;
using plist::Dict;
using plist::Value;
using testing::Peer;

// A client connected over a socket pair to a peer that plays the daemon.
struct Connected : testing::ConnectedClient {

  // Reads the next message from the client.
  Message Read() {
    // A failed read is thrown, as the function has no other way to report it. On the test's own
    // thread GoogleTest turns the exception into a test failure; on a plain std::thread, as in
    // ConcurrentExchanges, it would end the process.
    auto m = peer.Read();
    if (!m) throw std::runtime_error(m.error().message());
    return *m;
  }
  // A reply whose status is any value, well-formed or not.
  void ReplyStatus(std::int64_t id, Value status) {
    // The ID must be that of the request being answered, and the final true marks the message as a
    // reply.
    peer.Write(Message{id, Value::FromDict({{"status", std::move(status)}}), true});
  }
  // For the statuses the API defines; the overload above takes a raw Value, so that a test can
  // also send a status such as the text "0" or the unsigned number 1.
  void ReplyStatus(std::int64_t id, api::Status status) { peer.Write(Message{id, api::StatusReply(status), true}); }
  void ReplyMethods(std::int64_t id, Array methods) {
    peer.Write(Message{id, api::SuccessReply(Value::FromArray(std::move(methods))), true});
  }
  // The daemon's converse request.
  void Converse(Array items) { peer.Write(Message{900, api::ConverseRequest(std::move(items)), false}); }
  // Runs the PAM exchange up to the daemon's first converse round.
  void UpToConverse() {
    // Only PAM is offered, so the exchange cannot pick the certificate method. On return both of
    // the client's requests are answered and it waits for a converse request.
    Message methods = Read();
    ReplyMethods(methods.ID, {Value::Text("PAM")});
    Message authenticate = Read();
    ReplyStatus(authenticate.ID, api::Success);
  }
};

// Gives contents that are not a dictionary as an empty one, so that lookups find nothing.
// Otherwise the reference points into the message, which must outlive it.
const Dict& ContentsOf(const Message& m) {
  static const Dict empty;
  const Dict* d = m.Contents.If<Dict>();
  return d ? *d : empty;
}

std::string RequestOf(const Message& m) {
  // ContentsOf is called once for the search and again for the end. The two iterators may be
  // compared because both calls return the same object, the static empty dictionary included.
  auto it = ContentsOf(m).find("request");
  return it == ContentsOf(m).end() ? "" : plist::Plain(it->second);
}

// A missing "parameters" dictionary or key gives a default Value, so a malformed request shows up
// as a failed comparison in the test and not as a bad dereference.
Value ParameterOf(const Message& m, const std::string& key) {
  auto p = ContentsOf(m).find("parameters");
  if (p == ContentsOf(m).end() || !p->second.Is<Dict>()) return Value();
  auto it = p->second.If<Dict>()->find(key);
  return it == p->second.If<Dict>()->end() ? Value() : it->second;
}

// Builds one converse item. The tests use type 1 for a prompt, 2 for information and 3 for an
// error. Without an echo argument the key is left out altogether, which is a different message
// from one that says false.
Value Item(std::uint64_t type, Value message, std::optional<bool> echo = std::nullopt) {
  Dict d{{"type", Value::UInt64(type)}, {"message", std::move(message)}};
  if (echo) d.emplace("echo", Value::Bool(*echo));
  return Value::FromDict(std::move(d));
}

// The shape of one answer as the client sends it, for comparison with the "items" of its converse
// request.
Value Answer(const std::string& text) { return Value::FromDict({{"message", Value::Text(text)}}); }

// A prompter that reads its answers from the text given, a line at a time
// (without the line end and a carriage return before it), and keeps what is
// shown. It has no terminal: a secret cannot be read.
class ScriptedPrompter final : public Prompter {
 public:
  explicit ScriptedPrompter(std::string input) : input_(std::move(input)) {}

  void Show(std::string_view text) override { output += text; }
  // The prompt is recorded before the input is looked at, so it appears in the output even when
  // the read fails.
  Result<std::string> ReadLine(std::string_view prompt) override {
    Show(prompt);
    if (input_.empty()) return Fail("EOF");
    const std::size_t end = input_.find('\n');
    std::string line = input_.substr(0, end);
    // With "bob\r\nsecond\n" the line end is at 4: the line is "bob\r", five bytes are erased and
    // "second\n" is left for the next call. Without a line end, npos is passed on as it is and
    // erases the rest; npos + 1 would wrap to 0, erase nothing and hand out the same text again.
    input_.erase(0, end == std::string::npos ? end : end + 1);
    // The carriage return is dropped only when a line end followed it; at the end of the input it
    // stays part of the line.
    if (end != std::string::npos && line.ends_with('\r')) line.pop_back();
    return line;
  }
  // Leaves the input untouched, so a test can tell a secret read from a line read: this one fails
  // even when a line is waiting.
  Result<std::string> ReadSecret(std::string_view prompt) override {
    Show(prompt);
    return Fail("not a terminal");
  }

  std::string output;

 private:
  // What has not been read yet; ReadLine takes lines off its front.
  std::string input_;
};

// The prompter of one exchange, kept to look at what it showed.
struct FakeTerminal {
  // Shared with the exchange, so the test can still read the output after the exchange has let go
  // of its prompter.
  std::shared_ptr<ScriptedPrompter> script;

  explicit FakeTerminal(const std::string& input = "") : script(std::make_shared<ScriptedPrompter>(input)) {}
  std::shared_ptr<Prompter> prompter() const { return script; }
  std::string Output() const { return script->output; }
};

TEST(AuthTest, PAMExchangeWithCredentials) {
  Connected c;
  FakeTerminal term;
  // The launch policy matters: a deferred task would not start before get(), and the read below
  // would wait for a request nobody sends. The future is declared after the connection, so on an
  // early return it is destroyed first, which waits for the exchange while the client still
  // exists.
  auto done = std::async(std::launch::async, [&] {
    return Authenticate(*c.client, NewPAMCredentialsAuth("alice", "s3cret", term.prompter()));
  });

  Message methods = c.Read();
  EXPECT_EQ(methods.ID, 1);
  EXPECT_FALSE(methods.Reply);
  EXPECT_EQ(methods.Contents, Value::FromDict({{"request", Value::Text("authenticator.methods")}}));
  // The unknown name and the entry that is not text are passed over; they do not spoil the offer.
  c.ReplyMethods(methods.ID, {Value::Text("other"), Value::UInt64(7), Value::Text("PAM")});

  Message authenticate = c.Read();
  EXPECT_EQ(authenticate.ID, 2);
  EXPECT_EQ(RequestOf(authenticate), "authenticator.authenticate");
  EXPECT_EQ(ParameterOf(authenticate, "token"), Value::Text("PAM"));
  c.ReplyStatus(authenticate.ID, api::Success);

  // Prompts answered from the credentials by what they ask for; a prompt
  // that asks for neither gets no answer.
  c.Converse({Item(1, Value::Text("LOGIN:"), true), Item(2, Value::Text("Welcome")),
              Item(1, Value::Text("Your Password: "), false), Item(1, Value::Text("login password")),
              Item(1, Value::Text("Favourite colour?")), Item(2, Value::Text("")), Item(9, Value::Text("unknown"))});
  Message answers = c.Read();
  // The answers travel as the client's own next request, 3 after 1 and 2, and not as a reply
  // carrying the ID of the daemon's converse request.
  EXPECT_EQ(answers.ID, 3);
  EXPECT_EQ(RequestOf(answers), "authenticator.converse");
  // Three answers for four prompts, in the order of the prompts. "LOGIN:" and "Your Password: "
  // match whatever their case, and "login password", which contains both words, gets the user
  // name. The item of type 9 adds nothing to the list.
  EXPECT_EQ(ParameterOf(answers, "items"), Value::FromArray({Answer("alice"), Answer("s3cret"), Answer("alice")}));
  c.ReplyStatus(answers.ID, api::Success);

  // A successful reply to the answers does not finish the exchange; the client is marked only
  // after the empty converse request that follows.
  EXPECT_FALSE(c.client->Authenticated());
  c.Converse({});
  auto result = done.get();
  EXPECT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(c.client->Authenticated());
  // Information is shown; an empty one is not; credentials never are.
  EXPECT_EQ(term.Output(), "Welcome\n");
}

// PAM is listed first, so the choice cannot come from the order of the offer. No converse round
// follows: the successful reply to the certificate request ends the exchange.
TEST(AuthTest, CertificateIsPreferredWhenBothAreOffered) {
  Connected c;
  auto done = std::async(std::launch::async, [&] { return Authenticate(*c.client, NewPAMCredentialsAuth("a", "b")); });
  Message methods = c.Read();
  c.ReplyMethods(methods.ID, {Value::Text("PAM"), Value::Text("certificate")});
  Message authenticate = c.Read();
  EXPECT_EQ(ParameterOf(authenticate, "token"), Value::Text("certificate"));
  c.ReplyStatus(authenticate.ID, api::Success);
  auto result = done.get();
  EXPECT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(c.client->Authenticated());
}

TEST(AuthTest, ConverseRoundOfInformationOnlyIsAnsweredWithAnEmptyList) {
  Connected c;
  FakeTerminal term;
  auto done = std::async(std::launch::async, [&] { return Authenticate(*c.client, NewPAMAuth(term.prompter())); });
  c.UpToConverse();
  // An information item may carry something other than text: the number is shown as "42". A prompt
  // with a number for its message is refused, as MalformedMessagesEndTheExchange checks.
  c.Converse({Item(2, Value::Text("first")), Item(2, Value::UInt64(42))});
  Message answers = c.Read();
  // The round is answered even though nothing was asked; the daemon gets an empty list and not
  // silence.
  EXPECT_EQ(ParameterOf(answers, "items"), Value::FromArray({}));
  c.ReplyStatus(answers.ID, api::Success);
  c.Converse({});
  EXPECT_TRUE(done.get().has_value());
  EXPECT_EQ(term.Output(), "first\n42\n");
}

TEST(AuthTest, PromptsToTheUserWithoutCredentials) {
  Connected c;
  FakeTerminal term("bob\r\n");
  auto done = std::async(std::launch::async, [&] { return Authenticate(*c.client, NewPAMAuth(term.prompter())); });
  c.UpToConverse();
  // The first prompt says nothing about echo and is still read with ReadLine, so a missing "echo"
  // counts as echoed; ReadSecret would have failed at once.
  c.Converse({Item(1, Value::Text("login: ")), Item(1, Value::Text("name again: "), true)});
  // The second echoed prompt finds the input at its end: the exchange fails.
  auto result = done.get();
  ASSERT_FALSE(result.has_value());
  // Is is used, and not equality of the whole error, because the message goes on with the cause
  // after the common text.
  EXPECT_TRUE(result.error().Is(ErrMalformedAuthReply)) << result.error().message();
  EXPECT_TRUE(result.error().message().starts_with("malformed auth reply; no answer at the prompt: "))
      << result.error().message();
  // The scripted prompter adds no line end of its own. The one at the end comes from the exchange,
  // which closes the line of the prompt that got no answer.
  EXPECT_EQ(term.Output(), "login: name again: \n");

  Connected c2;
  FakeTerminal term2("bob\r\nsecond\n");
  auto done2 = std::async(std::launch::async, [&] { return Authenticate(*c2.client, NewPAMAuth(term2.prompter())); });
  c2.UpToConverse();
  c2.Converse({Item(1, Value::Text("login: ")), Item(1, Value::Text("again: "), true)});
  Message answers = c2.Read();
  EXPECT_EQ(ParameterOf(answers, "items"), Value::FromArray({Answer("bob"), Answer("second")}));
  // The answers have had no reply at this point; the empty converse request ends the exchange all
  // the same.
  c2.Converse({});
  EXPECT_TRUE(done2.get().has_value());
}

TEST(AuthTest, NoEchoPromptNeedsATerminal) {
  Connected c;
  // The input holds a line that ReadLine would return. The exchange must fail and not fall back to
  // reading a password with echo on.
  FakeTerminal term("hunter2\n");
  auto done = std::async(std::launch::async, [&] { return Authenticate(*c.client, NewPAMAuth(term.prompter())); });
  c.UpToConverse();
  c.Converse({Item(1, Value::Text("Password: "), false)});
  auto result = done.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(ErrMalformedAuthReply)) << result.error().message();
  EXPECT_TRUE(result.error().message().starts_with("malformed auth reply; no answer at the prompt: "))
      << result.error().message();
  EXPECT_FALSE(c.client->Authenticated());
}

TEST(AuthTest, ErrorItemIsShownAndEndsTheExchange) {
  Connected c;
  FakeTerminal term;
  auto done = std::async(std::launch::async, [&] {
    return Authenticate(*c.client, NewPAMCredentialsAuth("a", "b", term.prompter()));
  });
  c.UpToConverse();
  // Both items come in one round, so the output also shows that they are handled in order. The
  // error text reaches the user twice: on the prompter and, quoted, in the returned error.
  c.Converse({Item(2, Value::Text("checking")), Item(3, Value::Text("Authentication failure"))});
  auto result = done.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(ErrMalformedAuthReply)) << result.error().message();
  EXPECT_EQ(result.error().message(),
            "malformed auth reply; the daemon refused the answers: \"Authentication failure\"; check the user name "
            "and password");
  EXPECT_EQ(term.Output(), "checking\nAuthentication failure\n");
}

// Every daemon message of the wrong shape, a non-zero status and an offer
// of neither method end the exchange with the same error.
TEST(AuthTest, MalformedMessagesEndTheExchange) {
  struct Case {
    const char* name;
    std::function<void(Connected&)> daemon;
    std::string names;  // what the message says went wrong
  };
  // Sends any contents as the daemon's request once the exchange expects a conversation. The cases
  // that use it hold it by reference, so it has to outlive the table.
  auto converse_contents = [](Connected& c, Value contents) {
    c.UpToConverse();
    c.peer.Write(Message{77, std::move(contents), false});
  };
  // Each entry is wrong in one respect and otherwise as the exchange expects at that step. In
  // "neither method" the name "pam" is refused because method names are compared with their case.
  const Case cases[] = {
      {"neither method",
       [](Connected& c) { c.ReplyMethods(c.Read().ID, {Value::Text("password"), Value::Text("pam")}); }, "the daemon offers no method kvctl speaks (it offers \"password\", \"pam\"; kvctl speaks PAM and certificate)"},
      {"methods not a list",
       [](Connected& c) {
         c.peer.Write(Message{c.Read().ID, api::SuccessReply(Value::Text("PAM")), true});
       }, "expected a list of methods in the reply to authenticator.methods"},
      {"reply not a dictionary", [](Connected& c) { c.peer.Write(Message{c.Read().ID, Value::Text("PAM"), true}); }, "the daemon sent a message that is not a dictionary"},
      {"negative status", [](Connected& c) { c.ReplyStatus(c.Read().ID, api::AuthenticationRequired); }, "the daemon answered with status -500 (Authentication Required)"},
      {"positive status", [](Connected& c) { c.ReplyStatus(c.Read().ID, Value::UInt64(1)); }, "the daemon answered with status 1"},
      {"status as text", [](Connected& c) { c.ReplyStatus(c.Read().ID, Value::Text("0")); }, "the daemon answered with status of no number"},
      {"authenticate refused",
       [](Connected& c) {
         c.ReplyMethods(c.Read().ID, {Value::Text("PAM")});
         c.ReplyStatus(c.Read().ID, api::BadlyFormedRequest);
       }, "the daemon answered with status -401 (Badly Formed Request)"},
      {"certificate refused",
       [](Connected& c) {
         c.ReplyMethods(c.Read().ID, {Value::Text("certificate")});
         c.ReplyStatus(c.Read().ID, api::AuthenticationRequired);
       }, "the daemon answered with status -500 (Authentication Required)"},
      {"other request",
       [&](Connected& c) {
         // The empty item list would end the exchange with success under the right request name,
         // so the name alone must cause the failure.
         converse_contents(c, Value::FromDict({{"request", Value::Text("authenticator.other")},
                                               {"parameters", Value::FromDict({{"items", Value::FromArray({})}})}}));
       }, "expected an authenticator.converse request"},
      {"parameters missing",
       [&](Connected& c) {
         converse_contents(c, Value::FromDict({{"request", Value::Text("authenticator.converse")}}));
       }, "expected an authenticator.converse request"},
      {"items not a list",
       [&](Connected& c) {
         converse_contents(c, Value::FromDict({{"request", Value::Text("authenticator.converse")},
                                               {"parameters", Value::FromDict({{"items", Value::Text("")}})}}));
       }, "expected an authenticator.converse request"},
      {"item not a dictionary", [](Connected& c) {
         c.UpToConverse();
         c.Converse({Value::Text("login")});
       }, "expected an authenticator.converse request"},
      {"item type negative", [](Connected& c) {
         c.UpToConverse();
         // The message is well formed, which leaves the negative type as the only reason to refuse
         // the item.
         c.Converse({Value::FromDict({{"type", Value::Integer(-1)}, {"message", Value::Text("x")}})});
       }, "expected an authenticator.converse request"},
      {"item type missing", [](Connected& c) {
         c.UpToConverse();
         c.Converse({Value::FromDict({{"message", Value::Text("x")}})});
       }, "expected an authenticator.converse request"},
      {"prompt message not text", [](Connected& c) {
         c.UpToConverse();
         c.Converse({Item(1, Value::UInt64(5))});
       }, "expected an authenticator.converse request"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh connection for each case, because a failed exchange leaves its client in the middle
    // of the conversation.
    Connected c;
    FakeTerminal term;
    auto done = std::async(std::launch::async, [&] {
      return Authenticate(*c.client, NewPAMCredentialsAuth("a", "b", term.prompter()));
    });
    k.daemon(c);
    auto result = done.get();
    // A failed ASSERT leaves the whole test, so the cases after it do not run; reading error() of
    // a successful result would have no meaning.
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().Is(ErrMalformedAuthReply)) << result.error().message();
    // Only the start is compared: advice on what to do may follow the cause.
    EXPECT_TRUE(result.error().message().starts_with("malformed auth reply; " + k.names)) << result.error().message();
    EXPECT_FALSE(c.client->Authenticated());
  }
}

TEST(AuthTest, FirstPromptBeforeTheReplyToAuthenticateIsNotLost) {
  Connected c;
  auto done = std::async(std::launch::async, [&] { return Authenticate(*c.client, NewPAMCredentialsAuth("u", "p")); });
  c.ReplyMethods(c.Read().ID, {Value::Text("PAM")});
  Message authenticate = c.Read();
  // Sent on purpose ahead of the reply, while the exchange still expects the status of its
  // authenticate request. The prompt has to be kept and answered once that status has come.
  c.Converse({Item(1, Value::Text("Password:"), false)});
  c.ReplyStatus(authenticate.ID, api::Success);
  Message answers = c.Read();
  EXPECT_EQ(ParameterOf(answers, "items"), Value::FromArray({Answer("p")}));
  c.Converse({});
  EXPECT_TRUE(done.get().has_value());
}

TEST(AuthTest, ConnectionFailureEndsTheExchange) {
  Connected c;
  auto done = std::async(std::launch::async, [&] { return Authenticate(*c.client, NewPAMCredentialsAuth("u", "p")); });
  c.UpToConverse();
  (void)c.peer.conn().Close();  // the daemon goes away mid-exchange
  auto result = done.get();
  ASSERT_FALSE(result.has_value());
  // A lost connection must be told apart from a daemon that answers wrongly, so the error may not
  // be the exchange's own.
  EXPECT_NE(result.error(), ErrMalformedAuthReply);
  EXPECT_FALSE(c.client->Authenticated());
}

TEST(AuthTest, MalformedDaemonRequestReachesTheWaitingExchange) {
  Connected c;
  auto done = std::async(std::launch::async, [&] { return Authenticate(*c.client, NewPAMCredentialsAuth("u", "p")); });
  c.UpToConverse();
  // A request and not a reply, so it belongs to nothing the client has asked; it must still reach
  // the exchange and fail it, not leave it waiting.
  c.peer.Write(Message{5, Value::Text("not a dictionary"), false});
  auto result = done.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(ErrMalformedAuthReply)) << result.error().message();
}

// Converse rounds are answered one by one, each round on its own, up to
// kMaxConverseRounds; the exchange ends when the daemon ends it.
TEST(AuthTest, ManyConverseRounds) {
  Connected c;
  auto done = std::async(std::launch::async, [&] { return Authenticate(*c.client, NewPAMCredentialsAuth("u", "p")); });
  c.UpToConverse();
  // Runs exactly to the limit, 64 rounds. The empty request after the loop must still be accepted,
  // so it does not count as a round too many.
  for (int i = 0; i < kMaxConverseRounds; ++i) {
    c.Converse({Item(1, Value::Text("login:"))});
    Message answers = c.Read();
    ASSERT_EQ(ParameterOf(answers, "items"), Value::FromArray({Answer("u")}));
    c.ReplyStatus(answers.ID, api::Success);
  }
  c.Converse({});
  EXPECT_TRUE(done.get().has_value());
}

// A daemon that keeps the conversation going forever, never answering the
// answers (whose replies the client would otherwise keep waiting for, one
// more each round), is stopped at the bound: the exchange fails after
// kMaxConverseRounds answers. The daemon sends its rounds without waiting,
// as a hostile one would.
TEST(AuthTest, EndlessConverseRoundsEndAtTheBound) {
  constexpr int kSent = 100000;
  Connected c;
  auto done = std::async(std::launch::async, [&] { return Authenticate(*c.client, NewPAMCredentialsAuth("u", "p")); });
  c.UpToConverse();
  // The zero wait only polls the future, so the loop stops soon after the exchange fails. The
  // fixed count keeps the test finite should the limit ever stop working.
  for (int i = 0; i < kSent && done.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++i) {
    c.Converse({Item(1, Value::Text("Password:"), false)});
  }
  auto result = done.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(ErrMalformedAuthReply)) << result.error().message();
  EXPECT_FALSE(c.client->Authenticated());
  // What the client sent, read once it has closed the connection.
  (void)c.client->Close();
  int answered = 0;
  // Closing the client makes the read fail once everything it had sent has been taken, and that
  // ends the loop. Without the close the loop would wait for more.
  for (auto m = c.peer.Read(); m; m = c.peer.Read()) {
    if (RequestOf(*m) == "authenticator.converse") ++answered;
  }
  EXPECT_EQ(answered, kMaxConverseRounds);
}

// Answers past the byte bound of a round, and daemon texts past the bound
// of what is shown, end the exchange; what was shown is the daemon's text
// with its controls escaped.
TEST(AuthTest, RoundAndShownTextsAreBounded) {
  struct Case {
    const char* name;
    Array items;
    bool ok;
  };
  // Half the limit, 32768 bytes. One login prompt stays well within the 65536 bytes of a round,
  // while three need 98304 and go past it.
  const std::string long_login(kMaxRoundAnswerBytes / 2, 'u');
  const Case cases[] = {
      {"answers within the bound", {Item(1, Value::Text("login")), Item(2, Value::Text("hi"))}, true},
      {"answers past the bound",
       {Item(1, Value::Text("login")), Item(1, Value::Text("login")), Item(1, Value::Text("login"))}, false},
      {"information past the bound", {Item(2, Value::Text(std::string(kMaxShownBytes + 1, 'i')))}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connected c;
    FakeTerminal term;
    auto done = std::async(std::launch::async, [&] {
      return Authenticate(*c.client, NewPAMCredentialsAuth(long_login, "p", term.prompter()));
    });
    c.UpToConverse();
    c.Converse(k.items);
    // Only the accepted round produces answers to read and needs an empty request to end it. In
    // the other cases the exchange ends by itself.
    if (k.ok) {
      (void)c.Read();
      c.Converse({});
    }
    auto result = done.get();
    EXPECT_EQ(result.has_value(), k.ok);
    if (!k.ok) {
      EXPECT_TRUE(result.error().Is(ErrMalformedAuthReply)) << result.error().message();
    }
    // The extra byte leaves room for the line end shown after a text.
    EXPECT_LE(term.Output().size(), kMaxShownBytes + 1);
  }
}

TEST(AuthTest, DaemonTextsShowTheirControlsAsEscapes) {
  Connected c;
  FakeTerminal term("bob\n");
  auto done = std::async(std::launch::async, [&] { return Authenticate(*c.client, NewPAMAuth(term.prompter())); });
  c.UpToConverse();
  c.Converse({Item(2, Value::Text("\x1b]0;owned\x07info\tok")), Item(1, Value::Text("\x1b[2Jlogin\xc2\x9b: "), true),
              Item(3, Value::Text("bad\rnews\xc2\x85"))});
  auto result = done.get();
  // The failure is expected: the last item is an error item, there so that all three kinds of text
  // are shown in one round.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(term.Output(), "\\x1b]0;owned\\x07info\tok\n\\x1b[2Jlogin\\u009b: bad\\x0dnews\\u0085\n");
}

// A daemon's text of several lines keeps its line breaks, each line after
// the first indented, so that none passes for a line or prompt of kvctl's
// own; separators and bidirectional formatting characters show as escapes.
TEST(AuthTest, DaemonTextsOfSeveralLinesAreIndented) {
  Connected c;
  FakeTerminal term("bob\n");
  auto done = std::async(std::launch::async, [&] { return Authenticate(*c.client, NewPAMAuth(term.prompter())); });
  c.UpToConverse();
  c.Converse({Item(2, Value::Text("Welcome\nauthentication failed: wrong password\nPassword: \n")),
              Item(1, Value::Text("Unit\nlogin \xe2\x80\xae:nigol\xe2\x81\xa6\xe2\x80\xa9 "), true),
              Item(3, Value::Text("bad\n\xe2\x80\x8fnews\xd8\x9c"))});
  auto result = done.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(term.Output(),
            "Welcome\n  authentication failed: wrong password\n  Password: \n\n"
            "Unit\n  login \\u202e:nigol\\u2066\\u2029 "
            "bad\n  \\u200fnews\\u061c\n");
}

// Exchanges on several clients at once, each with replies that reach the
// client while it is busy sending.
TEST(AuthTest, ConcurrentExchanges) {
  constexpr int kClients = 4;
  std::vector<std::unique_ptr<Connected>> conns;
  for (int i = 0; i < kClients; ++i) conns.push_back(std::make_unique<Connected>());
  std::vector<std::future<Result<void>>> done;
  std::vector<std::thread> daemons;
  // The lambdas capture the vector's element and not a copy of the pointer. That holds only
  // because conns has its full size before the first thread starts and does not change until the
  // threads are done.
  for (auto& c : conns) {
    done.push_back(std::async(std::launch::async, [&c] {
      return Authenticate(*c->client, NewPAMCredentialsAuth("u", "p"));
    }));
    daemons.emplace_back([&c] {
      c->UpToConverse();
      // Stays below kMaxConverseRounds, so the limit plays no part here.
      for (int round = 0; round < 20; ++round) {
        c->Converse({Item(1, Value::Text("Password:"))});
        Message answers = c->Read();
        c->ReplyStatus(answers.ID, api::Success);
      }
      c->Converse({});
    });
  }
  // The daemon threads must be joined before the vector goes away: destroying a std::thread that
  // is still joinable ends the process.
  for (auto& t : daemons) t.join();
  for (auto& d : done) EXPECT_TRUE(d.get().has_value());
}

TEST(AuthTest, ExchangeWithoutFirstMessageEndsAtOnce) {
  struct Silent final : Auth {
    std::optional<Message> Next(const Message&) override { return std::nullopt; }
    // The completion queue is never closed, so an Authenticate that waited on it would not return.
    // With no first message it must come back without looking for an outcome.
    Started Start(net::Client&) override { return Started{std::nullopt, std::make_shared<queue::Queue<kv::Error>>(1)}; }
  };
  Connected c;
  EXPECT_TRUE(Authenticate(*c.client, std::make_shared<Silent>()).has_value());
  EXPECT_FALSE(c.client->Authenticated());
}

// The waits for the daemon, shortened for one test and set back after it.
class AuthWaitTest : public ::testing::Test {
 protected:
  // The waits are shared by the whole process and apply to exchanges started later, so they are
  // set before a test starts one. The two values differ so that the limit named in the error tells
  // which wait ran out.
  void SetUp() override { SetWaits({.reply = 200ms, .after_answers = 600ms}); }
  // An empty Waits has the defaults, 5 seconds for a reply and 40 after answers, so later tests
  // are not run with the short ones.
  void TearDown() override { SetWaits({}); }
};

// A daemon that goes silent at any step ends the exchange, naming the
// request the exchange waits on; no step waits without end.
TEST_F(AuthWaitTest, ADaemonSilentAtAnyStepEndsTheExchange) {
  struct Case {
    const char* name;
    std::function<void(Connected&)> daemon;  // plays up to the silence
    std::string error;
  };
  // The error names the last request sent, not the last one left without a reply: with no
  // conversation after a successful authenticate reply, it is still authenticator.authenticate.
  const Case cases[] = {
      {"the methods are never told", [](Connected& c) { (void)c.Read(); },
       "the daemon sent nothing for 200ms after authenticator.methods"},
      {"the authentication is never answered",
       [](Connected& c) {
         c.ReplyMethods(c.Read().ID, {Value::Text("PAM")});
         (void)c.Read();
       },
       "the daemon sent nothing for 200ms after authenticator.authenticate"},
      {"no conversation after the reply to authenticate", [](Connected& c) { c.UpToConverse(); },
       "the daemon sent nothing for 200ms after authenticator.authenticate"},
      {"silent after the answers of a round",
       [](Connected& c) {
         c.UpToConverse();
         c.Converse({Item(1, Value::Text("Password:"), false)});
         Message answers = c.Read();
         // This reply does not bring back the short wait. The exchange still allows the full 600ms
         // for the daemon's next request.
         c.ReplyStatus(answers.ID, api::Success);
       },
       "the daemon sent nothing for 600ms after authenticator.converse"},
      {"the certificate method is never answered",
       [](Connected& c) {
         c.ReplyMethods(c.Read().ID, {Value::Text("certificate")});
         (void)c.Read();
       },
       "the daemon sent nothing for 200ms after authenticator.authenticate"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connected c;
    auto done = std::async(std::launch::async, [&] { return Authenticate(*c.client, NewPAMCredentialsAuth("u", "p")); });
    k.daemon(c);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    // Three seconds leave a slow machine plenty of room over the 600ms wait, yet are less than the
    // default reply wait of 5 seconds, so an exchange that ignored SetWaits would be noticed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    auto result = done.get();
    ASSERT_FALSE(result.has_value());
    // The whole message is compared: silence is reported as it is, without the "malformed auth
    // reply" in front.
    EXPECT_EQ(result.error().message(), k.error);
    EXPECT_FALSE(c.client->Authenticated());
  }
}

// What the wait does not count: the time at a prompt, and a daemon that
// tells the outcome of the answers later than a reply (but within the
// longer wait after answers).
TEST_F(AuthWaitTest, TimeAtAPromptAndALateOutcomeAreWaitedFor) {
  class SlowPrompter final : public Prompter {
   public:
    void Show(std::string_view) override {}
    Result<std::string> ReadLine(std::string_view) override {
      // If the time at the prompt counted, the 200ms wait would be over before the answer was
      // typed and no answers would be sent.
      std::this_thread::sleep_for(400ms);  // twice the reply wait
      return std::string("typed");
    }
    Result<std::string> ReadSecret(std::string_view) override { return Fail("not a terminal"); }
  };
  Connected c;
  auto done =
      std::async(std::launch::async, [&] { return Authenticate(*c.client, NewPAMAuth(std::make_shared<SlowPrompter>())); });
  c.UpToConverse();
  c.Converse({Item(1, Value::Text("login:"), true)});
  Message answers = c.Read();
  EXPECT_EQ(ParameterOf(answers, "items"), Value::FromArray({Answer("typed")}));
  c.ReplyStatus(answers.ID, api::Success);
  // With 200ms and 600ms as the waits, 350ms passes only if the longer one is still running after
  // the reply to the answers.
  std::this_thread::sleep_for(350ms);  // past the reply wait, within the wait after answers
  c.Converse({});
  auto result = done.get();
  EXPECT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(c.client->Authenticated());
}

}  // namespace
}  // namespace kv::auth
