// pellin: one run of karvo on a command file: starting it, reading its output into the
// progress dialog, reaping it, filing its file and reading back its log line.
#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "conf.h"
#include "custom_lib.h"
#include "gui.h"
#include "log_target.h"
#include "messages.h"
#include "run_output.h"

namespace {

constexpr size_t kReadChunk = 4096;
constexpr const char* kKarvo = "./karvo";
constexpr int kUnknownEnd = SIGKILL;  // a wait status that files the command file as failed

unsigned break_at_row = 0;
std::string out_filename;
std::string fp_cmd_buf;

struct Run {
  bool active = false;
  bool filing = false;   // the child has been reaped; its file is being filed
  bool exiting = false;  // the console ends: its exit path files the command file
  bool left = false;     // the operator ended the console without waiting for karvo
  unsigned long long log_length = 0;  // the log file's length before the run
  pid_t pid = -1;
  int fd = -1;
  guint io_watch = 0;
  guint child_watch = 0;
  bool out_done = false;
  bool child_done = false;
  int read_errno = 0;
  int wait_status = 0;
  OutputParser parser;
};
Run run;
// Where the last move put a command file: "success" or "error" and its name there.
struct Filed {
  const char* folder = nullptr;
  std::string name;
};
Filed last_filed;

void complete_run();

void maybe_complete() {
  if (run.active && !run.filing && !run.exiting && run.out_done && run.child_done) complete_run();
}

void handle_output_char(char c) {
  if (c == '\0') return;
  if (debug) fputc(c, stdout);
  bool carriageReturn = run.parser.feed(c);
  progress_data.count_mode = run.parser.count_mode;
  progress_data.value = run.parser.value;
  if (run.parser.first_row.size() != fp_output_first_row.size())
    fp_output_first_row = run.parser.first_row;
  if (carriageReturn) {
    if (progress_data.dialog_shown == 0) {
      progress_data.dialog_shown = 1;
      progress_data.title = run.parser.first_row;
      show_progress(nullptr, nullptr);
    }
    fflush(stdout);
  }
}

void end_output() {
  if (run.fd >= 0) close(run.fd);
  run.fd = -1;
  run.out_done = true;
}

gboolean on_output(gint fd, GIOCondition, gpointer) {
  char buf[kReadChunk];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return TRUE;
  if (n <= 0) {
    if (n < 0) run.read_errno = errno;
    run.io_watch = 0;
    end_output();
    maybe_complete();
    return FALSE;
  }
  for (ssize_t i = 0; i < n; ++i) handle_output_char(buf[i]);
  return TRUE;
}

void on_child_end(GPid pid, gint status, gpointer) {
  run.wait_status = status;
  run.child_done = true;
  run.child_watch = 0;
  g_spawn_close_pid(pid);
  maybe_complete();
}

// Reads karvo's output to its end and reaps it, without the window system.
void wait_run_blocking() {
  if (run.io_watch) g_source_remove(run.io_watch);
  run.io_watch = 0;
  if (run.fd >= 0) {
    int flags = fcntl(run.fd, F_GETFL);
    if (flags >= 0) fcntl(run.fd, F_SETFL, flags & ~O_NONBLOCK);
    char buf[kReadChunk];
    for (;;) {
      ssize_t n = read(run.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] != '\0') run.parser.feed(buf[i]);
    }
    end_output();
  }
  if (!run.child_done) {
    if (run.child_watch) g_source_remove(run.child_watch);
    run.child_watch = 0;
    int status = 0;
    pid_t r;
    while ((r = waitpid(run.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // GLib may have reaped it already: an unknown end is no success.
    run.wait_status = r == run.pid ? status : kUnknownEnd;
    run.child_done = true;
  }
}

}  // namespace

void file_without_retry(RunOutcome outcome) {
  retry = 0;
  if (outcome == RunOutcome::Success) move_to_ok_folder(xml_filename);
  else move_to_err_folder(xml_filename);
}

// Ends a run the console cannot wait for normally: asks a long operation to stop, waits
// for karvo (showing so while the window system is there) and files its command file, so
// that it is never executed a second time. An operator who will not wait ends the console
// at once; the run record stays, so the next start waits for that karvo.
void finish_run_before_exit(bool windows_gone) {
  // Awaiting its Retry, the file's status is known: it is filed by it, not left to the
  // next start as one that may have been printed.
  if (retry == 1 && (!run.active || run.filing)) {
    file_without_retry(RunOutcome::ToError);
    return;
  }
  if (!run.active || run.filing || run.left) return;
  if (!run.exiting) {
    run.exiting = true;
    debug_print("Waiting for karvo to end...\n");
    if (write_stop_file(conf.stop_file) != 0)
      debug_print("%s CANNOT stop progress\n", conf.device_name.c_str());
    if (!windows_gone) {
      show_waiting_for_karvo(STR_WAITING_FOR_KARVO, [] { run.left = true; });
      while (!(run.out_done && run.child_done) && !run.left)
        g_main_context_iteration(nullptr, TRUE);
      if (run.left) {
        debug_print("Not waiting for karvo %d\n", static_cast<int>(run.pid));
        return;
      }
    }
  }
  wait_run_blocking();
  run.filing = true;
  RunOutcome outcome = classify_exit(run.wait_status, run.parser.first_row);
  if (outcome != RunOutcome::NotStarted) file_without_retry(outcome);
  else clear_run_record();
  run.active = false;
}

bool run_in_progress() { return run.active; }

std::string run_record_path() { return (cwd.empty() ? std::string("./") : cwd) + kRunRecordName; }

namespace {
int record_left_errno = 0;  // why the record of a filed run could not be removed
std::optional<FileIdentity> run_file;  // the command file as the run found it
}  // namespace

void clear_run_record() {
  if (unlink(run_record_path().c_str()) != 0 && errno != ENOENT) record_left_errno = errno;
}

void note_filed(const char* folder, const std::string& name) { last_filed = Filed{folder, name}; }

const std::optional<FileIdentity>& run_file_identity() { return run_file; }

void note_replaced(const std::string& name, const std::string& now) {
  debug_print("\"%s\" was replaced since karvo started on it\n", name.c_str());
  add_message_row(now == name ? format_text(kLogFieldSize, STR_FILE_REPLACED, name.c_str())
                              : format_text(kLogFieldSize, STR_FILE_REPLACED_AS, name.c_str(),
                                            now.c_str()),
                  name, conf.device_name);
  retry = 0;
  // Nothing of that run is left to recover.
  clear_run_record();
}

bool keep_replaced_file(const std::string& name) {
  FileIdentity now;
  if (!run_file || !file_identity(conf.incoming_folder + name, now) || now == *run_file)
    return false;
  note_replaced(name, name);
  return true;
}

namespace {

// A console that cannot keep its run record could execute a file a second time once it
// has been killed: it executes none.
[[noreturn]] void fail_run_record(int err) {
  fail(format_text(kMessageSize, STR_CANNOT_WRITE_RUN_RECORD, run_record_path().c_str(),
                   strerror(err)),
       false);
}

void keep_run_record(pid_t pid) {
  RunRecord r{conf.incoming_folder, xml_filename, conf.error_folder, pid,
              conf.device_name.substr(0, kLogFieldSize - 1), run_file};
  if (write_run_record(run_record_path(), r) != 0) fail_run_record(errno);
}

// A record left behind speaks for a run that has ended: the console stops before the
// next file, as when it cannot write one.
void check_run_record_removed() {
  if (record_left_errno == 0) return;
  fail(format_text(kMessageSize, STR_CANNOT_REMOVE_RUN_RECORD, run_record_path().c_str(),
                   strerror(record_left_errno)),
       false);
}

}  // namespace

void check_run_record_folder() {
  if (check_file_access(dir_of(run_record_path()), W_OK | X_OK) != 0) fail_run_record(errno);
}

// Starts the run; it is filed from the loop as soon as karvo has ended, whatever dialog runs.
void karvo() {
  check_run_record_removed();
  unsigned long long oldLength = getLogFileLength();
  out_filename = out_filename_for(xml_filename);

  progress_data.count_mode = 1;
  progress_data.title.clear();
  progress_data.dialog_shown = 0;
  progress_data.value = 0;
  run = Run();
  run.log_length = oldLength;

  // Kept until the file is filed: a console killed meanwhile must not run it again, nor
  // take a later file under its name for it.
  const std::optional<FileIdentity> resumed = run_file;
  run_file.reset();
  FileIdentity id;
  if (file_identity(conf.incoming_folder + xml_filename, id)) run_file = id;
  // The resume point is the file's that ran: one put under its name since runs from its start.
  if (retry == 1 && resumed && run_file && !(*run_file == *resumed))
    note_replaced(xml_filename, xml_filename);
  keep_run_record(0);
  std::vector<std::string> args =
      build_karvo_argv(retry == 1, break_at_row, conf, xml_filename, out_filename);
  fp_cmd_buf = command_text(kKarvo, args);
  debug_print("Running  %s\n", fp_cmd_buf.c_str());

  int fd = -1;
  pid_t pid = spawn_with_pipe(kKarvo, args, &fd);
  if (pid < 0) {
    int err = errno;
    clear_run_record();
    fail(format_text(kMessageSize, STR_CANNOT_POPEN_KARVO, fp_cmd_buf.c_str(), err, strerror(err)),
         true);
  }
  run.active = true;
  run.pid = pid;
  run.fd = fd;
  update_buttons();
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  run.io_watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                               on_output, nullptr);
  run.child_watch = g_child_watch_add(pid, on_child_end, nullptr);
  // With karvo's process id a console started after this one was killed waits for it.
  // Watched first: a failure here ends the console through its wait for this run.
  keep_run_record(pid);
}

namespace {

// The row of a run that the log does not tell of: how karvo ended and where the file went.
void add_end_row(int status, bool logged) {
  std::string text;
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* name = strsignal(sig);
    text = format_text(kLogFieldSize, STR_KARVO_ENDED_BY_SIGNAL, xml_filename.c_str(), sig,
                       name ? name : "");
  } else if (!logged && WIFEXITED(status)) {
    bool device = LogTargetAt(conf.log_file) == LogTarget::kDevice;
    const char* format = device ? STR_KARVO_LOG_IS_A_DEVICE : STR_KARVO_WROTE_NO_LOG_LINE;
    text = format_text(kLogFieldSize, format, xml_filename.c_str(), WEXITSTATUS(status));
  } else {
    return;
  }
  if (last_filed.folder)
    text += format_text(kLogFieldSize, STR_KARVO_FILE_MOVED, last_filed.folder,
                        last_filed.name.c_str());
  add_message_row(text, xml_filename, conf.device_name);
}

void complete_run() {
  run.filing = true;
  last_filed = Filed();
  progress_data.count_mode = 1;
  close_progress_dialog();
  int status = run.wait_status;
  if (WIFEXITED(status)) debug_print("karvo exit code=%d\n", WEXITSTATUS(status));
  else debug_print("karvo exit code=%d\n", status);

  RunOutcome outcome = classify_exit(status, run.parser.first_row);
  if (run.read_errno != 0) {
    // The child is reaped; its file is filed before the console ends.
    int err = run.read_errno;
    if (outcome != RunOutcome::NotStarted) file_without_retry(outcome);
    run.active = false;
    fail(format_text(kMessageSize, STR_ERROR_POPEN_FERROR, err, strerror(err)), true);
  }
  switch (outcome) {
    case RunOutcome::Success:
      retry = 0;
      close_info_dialog(nullptr);
      move_to_ok_folder(xml_filename);
      break;
    case RunOutcome::OfferRetry:
      // A Retry would resume another file at this one's resume point.
      if (keep_replaced_file(xml_filename)) break;
      break_at_row = resume_point(run.parser.first_row, nullptr);
      debug_print("Continue from row %u\n", break_at_row);
      retry = 1;
      if (dialog_is_visible != 1) {
        dialog_is_visible = 1;
        show_info_dialog();
      }
      break;
    case RunOutcome::NotStarted:
      run.active = false;
      clear_run_record();
      fail(format_text(kMessageSize, STR_KARVO_NOT_FOUND, run.parser.first_row.c_str()), true);
    case RunOutcome::ToError:
      if (WIFEXITED(status) && WEXITSTATUS(status) == 39) debug_print("Continue from row %u\n", 0U);
      file_without_retry(outcome);
      break;
  }
  run.active = false;
  bool logged = addRowToLog(run.log_length);
  add_end_row(status, logged);
  check_run_record_removed();
  release_waiting_prepared();
  polling = 1;
  clear_row_buffers();
  debug_print("\n");
  if (resume_after_run) {
    resume_after_run = 0;
    start_polling(nullptr, nullptr);
  }
  update_buttons();
}

}  // namespace

