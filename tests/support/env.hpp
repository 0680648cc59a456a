#pragma once

// Setting and removing environment variables in tests, the same way on
// every system.

#include <cstdlib>
#include <string>

namespace parvex_test {

inline void set_env_var(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

inline void unset_env_var(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");  // an empty value removes the variable there
#else
  ::unsetenv(name);
#endif
}

}  // namespace parvex_test
