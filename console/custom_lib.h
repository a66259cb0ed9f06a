// Folders, permissions, file moves and the small file helpers of the console (no GTK).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "conf.h"

constexpr size_t kMessageSize = 4096;     // error_message, ok_message
constexpr size_t kTimeStringSize = 40;    // time_string, time_string_gui
constexpr size_t kMaxPreparedFiles = 4096;
constexpr unsigned kMaxNameTries = 1000;  // collision names tried before a move gives up

// printf into a buffer of size bytes: the text is cut at size - 1.
std::string format_text(size_t size, const char* format, ...) __attribute__((format(printf, 2, 3)));

std::string get_current_time_string();  // "%Y%m%d-%H%M%S", for file names
std::string get_time_string();          // "%Y-%m-%d %H:%M:%S", for table rows

int check_file_access(const std::string& path, int mode);
int do_mkdir(const std::string& path, mode_t mode);
int mkpath(const std::string& path, mode_t mode);
// The path up to and including its last "/", or "" without one.
std::string dir_of(const std::string& path);

// 0 for a command-file name: no leading ".", more than four characters, ending in "xml"
// (exactly with mode 1, any case otherwise); -1 otherwise.
int check_filename_for_xml_extension(const char* name, int mode);
// The result file name: the last three characters replaced by "out".
std::string out_filename_for(const std::string& name);

// A regular file (a directory entry of unknown type is checked with lstat).
bool is_regular_entry(const std::string& folder, const char* name, unsigned char type);

// The smallest command-file name in folder into chosen ("" when none); -1 with errno
// when the folder cannot be opened.
int pick_command_file(const std::string& folder, std::string& chosen);

// Prepared command files of folder, sorted byte-wise, at most kMaxPreparedFiles;
// -1 with errno when the folder cannot be opened.
int list_prepared_files(const std::string& folder, std::vector<std::string>& names);

// Copies src to a fresh dst (an old dst is replaced, never written through); 0 or -1 with errno.
int copy_file(const std::string& src, const std::string& dst);

// Which test of the pre-poll check failed.
enum class PermResult { Ok, Incoming, Success, Error, StopSync, LogDir, LogNotFile, LogFile };
// Runs the checks in order and forms the failure's message.
PermResult check_permissions(const Conf& c, std::string& message);

enum class MoveResult { Moved, Vanished, Failed };
struct MoveOutcome {
  MoveResult result = MoveResult::Failed;
  std::string target;  // the name the file stands under now
  int error = 0;
};

// Moves from + name (from + source when given) into folder to under name, else time stamp
// + "_" + name, else time stamp + "_" + counter + "_" + name: never over an existing file.
MoveOutcome move_into_folder(const std::string& from, const std::string& name,
                             const std::string& to, const std::string& stamp,
                             const std::string& source = std::string());
// Renames from + name (from + source when given) to time stamp + "_" + name + ".bak" within
// from, never over a file.
MoveOutcome rename_to_bak(const std::string& from, const std::string& name,
                          const std::string& stamp, const std::string& source = std::string());

// Creates the stop file (a regular file, no symlink followed) holding one line feed.
int write_stop_file(const std::string& path);

// Places src at dst only when dst is free, atomically; 0 or -1 with errno (EEXIST when taken).
int rename_no_replace(const std::string& src, const std::string& dst);

// A file as it stood when looked at. Its size and content say which file it is, as karvo
// reads it whole: touched, written again or renamed over with the same bytes, it is the
// same file. Without a digest on both sides (an earlier record, a file that could not be
// read or is beyond kDigestLimit) its inode, size and time say it, as they always have.
struct FileIdentity {
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  long long size = 0;
  long long mtime_sec = 0;
  long mtime_nsec = 0;
  std::optional<uint64_t> digest{};  // FNV-1a of the whole content
  bool operator==(const FileIdentity& o) const {
    if (digest && o.digest) return size == o.size && *digest == *o.digest;
    return dev == o.dev && ino == o.ino && size == o.size && mtime_sec == o.mtime_sec &&
           mtime_nsec == o.mtime_nsec;
  }
};
// A command file is a few KB; reading one far larger than karvo can run would stop the
// window, so beyond this size a file has no digest.
constexpr long long kDigestLimit = 8LL << 20;
// The identity of the file at path itself (a link is not followed), with the digest of a
// regular file that can be read; false when nothing is there.
bool file_identity(const std::string& path, FileIdentity& id);

// The command file of a run, kept on disk while the run goes on, so that a console that was
// killed knows at its next start which file may have been printed.
struct RunRecord {
  std::string incoming;  // folder ending in "/"
  std::string name;
  std::string error_folder;
  pid_t pid = 0;  // the karvo running the file; 0 before it is started
  std::string device{};  // the run's device, for the rows of a later start
  std::optional<FileIdentity> file{};  // the command file at the run's start
};
constexpr size_t kRunRecordSize = 4 * 4096 + 32;
constexpr const char* kRunRecordName = "pellin.run";
// Written whole or not at all (temporary file, fsync, rename); 0 or -1 with errno.
int write_run_record(const std::string& path, const RunRecord& r);
// false when there is no record or it is not one of ours. Records of earlier consoles, with
// three, four or five fields, are taken too: they name a run to recover by its file's name;
// so is one whose file has no digest.
bool read_run_record(const std::string& path, RunRecord& r);
// The file under the record's name in its incoming folder is the one the run started on;
// a record without the file's identity takes any file there for it.
bool recorded_file_is_there(const RunRecord& r);

constexpr size_t kCmdlineSize = 4 * 4096;  // what is read of a process's argument vector
// The karvo of the record still runs: its process is a karvo (the program or its script)
// given "-f" with the record's command file, so a pid taken by another process since is not.
bool recorded_karvo_runs(const RunRecord& r);

// The name a command file has in its incoming folder while it is filed: hidden, so never
// taken as a command file, and found from the file's name by a console started after a kill.
std::string filing_name(const std::string& name);

// The points of the filing step after which another file may come under the name.
enum class FilingPoint { Taken, Known, Moved };
using FilingHook = std::function<void(FilingPoint)>;

enum class FileResult {
  Filed,       // the file that ran is in the folder
  PutBack,     // another file stood under the name: it is in the incoming folder again
  Vanished,    // nothing to file
  NotFiled,    // the move failed: the file is still in the incoming folder
  NotPutBack,  // the other file cannot be given a command-file name again
  Untouched,   // it could not be taken to its filing name: nothing was decided or moved
};
struct FilingOutcome {
  FileResult result = FileResult::NotFiled;
  std::string name;  // the file's name now: in the folder when filed, else in the incoming one
  int error = 0;
  std::string stale;  // the .bak name given to a file an earlier filing left, if any
};
// Files the command file under name in the incoming folder from into the folder to, when it
// is the file that ran (any file, without ran). It is first taken to its filing name in one
// rename, so that what is decided on and moved is one file, whatever comes under the name
// meanwhile. One that is not the file that ran goes back under name, or, when a file stands
// there again, under the collision names of move_into_folder, which are command-file names too.
FilingOutcome file_command_file(const std::string& from, const std::string& name,
                                const std::string& to, const std::string& stamp,
                                const std::optional<FileIdentity>& ran,
                                const FilingHook& at = FilingHook());
// The same for a file that already stands under its filing name.
FilingOutcome file_taken_file(const std::string& from, const std::string& name,
                              const std::string& to, const std::string& stamp,
                              const std::optional<FileIdentity>& ran,
                              const FilingHook& at = FilingHook());
