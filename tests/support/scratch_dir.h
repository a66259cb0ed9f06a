// A scratch folder under /tmp for one test or benchmark, whole-file reads
// and writes, and a change of the current folder for a scope.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// Whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Creates or truncates path; false when it could not be written.
bool WriteFile(const std::string& path, const std::string& content);
// The lines of a file without their newlines.
std::vector<std::string> ReadLines(const std::string& path);
// Something is there (a dangling link counts).
bool Exists(const std::string& path);
// A Unix socket bound at path and closed again, which leaves its file; false when it failed.
bool MakeSocketFile(const std::string& path);

// /tmp/<prefix>XXXXXX, removed with everything below it, read-only parts
// too, unless KARVO_KEEP_TMP is set. Aborts when it cannot be made: no test
// is to write elsewhere.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "karvo_test_");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }
  std::string operator/(const std::string& name) const { return PathOf(name); }

  bool WriteFile(const std::string& name, const std::string& content) const {
    return test_support::WriteFile(PathOf(name), content);
  }
  std::string ReadFile(const std::string& name) const {
    return test_support::ReadFile(PathOf(name));
  }
  std::vector<std::string> ReadLines(const std::string& name) const {
    return test_support::ReadLines(PathOf(name));
  }
  bool Exists(const std::string& name) const { return test_support::Exists(PathOf(name)); }

 private:
  std::string dir_;
};

// Changes the current folder for the lifetime of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string old_;
};

}  // namespace test_support
