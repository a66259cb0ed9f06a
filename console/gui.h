// State and operations shared by the GTK units of the console.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "custom_lib.h"

extern GtkWidget* window;
extern GtkWidget* sw;
extern GtkWidget* list;
extern GtkWidget* list_combo;
extern GtkWidget* start;
extern GtkWidget* stop;
extern GtkWidget* exit_button;
extern int gtk_main_is_started;
extern std::string cwd;  // the program folder ending in "/"; empty when not found

extern std::string error_message;
extern std::string ok_message;
extern std::string fp_log_item1, fp_log_item2, fp_log_item3, fp_log_item4;
extern std::string time_string_gui;
extern std::string xml_filename;
extern std::string fp_output_first_row;
extern int retry;
extern int dialog_is_visible;
extern int polling;           // 0 for the whole of a run
extern guint polling_timer;
extern int resume_after_run;  // a dialog stopped polling during a run; start it at the run's end
extern int show_main_window;
extern std::vector<std::string> gpointer_array;  // prepared command file names

struct ProgressData {
  int count_mode = 0;
  double value = 0;
  std::string title;
  int dialog_shown = 0;
};
extern ProgressData progress_data;

// Dialogs.
void show_continue_dialog();
void show_ok_dialog();
[[noreturn]] void show_error_dialog();
void show_info_dialog();
void show_about_dialog(GtkWidget*, gpointer);
void close_info_dialog(GtkWidget* dialog);
// Puts message into error_message (cut), prints it when asked, shows the error dialog.
[[noreturn]] void fail(const std::string& message, bool print);

// Progress dialog.
void show_progress(GtkWidget* widget, gpointer data);
void destroy_progress(GtkWidget* dialog, gint response, gpointer data);
void close_progress_dialog();
// Says that the console waits for karvo (text); its Exit, or closing it, calls leave.
GtkWidget* show_waiting_for_karvo(const std::string& text, void (*leave)());

// Log table.
void add_item();
void clear_row_buffers();
void get_time_string_gui();
void remove_all_rows();
// A row of the console's own: the time, operation and, when given, the command file and
// the device of its run.
void add_message_row(const std::string& operation, const std::string& file = std::string(),
                     const std::string& device = std::string());

// Polling and the runner.
void start_polling(GtkWidget* button, gpointer data);
void stop_polling(GtkWidget* button, gpointer data);
gboolean poll_incoming_folder(gpointer data);
void update_buttons();
void karvo();
unsigned long long getLogFileLength();
// false when the log did not grow, so no row was added.
bool addRowToLog(unsigned long long oldLength);
bool run_in_progress();
// Ends a run the console cannot wait for normally and files its command file; with the
// window system gone nothing is shown.
void finish_run_before_exit(bool windows_gone);
// The run record of the run going on, kept until its command file is filed.
std::string run_record_path();
void clear_run_record();
// The error dialog, when the folder of the run record cannot take it.
void check_run_record_folder();
// Where the run's command file went: "success" or "error" and its name there.
void note_filed(const char* folder, const std::string& name);

// Configuration, folders and moves.
void config_init();
void create_missing_folders();
void move_to_ok_folder(const std::string& name);
void move_to_err_folder(const std::string& name);
// When another file than the run's (or the Retry's) stands under name in the incoming
// folder, leaves it to run next, with a row, and ends the Retry; false otherwise.
bool keep_replaced_file(const std::string& name);
// The command file as the run found it, when it could be looked at.
const std::optional<FileIdentity>& run_file_identity();
// The row for a file found under name in place of the run's: it stands in the incoming
// folder as now and runs in its turn; the Retry ends.
void note_replaced(const std::string& name, const std::string& now);
enum class RunOutcome;
// Files the command file of a run that cannot offer Retry any more; the
// Retry ends first, so an exit from a failed move's dialog files nothing again.
void file_without_retry(RunOutcome outcome);
// A run record left behind: its file may have been printed and goes to the error folder.
void recover_interrupted_run();
// Start-up's last step: waits for a karvo that a killed console left running, then
// recovers its file and starts polling.
void start_after_earlier_run();
// SIGTERM, SIGHUP, SIGINT and a lost X connection end the console through its exit path.
void watch_end_signals();
void menuitem_response(GtkWidget* item, gpointer data);
void release_waiting_prepared();
[[noreturn]] void exit_program(int status);
