#include "kvd_sim/session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "api/status.h"
#include "net/client/frame_io.h"
#include "testing/hostile_frames.h"
#include "testing/kvd_sim_fixture.h"

namespace kv::kvdsim {
namespace {

using plist::Dict;
using plist::Value;

class SessionTest : public kv::testing::KvdSimTest {
 protected:
  // Writes the frame and reads the reply's contents.
  static Dict Exchange(net::TLSStream& conn, const std::string& frame) {
    if (!conn.Write(frame)) throw std::runtime_error("write");
    auto reply = net::ReadMessage(conn);
    if (!reply) throw std::runtime_error(reply.error().message());
    const Dict* d = reply->Contents.If<Dict>();
    return d ? *d : Dict{};
  }

  // The process's peak resident size so far, in KiB.
  static long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return 0;
  }
};

TEST_F(SessionTest, AuthenticationRequestsAreDecodedWithinASmallBudget) {
  Options o;
  o.auth.methods = {"PAM"};
  o.auth.script = Value::FromArray({Value::FromArray({Value::FromDict({{"type", Value::UInt64(1)},
                                                                        {"message", Value::Text("Password:")}})})});
  auto daemon = StartDaemon(o);
  RawConnection raw = RawConnect(daemon->socket_path());
  net::TLSStream* conn = raw.conn.get();
  const long before = PeakKiB();
  struct Case {
    const char* request;
    std::size_t text_bytes;
    int copies;
    Value status;
    std::string reason;
  };
  const Value refused = Value::Int64(api::InvalidParameter.value);
  const std::string too_large = "values beyond 65536 bytes";
  const Case cases[] = {
      // 1 MiB shared 400 times: 400 MiB once expanded, refused unread.
      {"authenticator.converse", 1 << 20, 400, refused, too_large},
      {"authenticator.methods", 1 << 20, 400, refused, too_large},
      // Small parts shared past the budget.
      {"authenticator.converse", 1024, 65, refused, too_large},
      // Within it, read: answers with no round waiting for them.
      {"authenticator.converse", 1024, 4, refused, "no conversation round is waiting for answers"},
      // Another request may take far more.
      {"sim.id", 64 << 10, 16, Value::UInt64(0), ""},
  };
  std::int64_t id = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.request) + " " + std::to_string(k.text_bytes) + "x" + std::to_string(k.copies));
    Dict reply = Exchange(*conn, testing::FrameOf(testing::SharedTextRequest(++id, k.request, k.text_bytes, k.copies)));
    EXPECT_EQ(StatusOf(reply), k.status);
    if (!k.reason.empty()) {
      ASSERT_TRUE(reply.contains("detail"));
      EXPECT_EQ(reply.at("detail").If<Dict>()->at("reason"), Value::Text(k.reason));
    }
  }
  // The connection goes on.
  Dict version = Exchange(*conn, testing::FrameOf(testing::SharedTextRequest(++id, "build.version", 1, 1)));
  EXPECT_EQ(version.at("response"), Value::Text("5.10"));
  const long grown = PeakKiB() - before;
  std::printf("peak resident size grew by %ld KiB\n", grown);
  EXPECT_LT(grown, 64 << 10);
}

}  // namespace
}  // namespace kv::kvdsim
