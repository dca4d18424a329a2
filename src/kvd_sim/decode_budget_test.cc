/*
 * Checks the accounting of the budget in one thread, then under contention, and last that
 * DecodedBytes agrees with the property-list decoders. The budget tests rely on scopes:
 * reservations return their bytes at the closing brace, and left() is read after it.
 */
#include "kvd_sim/decode_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "plist/binary_reader.h"
#include "plist/binary_writer.h"
#include "plist/xml_reader.h"
#include "plist/xml_writer.h"

namespace kv::kvdsim {
namespace {

using plist::Dict;
using plist::Value;

TEST(DecodeBudgetTest, ReservationsShareTheTotalAndGiveItBack) {
  DecodeBudget budget(1000);
  {
    DecodeBudget::Reservation a = budget.Reserve(600);
    EXPECT_EQ(a.bytes(), 600u);
    DecodeBudget::Reservation b = budget.Reserve(600);
    EXPECT_EQ(b.bytes(), 400u) << "what is left";
    DecodeBudget::Reservation c = budget.Reserve(1);
    EXPECT_EQ(c.bytes(), 0u) << "nothing is left";
    a.Keep(100);
    EXPECT_EQ(a.bytes(), 100u);
    // The 1000 bytes less the 100 that a kept and the 400 of b, with c holding none.
    EXPECT_EQ(budget.left(), 500u);
    a.Keep(5000);
    EXPECT_EQ(a.bytes(), 100u) << "keeping more than is held takes nothing";
    // b holds 0 from here on, so the 400 come back once, through moved.
    DecodeBudget::Reservation moved = std::move(b);
    EXPECT_EQ(moved.bytes(), 400u);
    EXPECT_EQ(budget.left(), 500u) << "moving gives nothing back";
  }
  EXPECT_EQ(budget.left(), 1000u);
}

TEST(DecodeBudgetTest, ConcurrentReservationsNeverTakeMoreThanTheTotal) {
  DecodeBudget budget(64);
  std::vector<std::thread> threads;
  // Eight threads can want 128 of the 64 bytes at once, so some grants may be cut short, even to
  // 0.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&budget] {
      for (int i = 0; i < 2000; ++i) {
        DecodeBudget::Reservation r = budget.Reserve(16);
        EXPECT_LE(r.bytes(), 16u);
        // Half goes back here and the rest at destruction, so both ways of returning run against
        // Reserve in other threads.
        r.Keep(r.bytes() / 2);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(budget.left(), 64u);
}

// DecodedBytes counts as the binary decoder does: a value decodes within
// exactly what DecodedBytes says it takes, and not within a byte less. The
// XML decoder needs no more.
TEST(DecodedBytesTest, IsWhatTheDecodersSpend) {
  // Together the cases reach each branch of DecodedBytes, the number being one that costs no more
  // than the bare value.
  const Value cases[] = {
      Value::Text("a few words"),
      Value::UInt64(7),
      Value::FromData(plist::Data(300, 0x5a)),
      Value::FromArray({Value::Bool(true), Value::Text("x"), Value::FromArray({})}),
      Value::FromDict(Dict{{"request", Value::Text("store.set")},
                           {"parameters", Value::FromDict(Dict{{"key", Value::Text("k")},
                                                               {"value", Value::FromArray({Value::Int64(-1)})}})}}),
  };
  for (const Value& v : cases) {
    SCOPED_TRACE(plist::Literal(v));
    const std::uint64_t n = DecodedBytes(v);
    auto binary = plist::EncodeBinary(v);
    ASSERT_TRUE(binary);
    EXPECT_TRUE(plist::DecodeBinary(*binary, {.max_value_bytes = n}));
    // Failing with one byte less shows that DecodedBytes does not overstate the cost.
    EXPECT_FALSE(plist::DecodeBinary(*binary, {.max_value_bytes = n - 1}));
    auto xml = plist::EncodeXML(v);
    ASSERT_TRUE(xml);
    EXPECT_TRUE(plist::DecodeXML(*xml, {.max_value_bytes = n}));
  }
}

}  // namespace
}  // namespace kv::kvdsim
