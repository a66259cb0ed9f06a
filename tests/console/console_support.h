// Temporary folders and files for the console's unit tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace console_test {

// mkdtemp makes a private folder under /tmp; the stored path always ends in a slash.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/console_test_XXXXXX";
    path_ = mkdtemp(tmpl);
    path_ += "/";
  }
  // Gives the owner rwx back before rm -rf, so folders a test made read-only can still be emptied;
  // the command's result is ignored.
  ~TempDir() {
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  const std::string& path() const { return path_; }
  // Plain concatenation: d / "a" gives path + "a", since the path already ends in a slash.
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace console_test
