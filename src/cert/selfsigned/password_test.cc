#include "cert/selfsigned/password.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kv::selfsigned {
namespace {

// Restores the variable as it was when the test started.
class PasswordVariable {
 public:
  PasswordVariable() {
    if (const char* v = std::getenv(kPasswordVariable)) saved_ = v;
  }
  ~PasswordVariable() {
    if (saved_) {
      setenv(kPasswordVariable, saved_->c_str(), 1);
    } else {
      unsetenv(kPasswordVariable);
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(PKCS12Password, DefaultsUnlessTheVariableIsSet) {
  // The name users set, as the README documents it.
  EXPECT_STREQ(kPasswordVariable, "KVCTL_PKCS12_PASSWORD");

  PasswordVariable restore;
  unsetenv(kPasswordVariable);
  EXPECT_EQ(PKCS12Password(), "vawnk83");

  setenv(kPasswordVariable, "s3cr\xc3\xa9t", 1);
  EXPECT_EQ(PKCS12Password(), "s3cr\xc3\xa9t");

  // Set but empty: the empty password, which is a valid one.
  setenv(kPasswordVariable, "", 1);
  EXPECT_EQ(PKCS12Password(), "");
}

}  // namespace
}  // namespace kv::selfsigned
