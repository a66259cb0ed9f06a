// Writing a file of the shop whole or not at all: nobody reading it ever sees half of it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

struct WholeFileOptions {
  // A link at the path is followed to the file it names, which may not be made yet;
  // false: the link itself is replaced by the file.
  bool follow_links = true;
  // A file already standing keeps its mode, and its owner where the process may keep it.
  bool keep_mode = false;
  // A new file's mode, less the umask unless exact_mode.
  mode_t mode = 0644;
  bool exact_mode = false;
  // Puts the finished temporary in place, 0 or -1 with errno; none renames it over the target.
  std::function<int(const std::string& temp, const std::string& target)> place;
};

// Writes a hidden temporary in the target's folder (fill gives it its bytes, false with errno),
// syncs it, renames it into place and syncs the folder; 0 or -1 with errno, no temporary left.
int write_whole_file(const std::string& path, const std::function<bool(int fd)>& fill,
                     const WholeFileOptions& options);
int write_whole_file(const std::string& path, const std::string& text,
                     const WholeFileOptions& options);

// Writes size bytes to fd, through short writes and interruptions; false with errno.
bool write_all(int fd, const char* data, size_t size);
