// The name of a parameterised test case from the text that describes it.
#pragma once

#include <cctype>
#include <string>

namespace test_support {

// Its letters and digits, the only characters a test name may hold.
inline std::string TestName(const char* what) {
  std::string name;
  for (const char* c = what; *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
}

}  // namespace test_support
