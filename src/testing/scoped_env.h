// Test support: an environment variable set or unset for a scope.
#ifndef KV_TESTING_SCOPED_ENV_H_
#define KV_TESTING_SCOPED_ENV_H_

#include <stdlib.h>

#include <optional>
#include <string>

namespace kv::testing {

// Sets the variable (unsets it for nullptr) and puts back what it held when
// the scope ends. Not thread-safe: the environment is the process's.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace kv::testing

#endif  // KV_TESTING_SCOPED_ENV_H_
