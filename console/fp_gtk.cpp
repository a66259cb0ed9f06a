// pellin: configuration and folders at start-up, polling, filing the command file, the
// prepared command files, recovery of a run a killed console left, and the exit path.
#include <errno.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "conf.h"
#include "custom_lib.h"
#include "gui.h"
#include "messages.h"
#include "run_output.h"

// Last: Xlib's macros would rename the enumerators above.
#include <X11/Xlib.h>
#undef Success

std::string xml_filename;
std::string fp_output_first_row;
int retry = 0;
int polling = 1;
guint polling_timer = 0;
int resume_after_run = 0;
int show_main_window = 1;

namespace {

constexpr guint kPollIntervalMs = 2000;

GKeyFile* keyfile = nullptr;
std::vector<std::string> groups;
int read_only_at_startup = 1;
int must_fill_combo_with_values = 1;
int add_row_to_log = 1;

// Prepared command files copied while a file of their name was being run or awaited Retry.
std::set<std::string> waiting_prepared;

bool exit_started = false;
bool x_lost = false;
int exit_status = 0;

void report_vanished(const std::string& from, const std::string& name, const std::string& device) {
  add_message_row(format_text(kLogFieldSize, STR_FILE_NOT_EXIST, (from + name).c_str()),
                  std::string(), device);
  retry = 0;
}

// Renames a file that could not be filed, now under source, to name's .bak name, which is
// never taken again; device is that of the file's run.
void keep_as_bak(const std::string& from, const std::string& source, const std::string& name,
                 const char* what, const std::string& device) {
  MoveOutcome out = rename_to_bak(from, name, get_current_time_string(), source);
  if (out.result == MoveResult::Moved) {
    std::string stem = out.target.substr(0, out.target.size() - 4);
    debug_print("\"%s\" file renamed to \"%s.bak\"\n", name.c_str(), stem.c_str());
    add_message_row(format_text(kLogFieldSize, STR_KEPT_AS_BAK, name.c_str(), what,
                                out.target.c_str()),
                    name, device);
    return;
  }
  if (out.result == MoveResult::Vanished) {
    report_vanished(from, name, device);
    return;
  }
  std::string text = format_text(kMessageSize, STR_CANNOT_RENAME_IN_INCOMING, strerror(out.error),
                                 name.c_str(), name.c_str());
  fail(text, debug != 0);
}

// The file under name could not even be taken to be decided on: it is left as it is, and so
// is the run record, which the next start files it by.
[[noreturn]] void fail_untouched(const std::string& name, const FilingOutcome& out) {
  fail(format_text(kMessageSize, STR_CANNOT_RENAME_IN_INCOMING, strerror(out.error), name.c_str(),
                   name.c_str()),
       debug != 0);
}

// A file an earlier filing of name left under its filing name, now kept as .bak.
void note_stale(const std::string& name, const FilingOutcome& out, const std::string& device) {
  if (out.stale.empty()) return;
  add_message_row(format_text(kLogFieldSize, STR_STALE_FILING_KEPT, name.c_str(),
                              out.stale.c_str()),
                  name, device);
}

// The file under name was not the one that ran and cannot be given back a name that runs.
// The run record stays, so the next start tries again.
[[noreturn]] void fail_put_back(const std::string& name, const FilingOutcome& out) {
  fail(format_text(kMessageSize, STR_CANNOT_PUT_BACK, name.c_str(), strerror(out.error),
                   out.name.c_str()),
       debug != 0);
}

void move_to_folder(const std::string& name, const std::string& folder, const char* what) {
  if (check_file_access(folder + name, F_OK) == 0) debug_print("The file \"%s\" exist.\n", (folder + name).c_str());
  else debug_print("The file \"%s\" does NOT exist.\n", (folder + name).c_str());
  // Decided on the file moved: one the POS puts under the name meanwhile is left to run.
  FilingOutcome out = file_command_file(conf.incoming_folder, name, folder,
                                        get_current_time_string(), run_file_identity());
  note_stale(name, out, conf.device_name);
  switch (out.result) {
    case FileResult::Filed:
      note_filed(what, out.name);
      debug_print("\"%s\" file moved to %s folder\n", name.c_str(), what);
      break;
    case FileResult::PutBack:
      note_replaced(name, out.name);
      break;
    case FileResult::Vanished:
      report_vanished(conf.incoming_folder, name, conf.device_name);
      break;
    case FileResult::NotFiled:
      debug_print("\"%s\" CANNOT be moved to %s folder\n", name.c_str(), what);
      keep_as_bak(conf.incoming_folder, out.name, name, what, conf.device_name);
      break;
    case FileResult::NotPutBack:
      fail_put_back(name, out);
    case FileResult::Untouched:
      fail_untouched(name, out);
  }
  // Filed: a console that ends from here on has nothing to recover.
  clear_run_record();
}

// One file of a run a killed console left: the file that ran goes to the error folder, as it
// may have been printed; another one runs in its turn.
void recover_file(const RunRecord& r, const FilingOutcome& out) {
  note_stale(r.name, out, r.device);
  switch (out.result) {
    case FileResult::Filed:
      debug_print("\"%s\" was being executed when pellin ended\n", r.name.c_str());
      add_message_row(format_text(kLogFieldSize, STR_RUN_INTERRUPTED, r.name.c_str(),
                                  out.name.c_str()),
                      r.name, r.device);
      break;
    case FileResult::NotFiled:
      keep_as_bak(r.incoming, out.name, r.name, "error", r.device);
      break;
    case FileResult::NotPutBack:
      fail_put_back(r.name, out);
    case FileResult::Untouched:
      fail_untouched(r.name, out);
    case FileResult::PutBack:
    case FileResult::Vanished:
      break;
  }
}

void prepared_rename(const std::string& name) {
  std::string tmp = conf.incoming_folder + name + ".tmp";
  std::string target = conf.incoming_folder + name;
  if (rename(tmp.c_str(), target.c_str()) == 0) {
    debug_print("Succesfull rename \"%s\" to \"%s\"\n", tmp.c_str(), target.c_str());
  } else {
    int err = errno;
    debug_print("Cannot rename \"%s\" to \"%s\": %s (%i)\n", tmp.c_str(), target.c_str(),
                strerror(err), err);
  }
}

// The command file named name is being run or awaits its Retry.
bool name_in_use(const std::string& name) {
  return (run_in_progress() || retry == 1) && name == xml_filename;
}

gboolean on_end_signal(gpointer data) {
  if (exit_started) return TRUE;
  int sig = GPOINTER_TO_INT(data);
  debug_print("Signal %d: ending\n", sig);
  exit_program(128 + sig);
}

// The X connection is gone: no window call may be made any more, and Xlib ends the
// process if this returns.
int on_x_io_error(Display*) {
  x_lost = true;
  if (!exit_started) exit_program(1);
  finish_run_before_exit(x_lost);
  fputs("Good bye...\n", stdout);
  fflush(stdout);
  _exit(exit_status);
}

}  // namespace

