/*
 * Creates a scratch folder under /tmp and removes it with its whole tree on destruction, and
 * offers whole-file helpers and a scoped change of folder. RemoveTree uses lstat, so it deletes
 * links instead of following them, and it restores owner rights before emptying each folder.
 */
#include "scratch_dir.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace test_support {
namespace {

// Removes path and, for a folder, what is in it; a link is removed, not followed.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  // Without read and search rights on a folder, opendir and the unlinks inside it would fail.
  chmod(path.c_str(), st.st_mode | S_IRWXU);  // tests take rights away to see refusals
  // The names are collected before any removal so that the folder is not changed while it is being
  // read.
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  for (const std::string& name : names) RemoveTree(path + "/" + name);
  rmdir(path.c_str());
}

}  // namespace

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  // The flush result also covers an open that failed, because a stream that failed to open stays
  // failed.
  return static_cast<bool>(f.flush());
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool MakeSocketFile(const std::string& path) {
  sockaddr_un a{};
  // sun_path needs room for the terminating NUL, so a path as long as the array is refused.
  if (path.size() >= sizeof a.sun_path) return false;
  a.sun_family = AF_UNIX;
  memcpy(a.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The bind creates the socket file, and the close leaves it in place.
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return bound;
}

ScratchDir::ScratchDir(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "XXXXXX";
  // mkdtemp fills in the six X's in place and creates the folder with mode 0700.
  if (mkdtemp(&tmpl[0]) == nullptr) {
    std::perror(("scratch folder " + tmpl).c_str());
    std::abort();
  }
  dir_ = tmpl;
}

ScratchDir::~ScratchDir() {
  // Any value of KARVO_KEEP_TMP keeps the folder, even an empty one.
  if (std::getenv("KARVO_KEEP_TMP") == nullptr) RemoveTree(dir_);
}

ScopedCwd::ScopedCwd(const std::string& dir) {
  char buf[4096];
  // If getcwd fails, the destructor goes back to "/" instead.
  old_ = getcwd(buf, sizeof buf) ? buf : "/";
  if (chdir(dir.c_str()) != 0) {
  }
}

ScopedCwd::~ScopedCwd() {
  if (chdir(old_.c_str()) != 0) {
  }
}

}  // namespace test_support
