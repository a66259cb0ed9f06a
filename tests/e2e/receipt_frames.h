// The frames every receipt run sends, as the receipt tests expect them.
#pragma once

#include <string>
#include <vector>

#include "karvo_fixture.h"

namespace karvo_test {

const std::string kPwd = "    ";  // OperatorPwd unset
const Frame kNames{'d', ""};
const Frame kStatus{' ', ""};
const Frame kTotal{'3', "0;0"};
const Frame kClose{'8', ""};
const Frame kState{'r', ""};
const Frame kNumbers{'q', ""};

inline std::string Pad(const std::string& text, size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}
inline Frame Pay(const std::string& data) { return {'5', data}; }
inline Frame OpenSale(const std::string& tail = "0") { return {'0', "1;" + kPwd + ";0;0;" + tail}; }

// The frames every full receipt starts and ends with.
inline std::vector<Frame> Full(const Frame& open, const std::vector<Frame>& body) {
  std::vector<Frame> f = {kNames, kStatus, open};
  f.insert(f.end(), body.begin(), body.end());
  f.insert(f.end(), {kClose, kState, kNumbers});
  return f;
}

}  // namespace karvo_test