void update_buttons() {
  bool on = polling_timer != 0;
  bool idle = !run_in_progress();
  if (start) gtk_widget_set_sensitive(start, !on && idle);
  // A pending Retry reruns its file from this device's incoming folder.
  if (list_combo) gtk_widget_set_sensitive(list_combo, !on && idle && retry != 1);
  // Ending now would leave the pending Retry's file to run again from its start.
  if (exit_button) gtk_widget_set_sensitive(exit_button, !on && retry != 1);
  // Polling that comes back at the end of the run can still be stopped.
  if (stop) gtk_widget_set_sensitive(stop, on || resume_after_run);
}

void config_init() {
  if (!keyfile) keyfile = g_key_file_new();
  std::string message;
  if (!conf_load_file(keyfile, conf.conf_file, message)) {
    show_main_window = 0;
    std::string text = format_text(kMessageSize, STR_KF_LOAD, message.c_str());
    fail(text, true);
  }
  if (read_only_at_startup) {
    if (!conf.device_from_command_line &&
        !conf_get(keyfile, conf.own_section, conf.key_device_name))
      conf.device_name = conf.default_device_name;
    read_only_at_startup = 0;
  }
  if (must_fill_combo_with_values) {
    debug_print("Start filling combo box with device names\n");
    groups = conf_device_sections(keyfile);
    int active = -1;
    for (size_t i = 0; i < groups.size(); ++i) {
      debug_print("combo entry: \"%s\"\n", groups[i].c_str());
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(list_combo), groups[i].c_str());
      if (groups[i] == conf.device_name) active = static_cast<int>(i);
    }
    if (active >= 0) {
      gtk_combo_box_set_active(GTK_COMBO_BOX(list_combo), active);
      debug_print("Active item in combo is (%i): \"%s\"\n", active, groups[active].c_str());
    }
    debug_print("Finish fill combo box with device names\n");
    must_fill_combo_with_values = 0;
  }
  if (conf.device_picked) {
    gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(list_combo));
    if (text && *text) conf.device_name = text;
    g_free(text);
    conf.device_picked = 0;
    debug_print("Device changed to \"%s\"\n", conf.device_name.c_str());
  }
  if (!conf_resolve(keyfile, conf, cwd, message)) {
    show_main_window = 0;
    fail(message, false);
  }
}

