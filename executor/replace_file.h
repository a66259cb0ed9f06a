// The one way karvo writes a file whole (database files, karvo.conf, the
// result file), so that a file the shop gave us keeps what it gave it.
#pragma once

#include <string>

// Outcome of ReplaceFile.
enum class Replace { kDone, kNotOpened, kNotWritten };

// What happens to a symbolic link at the name.
enum class Links { kFollow, kRefuse };

struct ReplaceOptions {
  bool mustExist = false;         // a missing file is refused rather than made
  Links links = Links::kFollow;   // kFollow: the link's target, also one not made yet
  std::string fixedSuffix;        // the temporary file is target + this; empty: a unique name
  bool sync = true;               // the new content reaches the disk before the rename,
                                  // the rename (the folder synced) after it
};

// A file replaced whole. The rules:
// - a link is followed to its target, also a target not made yet;
// - only a regular file (or a missing one) is written: a device, FIFO,
//   socket or folder is refused and never opened for writing;
// - a file the in-place write could not open for writing is refused;
// - the new content goes to a temporary file in the target's folder with
//   the target's mode and owner (a new file gets 0666 less the umask) and is
//   renamed into place by Commit, so the old content stays whole until the
//   new one is complete, and the folder is synced after the rename;
// - when the folder cannot take the temporary file, or its owner cannot be
//   made the target's, the writable target is written in place instead,
//   its old bytes put back when the write fails (a power cut during that
//   write can leave a file mixed of old and new bytes).
// A write past the file-size limit fails (karvo ignores SIGXFSZ) like any
// other. errno tells why a step failed.
class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement();  // a temporary file not committed is removed
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  bool Begin(const std::string& path, const ReplaceOptions& options);
  // false when the target is refused or nothing can be written;
  // mustExist: also when the target is missing.
  bool Begin(const std::string& path, bool mustExist) {
    ReplaceOptions options;
    options.mustExist = mustExist;
    return Begin(path, options);
  }
  void Append(const std::string& data) { content_ += data; }
  void Append(const char* data, size_t n) { content_.append(data, n); }
  const std::string& Content() const { return content_; }
  void Clear() { content_.clear(); }
  bool Commit();  // writes, syncs, renames and syncs the folder; false when a write step failed
  void Abort();

 private:
  bool CommitInPlace();

  std::string target_;
  std::string temp_;
  std::string content_;
  int fd_ = -1;       // the temporary file
  int inPlace_ = -1;  // the target, opened for writing
  bool sync_ = true;
};

// Begin, Append and Commit in one.
Replace ReplaceFile(const std::string& path, const std::string& content, bool mustExist);
Replace ReplaceFile(const std::string& path, const std::string& content,
                    const ReplaceOptions& options);
