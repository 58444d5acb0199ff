// Sets (or unsets) an environment variable for one scope and puts back what
// was there before, set or not.
//
//   ScopedEnv home("HOME", dir.c_str());
//   ScopedEnv no_display("DISPLAY", nullptr);
#ifndef LORVAN_BASE_TESTING_SCOPED_ENV_H_
#define LORVAN_BASE_TESTING_SCOPED_ENV_H_

#include <stdlib.h>

#include <optional>
#include <string>

namespace lorvan {

class ScopedEnv {
 public:
  // A null `value` unsets the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name))
      old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace lorvan

#endif  // LORVAN_BASE_TESTING_SCOPED_ENV_H_
