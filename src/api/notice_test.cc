/*
 * Runs ReadNotice over a table of records and checks whether each read succeeds and which variable
 * it gives.
 */
#include "api/notice.h"

#include <gtest/gtest.h>

#include "api/request.h"

namespace kv::api {
namespace {

using plist::Dict;
using plist::Value;

// Dict{} and nullptr take different paths: Dict{} writes an empty "parameters" dictionary, so the
// read fails at the missing variable, while nullptr writes no such entry and fails one check
// earlier.
TEST(Notice, ReadsTheVariableOfAnObserverNoticeAlone) {
  const struct {
    const char* name;
    Value contents;
    bool ok;
    // Empty with ok true means a valid request that is not a notice.
    std::optional<std::string> variable;
  } cases[] = {
      {"notice", RequestRecord("observer.observe", Dict{{"variable", Value::Text("scheduler.enabled")}}), true,
       "scheduler.enabled"},
      {"another request", RequestRecord("authenticator.converse", Dict{}), true, std::nullopt},
      {"another request, no parameters", RequestRecord("sim.ping", nullptr), true, std::nullopt},
      {"not a dictionary", Value::Text("observer.observe"), false, std::nullopt},
      {"no name", Value::FromDict(Dict{{"parameters", Value::FromDict(Dict{})}}), false, std::nullopt},
      {"name not text", Value::FromDict(Dict{{"request", Value::Bool(true)}}), false, std::nullopt},
      {"notice without parameters", RequestRecord("observer.observe", nullptr), false, std::nullopt},
      {"notice without a variable", RequestRecord("observer.observe", Dict{}), false, std::nullopt},
      {"variable not text", RequestRecord("observer.observe", Dict{{"variable", Value::Bool(false)}}), false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = ReadNotice(c.contents);
    // A mismatch here ends the test, so later cases do not run.
    ASSERT_EQ(read.has_value(), c.ok) << c.name;
    if (read) {
      EXPECT_EQ(*read, c.variable) << c.name;
    }
  }
}

}  // namespace
}  // namespace kv::api