unsigned long long getLogFileLength() {
  int stage = 0;
  long long length = log_file_length(conf.log_file, &stage);
  if (length < 0) {
    int err = errno;
    const char* text = stage == 0 ? STR_CANNOT_OPEN_FILE : STR_CANNOT_SEEK_EOF;
    fail(format_text(kMessageSize, text, conf.log_file.c_str(), err, strerror(err)), true);
  }
  return static_cast<unsigned long long>(length);
}

bool addRowToLog(unsigned long long oldLength) {
  unsigned long long newLength = getLogFileLength();
  debug_print("Log file old length: %llu bytes and new length is %llu bytes\n", oldLength, newLength);
  if (newLength <= oldLength) return false;
  int fd = open(conf.log_file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    fail(format_text(kMessageSize, STR_CANNOT_OPEN_FILE, conf.log_file.c_str(), err, strerror(err)),
         debug != 0);
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && !KeepsLogLines(LogTargetOf(st.st_mode))) {
    // Put in the log's place since its length was taken: no line to show.
    close(fd);
    return false;
  }
  if (lseek(fd, static_cast<off_t>(oldLength), SEEK_SET) < 0) {
    int err = errno;
    close(fd);
    fail(format_text(kMessageSize, STR_CANNOT_SEEK, conf.log_file.c_str(), err, strerror(err)), true);
  }
  LogSplitter splitter;
  char buf[kReadChunk];
  while (!splitter.done()) {
    while (gtk_events_pending()) gtk_main_iteration();
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (debug && buf[i] != '\0') fputc(buf[i], stdout);
      splitter.feed(buf[i]);
    }
  }
  close(fd);
  if (debug) fflush(stdout);
  std::vector<std::string> f = splitter.fields(conf.incoming_folder);
  fp_log_item1 = f[0];
  fp_log_item2 = code_page_to_utf8(f[1], conf.code_page);
  fp_log_item3 = f[2];
  fp_log_item4 = f[3];
  add_item();
  return true;
}