static void create_folder(const std::string& path) {
  if (path.empty()) return;
  ok_message = format_text(kMessageSize, STR_CREATE_FOLDER, path.c_str());
  show_continue_dialog();
  if (mkpath(path, 0755) != 0) {
    int err = errno;
    fail(format_text(kMessageSize, STR_CREATE_FOLDER_ERR, path.c_str(), strerror(err), err), false);
  }
  ok_message = format_text(kMessageSize, STR_CREATE_FOLDER_OK, path.c_str());
  show_ok_dialog();
}

static bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void create_missing_folders() {
  if (!is_folder(conf.ok_folder)) create_folder(conf.ok_folder);
  if (!is_folder(conf.error_folder)) create_folder(conf.error_folder);
  if (conf.stop_sync) {
    std::string dir = dir_of(*conf.stop_sync);
    if (!dir.empty() && !is_folder(dir)) create_folder(dir);
  }
  std::string logDir = dir_of(conf.log_file);
  if (!logDir.empty() && !is_folder(logDir)) create_folder(logDir);
}

void start_polling(GtkWidget* button, gpointer) {
  if (polling_timer != 0) return;
  if (conf.reload_at_start == 1) {
    config_init();
    std::string warning;
    save_default_device_name_to_config(conf.conf_file, conf.device_name, warning);
    conf.reload_at_start = 0;
  }
  if (conf.baud_rate && conf.gui_set_serial > 0 && conf.port) {
    std::string script = (cwd.empty() ? std::string("./") : cwd) + "set_com_port.sh";
    std::vector<std::string> args = {*conf.port, *conf.baud_rate};
    debug_print("Running  %s\n", command_text(script.c_str(), args).c_str());
    run_and_wait(script.c_str(), args);
  }
  if (add_row_to_log == 1 || button) {
    add_message_row(format_text(kLogFieldSize, "Start device %s", conf.device_name.c_str()));
    add_row_to_log = 0;
  }
  debug_print("Start polling incoming directory\n");
  polling_timer = g_timeout_add(kPollIntervalMs, poll_incoming_folder, nullptr);
  update_buttons();
}

void stop_polling(GtkWidget* button, gpointer) {
  bool pending = button && resume_after_run;
  if (polling_timer == 0 && !pending) return;
  if (button) resume_after_run = 0;
  if (button)
    add_message_row(format_text(kLogFieldSize, "Stop device %s", conf.device_name.c_str()));
  debug_print("Stop polling incoming directory\n");
  if (polling_timer != 0) g_source_remove(polling_timer);
  polling_timer = 0;
  update_buttons();
}

gboolean poll_incoming_folder(gpointer) {
  debug_print("polling\n");
  if (polling == 0) return TRUE;
  std::string message;
  if (check_permissions(conf, message) != PermResult::Ok) fail(message, false);
  fp_output_first_row.clear();
  // A file put under the name while Retry was offered runs from its start.
  if (retry == 1) keep_replaced_file(xml_filename);
  if (retry != 1) {
    xml_filename.clear();
    if (pick_command_file(conf.incoming_folder, xml_filename) != 0) {
      int err = errno;
      fail(format_text(kMessageSize, STR_CANNOT_OPEN_INCOMING_FOLDER, conf.incoming_folder.c_str(),
                       err, strerror(err)),
           true);
    }
    if (xml_filename.empty()) return TRUE;
  }
  polling = 0;
  karvo();
  return TRUE;
}

void move_to_ok_folder(const std::string& name) { move_to_folder(name, conf.ok_folder, "success"); }

void move_to_err_folder(const std::string& name) { move_to_folder(name, conf.error_folder, "error"); }

void menuitem_response(GtkWidget*, gpointer data) {
  size_t index = GPOINTER_TO_SIZE(data);
  if (index >= gpointer_array.size()) return;
  const std::string& name = gpointer_array[index];
  debug_print("Copying \"%s\" to incoming \"%s\"\n", name.c_str(), conf.incoming_folder.c_str());
  std::string source = std::string(conf.user_commands_folder) + name;
  if (check_file_access(source, R_OK) != 0) {
    add_message_row(format_text(kLogFieldSize, STR_FILE_NOT_EXIST, source.c_str()));
    return;
  }
  std::string tmp = conf.incoming_folder + name + ".tmp";
  if (copy_file(source, tmp) != 0) {
    int err = errno;
    fail(format_text(kMessageSize, STR_CANNOT_COPY_USER_COMMAND, source.c_str(), tmp.c_str(),
                     strerror(err)),
         false);
  }
  debug_print("\"%s\" file copied to incoming\n", name.c_str());
  // Renaming over the file being run or awaiting Retry would change what runs.
  if (name_in_use(name)) {
    waiting_prepared.insert(name);
    return;
  }
  prepared_rename(name);
}

void release_waiting_prepared() {
  for (auto it = waiting_prepared.begin(); it != waiting_prepared.end();) {
    if (name_in_use(*it)) {
      ++it;
      continue;
    }
    prepared_rename(*it);
    it = waiting_prepared.erase(it);
  }
}

void recover_interrupted_run() {
  std::string path = run_record_path();
  RunRecord r;
  bool found = read_run_record(path, r);
  if (!found) {
    unlink(path.c_str());
    return;
  }
  const std::string stamp = get_current_time_string();
  // Killed while it filed the file, the console left it under its filing name.
  struct stat st;
  bool filed = false;
  if (lstat((r.incoming + filing_name(r.name)).c_str(), &st) == 0) {
    const FilingOutcome out = file_taken_file(r.incoming, r.name, r.error_folder, stamp, r.file);
    recover_file(r, out);
    // The file that ran, whether its move went through or it is kept as .bak.
    filed = out.result == FileResult::Filed || out.result == FileResult::NotFiled;
  }
  // Once the file that ran is filed, what stands under the name came since: it runs.
  if (!filed)
    recover_file(r, file_command_file(r.incoming, r.name, r.error_folder, stamp, r.file));
  unlink(path.c_str());
}

namespace {

constexpr guint kEarlierKarvoPollMs = 200;
RunRecord earlier_run;
GtkWidget* earlier_dialog = nullptr;

gboolean poll_earlier_karvo(gpointer) {
  if (recorded_karvo_runs(earlier_run)) return TRUE;
  debug_print("karvo %d has ended\n", static_cast<int>(earlier_run.pid));
  if (earlier_dialog) gtk_widget_destroy(earlier_dialog);
  earlier_dialog = nullptr;
  recover_interrupted_run();
  start_polling(nullptr, nullptr);
  return FALSE;
}

}  // namespace

void start_after_earlier_run() {
  check_run_record_folder();
  RunRecord r;
  // A second karvo on the port would cut into the receipt the first one prints.
  if (read_run_record(run_record_path(), r) && recorded_karvo_runs(r)) {
    debug_print("karvo %d still runs \"%s\": waiting for it\n", static_cast<int>(r.pid),
                r.name.c_str());
    earlier_run = r;
    // Ending here keeps the record: the next start waits for that karvo again.
    earlier_dialog = show_waiting_for_karvo(
        format_text(kMessageSize, STR_WAITING_FOR_EARLIER_KARVO, r.name.c_str()),
        [] { exit_program(0); });
    g_timeout_add(kEarlierKarvoPollMs, poll_earlier_karvo, nullptr);
    return;
  }
  recover_interrupted_run();
  start_polling(nullptr, nullptr);
}

void watch_end_signals() {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(sig, on_end_signal, GINT_TO_POINTER(sig));
  XSetIOErrorHandler(on_x_io_error);
}

void exit_program(int status) {
  exit_started = true;
  exit_status = status;
  finish_run_before_exit(x_lost);
  fputs("Good bye...\n", stdout);
  fflush(stdout);
  if (gtk_main_is_started && !x_lost) gtk_main_quit();
  if (polling_timer) g_source_remove(polling_timer);
  polling_timer = 0;
  cwd.clear();
  if (keyfile) g_key_file_free(keyfile);
  keyfile = nullptr;
  groups.clear();
  gpointer_array.clear();
  exit(status);
}
