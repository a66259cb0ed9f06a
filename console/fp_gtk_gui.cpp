// pellin: start-up, the main window and its menus, the dialogs and the progress dialog.
#include <errno.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conf.h"
#include "custom_lib.h"
#include "gui.h"
#include "messages.h"
#include "run_output.h"

// The main top-level window; every dialog here is made transient for it, and must_stay() iconifies
// it instead of closing it.
GtkWidget* window = nullptr;
GtkWidget* sw = nullptr;
GtkWidget* list = nullptr;
GtkWidget* list_combo = nullptr;
GtkWidget* start = nullptr;
GtkWidget* stop = nullptr;
GtkWidget* exit_button = nullptr;
int gtk_main_is_started = 0;
// The directory of the program's own file, with its trailing slash, set by print_cwd(); it stays
// empty when that lookup fails, and run_record_path() then falls back to "./".
std::string cwd;

std::string error_message;
std::string ok_message;
// The four text columns of the next table row that add_item() appends after the number: time,
// operation, command file and device.
std::string fp_log_item1, fp_log_item2, fp_log_item3, fp_log_item4;
std::string time_string_gui;
// Set to 1 while the info dialog is open, so that complete_run() does not open a second one; only
// close_info_dialog() resets it.
int dialog_is_visible = 0;
ProgressData progress_data;
// Names of the prepared files behind the custom menu; each menu item carries its index into this
// vector, so its order must not change while the menu exists.
std::vector<std::string> gpointer_array;

namespace {

constexpr int kDialogWidth = 600;
constexpr int kDialogHeight = 120;
constexpr int kWrapMargin = 40;  // the dialog's borders around a wrapped text
constexpr guint kProgressIntervalMs = 100;
// Starting buffer size for the executable path; print_cwd() doubles it on each ERANGE, through 32,
// 64, 128 and so on.
constexpr size_t kFirstExeBuffer = 32;

GtkWidget* progress_dialog = nullptr;
GtkWidget* pbar = nullptr;
// The progress bar's timer source, or 0 when none runs; both destroy paths reset it so that it is
// never removed twice.
guint progress_timer = 0;
GtkWidget* custom_menu = nullptr;
RowNumbers row_numbers;

// Texts from karvo or the log may be in the printer's code page; GTK takes only UTF-8.
std::string displayable(const std::string& text) {
  // Valid UTF-8 is returned unchanged; only invalid text is copied with its bad bytes replaced.
  if (g_utf8_validate(text.c_str(), -1, nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.c_str(), -1);
  std::string out(valid);
  g_free(valid);
  return out;
}

// Prints the usage and then ends the program through exit_program(0), so the caller never goes on
// after a help request.
void show_help_message() {
  fputs("Usage: pellin [-d deviceName | --device deviceName] [-v]\n", stdout);
  fputs("Running pellin without -d option will defaults deviceName to \"KalvexFP\"\n", stdout);
  fputs("\n", stdout);
  fputs("  -d, --device    use this device from config file.(This must be first option).\n", stdout);
  fputs("  -h, --help      show this message and exit.\n", stdout);
  fputs("  -v,             Show debug messages.\n", stdout);
  exit_program(0);
}

// The program's own file, read from /proc; nullptr with errno (ERANGE: buffer too small).
char* getexename(char* buffer, size_t size) {
  char link[64];
  if (snprintf(link, sizeof link, "/proc/%i/exe", static_cast<int>(getpid())) < 0) abort();
  // readlink neither adds a terminator nor reports truncation: a 40-byte path read into 32 bytes
  // returns 32. That is why n == size is treated as too small.
  ssize_t n = readlink(link, buffer, size);
  if (n < 0) return nullptr;
  if (static_cast<size_t>(n) >= size) {
    errno = ERANGE;
    return nullptr;
  }
  // n < size is checked above, so there is always room for the terminator.
  buffer[n] = '\0';
  return buffer;
}

int print_cwd() {
  std::vector<char> buffer(kFirstExeBuffer);
  char* path = nullptr;
  // Only ERANGE grows the buffer and retries; any other errno ends the loop with path == nullptr.
  while (!(path = getexename(buffer.data(), buffer.size())) && errno == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (!path) {
    perror("getexename() failed");
    cwd.clear();
    return -1;
  }
  std::string exe(path);
  // Keeps everything up to and including the last slash: "/opt/pellin/pellin" becomes
  // "/opt/pellin/". With no slash, npos + 1 wraps to 0 and cwd becomes empty.
  cwd = exe.substr(0, exe.rfind('/') + 1);
  debug_print("Change CWD to: %s\n", cwd.c_str());
  // Changing to the program's directory makes the relative paths used later resolve there, such as
  // "pellin.png" and "./karvo".
  if (chdir(cwd.c_str()) != 0) {
    // Not reported: the console goes on in its start directory.
  }
  return 0;
}

GdkPixbuf* create_pixbuf(const char* file) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file, &error);
  // On failure the caller receives nullptr; the GError is only printed in debug mode and is always
  // freed.
  if (!pixbuf) {
    if (debug && error) fprintf(stdout, "%s\n", error->message);
    if (error) g_error_free(error);
  }
  return pixbuf;
}

// With wrap, the text is broken into lines of the dialog's width and the dialog grows to
// their height, so that a long text is shown whole.
GtkWidget* new_dialog(const char* title, const std::string& text, bool wrap = false) {
  // Created with no buttons, so each caller adds its own. The dialog is modal and is destroyed
  // together with the main window.
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      title, GTK_WINDOW(window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), nullptr,
      nullptr);
  GtkWidget* label = gtk_label_new(displayable(text).c_str());
  gtk_container_add(GTK_CONTAINER(GTK_DIALOG(dialog)->vbox), label);
  if (wrap) {
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    // The label is held to 560 px (600 minus the 40 px margin), so words wrap inside the dialog; a
    // height of -1 lets it grow with its lines.
    gtk_widget_set_size_request(label, kDialogWidth - kWrapMargin, -1);
    // Only a default size is set, not a size request, so a long wrapped text can make the dialog
    // taller than 120 px.
    gtk_window_set_default_size(GTK_WINDOW(dialog), kDialogWidth, kDialogHeight);
  } else {
    // Without wrapping, 600 by 120 is requested as the dialog's minimum size.
    gtk_widget_set_size_request(dialog, kDialogWidth, kDialogHeight);
  }
  return dialog;
}

// What a dialog asks of the window manager.
enum class Hints { Plain, Urgent, UrgentAbove };

void attention(GtkWidget* dialog, Hints hints) {
  bool keepAbove = hints == Hints::UrgentAbove;
  // Both Urgent and UrgentAbove set the urgency hint; only UrgentAbove also keeps the dialog above
  // other windows and on every desktop.
  if (hints != Hints::Plain) gtk_window_set_urgency_hint(GTK_WINDOW(dialog), TRUE);
  if (keepAbove) {
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_stick(GTK_WINDOW(dialog));
  }
  // The main window first, so that the dialog stays on top of it.
  if (keepAbove && gtk_widget_get_visible(window)) gtk_window_deiconify(GTK_WINDOW(window));
  gtk_widget_show_all(dialog);
  // The dialog is deiconified after being shown, in case it started out minimised.
  gtk_window_deiconify(GTK_WINDOW(dialog));
}

[[noreturn]] void close_error_dialog(GtkWidget* dialog) {
  debug_print("Close error dialog ...\n");
  gtk_widget_destroy(dialog);
  // The error dialog always ends the console, with exit code 101, whatever button closed it.
  exit_program(101);
}

// Runs every 100 ms and always returns TRUE, so it stays scheduled until a destroy path removes
// progress_timer.
gboolean progress_timeout(gpointer) {
  // Until the bar exists, or once it is gone, a tick does nothing but keep the timer alive.
  if (!pbar) return TRUE;
  // Whole part of the number, without overflowing an int.
  char text[64];
  double whole = std::trunc(progress_data.value);
  if (progress_data.count_mode) {
    // In count mode no fraction is known, so the bar only pulses while the text shows the count.
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(pbar));
    snprintf(text, sizeof text, "%.0f", whole);
  } else {
    double fraction = progress_data.value / 100;
    // Percent mode: a value of 42.7 gives a fraction of 0.427 and the text "42 %". A value above
    // 100 leaves the bar where it was but still updates the text, for example "150 %".
    if (fraction <= 1) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(pbar), fraction);
    snprintf(text, sizeof text, "%.0f %%", whole);
  }
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(pbar), text);
  return TRUE;
}

void on_progress_destroyed(GtkWidget*, gpointer) {
  // Clearing these pointers lets later calls see that there is no dialog, and stops the timer from
  // reaching a dead bar.
  progress_dialog = nullptr;
  pbar = nullptr;
  if (progress_timer) {
    g_source_remove(progress_timer);
    progress_timer = 0;
  }
}

void on_progress_response(GtkWidget* dialog, gint response, gpointer data) {
  destroy_progress(dialog, response, data);
  // destroy_progress() may already have destroyed the dialog, and its destroy handler then cleared
  // progress_dialog; the check prevents destroying it twice.
  if (progress_dialog) gtk_widget_destroy(progress_dialog);
}

// While polling, during a run and while a Retry is pending, Exit only minimises.
bool must_stay() { return polling_timer != 0 || polling == 0 || retry == 1; }

gboolean delete_event(GtkWidget*, GdkEvent*, gpointer) {
  // Returning TRUE stops GTK from closing the window. FALSE lets GTK destroy it, and the "destroy"
  // handler then goes through exit_main_window().
  if (must_stay()) {
    debug_print("Minimize main window.\n");
    gtk_window_iconify(GTK_WINDOW(window));
    return TRUE;
  }
  return FALSE;
}

// Connected to both the window's "destroy" signal and the Exit button, so both paths share the
// must_stay() check.
void exit_main_window(GtkWidget*, gpointer) {
  if (must_stay()) {
    debug_print("Minimize main window.\n");
    if (window) gtk_window_iconify(GTK_WINDOW(window));
    return;
  }
  remove_all_rows();
  exit_program(0);
}

void combo_box_changed(GtkComboBox*, gpointer) {
  conf.device_picked = 1;
  conf.reload_at_start = 1;
  debug_print("Device will be changed on next push of start button.\n");
}

gboolean scroll_down(GtkWidget*, GdkRectangle*, gpointer) {
  GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(sw));
  // upper - page_size is the largest scroll value, so the view jumps to the newest row each time
  // the list is resized.
  gtk_adjustment_set_value(adj, adj->upper - adj->page_size);
  gtk_scrolled_window_set_vadjustment(GTK_SCROLLED_WINDOW(sw), adj);
  return TRUE;
}

GtkWidget* build_menu_bar() {
  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* custom = gtk_menu_item_new_with_label("Custom operations");
  custom_menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(custom), custom_menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), custom);

  if (list_prepared_files(conf.user_commands_folder, gpointer_array) != 0) {
    // errno is saved before debug_print so that the printed error is the one from the folder
    // listing.
    int err = errno;
    debug_print("cannot open \"%s\" folder, Error message: %s (%i)\n", conf.user_commands_folder,
                strerror(err), err);
    gtk_widget_set_sensitive(custom_menu, FALSE);
  } else {
    for (size_t i = 0; i < gpointer_array.size(); ++i) {
      const std::string& name = gpointer_array[i];
      GtkWidget* item =
          gtk_menu_item_new_with_label(displayable(name.substr(0, name.size() - 4)).c_str());
      gtk_menu_shell_append(GTK_MENU_SHELL(custom_menu), item);
      gtk_widget_show(item);
      // The index travels as the pointer value; menuitem_response maps it back to
      // gpointer_array[i].
      g_signal_connect(item, "activate", G_CALLBACK(menuitem_response),
                       GSIZE_TO_POINTER(i));
    }
    // A folder that lists without error but is empty still leaves the menu disabled.
    if (gpointer_array.empty()) gtk_widget_set_sensitive(custom_menu, FALSE);
  }

  GtkWidget* help = gtk_menu_item_new_with_label("Help");
  GtkWidget* help_menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(help), help_menu);
  GtkWidget* about = gtk_menu_item_new_with_label("About");
  gtk_menu_shell_append(GTK_MENU_SHELL(help_menu), about);
  g_signal_connect(about, "activate", G_CALLBACK(show_about_dialog), nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), help);
  return bar;
}

}  // namespace

void fail(const std::string& message, bool print) {
  // The message is cut to kMessageSize - 1 characters. show_error_dialog() always ends the
  // program, so fail() never returns to its caller.
  error_message = message.substr(0, kMessageSize - 1);
  if (print) {
    fputs(error_message.c_str(), stdout);
    fflush(stdout);
  }
  show_error_dialog();
}

namespace {

// Polling stopped for a dialog never restarts in the middle of a run: the
// run's end restarts it.
void resume_polling_after_dialog() {
  if (run_in_progress()) {
    resume_after_run = 1;
    update_buttons();
  } else {
    start_polling(nullptr, nullptr);
  }
}

// The folder dialogs differ only in their button.
void show_folder_dialog(const char* button) {
  // Both variants show ok_message under the create-folder title; gtk_dialog_run blocks in a nested
  // loop until any response arrives.
  GtkWidget* dialog = new_dialog(STR_CREATE_FOLDER_DIALOG_TITLE, ok_message);
  gtk_dialog_add_button(GTK_DIALOG(dialog), button, GTK_RESPONSE_ACCEPT);
  attention(dialog, Hints::Urgent);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace

void show_continue_dialog() {
  debug_print("Show continue dialog ...\n");
  show_folder_dialog(STR_CONTINUE);
}

void show_ok_dialog() {
  debug_print("Show ok dialog ...\n");
  show_folder_dialog(STR_OK);
}

void show_error_dialog() {
  // Polling stops first, so no poll tick acts while the error is shown.
  stop_polling(nullptr, nullptr);
  debug_print("Show error dialog ...\n");
  debug_print("Error dialog label is %s\n", error_message.c_str());
  GtkWidget* dialog = new_dialog(STR_INFO, error_message, true);
  gtk_dialog_add_button(GTK_DIALOG(dialog), STR_EXIT, GTK_RESPONSE_ACCEPT);
  attention(dialog, Hints::UrgentAbove);
  gtk_dialog_run(GTK_DIALOG(dialog));
  close_error_dialog(dialog);
}

void show_info_dialog() {
  // The polling state is taken before stop_polling clears it, so the dialog can restore what the
  // operator had.
  bool wasPolling = polling_timer != 0;
  stop_polling(nullptr, nullptr);
  // Set before the dialog runs, so that a run completing meanwhile does not open another info
  // dialog.
  dialog_is_visible = 1;
  debug_print("Show info dialog ...\n");
  debug_print("Label is %s\n", fp_output_first_row.c_str());
  GtkWidget* dialog = new_dialog(STR_INFO, fp_output_first_row);
  gtk_dialog_add_button(GTK_DIALOG(dialog), STR_RETRY, GTK_RESPONSE_OK);
  gtk_dialog_add_button(GTK_DIALOG(dialog), STR_CANCEL, GTK_RESPONSE_CANCEL);
  attention(dialog, Hints::UrgentAbove);
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  // Retry needs the poll tick that reruns the file; Cancel keeps an operator's Stop.
  bool resume = wasPolling || response == GTK_RESPONSE_OK;
  // Any response other than Retry, including closing the window, counts as Cancel and files the
  // command file to the error folder.
  if (response != GTK_RESPONSE_OK) {
    debug_print("move to error folder\n");
    file_without_retry(RunOutcome::ToError);
  }
  close_info_dialog(dialog);
  if (resume) resume_polling_after_dialog();
}

void close_info_dialog(GtkWidget* dialog) {
  // Only a dialog flagged as visible is destroyed. complete_run() calls this with nullptr just to
  // clear the flag when a retried file succeeds.
  if (dialog_is_visible != 1) return;
  dialog_is_visible = 0;
  debug_print("Close info dialog ...\n");
  if (dialog) gtk_widget_destroy(dialog);
}

void show_about_dialog(GtkWidget*, gpointer) {
  // Same stop-and-resume pattern as the info dialog: polling resumes only if it was running
  // before.
  bool wasPolling = polling_timer != 0;
  stop_polling(nullptr, nullptr);
  debug_print("Show about dialog ...\n");
  GtkWidget* dialog = new_dialog(STR_ABOUT, STR_ABOUT_PELLIN);
  gtk_dialog_add_button(GTK_DIALOG(dialog), STR_CLOSE, GTK_RESPONSE_ACCEPT);
  attention(dialog, Hints::Plain);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (wasPolling) resume_polling_after_dialog();
}

void show_progress(GtkWidget*, gpointer data) {
  debug_print("Show progress dialog and start progress timer...\n");
  progress_dialog = gtk_dialog_new_with_buttons(
      displayable(progress_data.title).c_str(), GTK_WINDOW(window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_STOCK_CANCEL, GTK_RESPONSE_REJECT, nullptr);
  g_signal_connect(progress_dialog, "response", G_CALLBACK(on_progress_response), data);
  g_signal_connect(progress_dialog, "destroy", G_CALLBACK(on_progress_destroyed), nullptr);
  GtkWidget* box = GTK_DIALOG(progress_dialog)->vbox;
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Progress"), FALSE, FALSE, 0);
  pbar = gtk_progress_bar_new();
  gtk_box_pack_start(GTK_BOX(box), pbar, FALSE, FALSE, 0);
  // The timer shares the handlers' data pointer and drives the bar every kProgressIntervalMs.
  progress_timer = g_timeout_add(kProgressIntervalMs, progress_timeout, data);
  gtk_widget_set_size_request(progress_dialog, kDialogWidth, kDialogHeight);
  gtk_window_set_urgency_hint(GTK_WINDOW(progress_dialog), TRUE);
  gtk_widget_show_all(progress_dialog);
}

void destroy_progress(GtkWidget*, gint, gpointer) {
  debug_print("Stop progress timer...\n");
  if (progress_timer) {
    g_source_remove(progress_timer);
    progress_timer = 0;
  }
  // A finished percent run (value >= 100 outside count mode) needs no stop file. It returns here
  // and leaves the dialog for its callers to destroy.
  if (!(progress_data.count_mode == 1 || progress_data.value < 100)) return;
  std::string path = conf.stop_file;
  // If the stop file cannot be written, dialog_shown stays 1 and the dialog is not destroyed here.
  if (write_stop_file(path) != 0) {
    debug_print("%s CANNOT stop progress\n", conf.device_name.c_str());
    return;
  }
  progress_data.dialog_shown = 0;
  debug_print("%s stop progress\n", conf.device_name.c_str());
  if (progress_dialog) gtk_widget_destroy(progress_dialog);
}

namespace {

// Only one wait for karvo is shown at a time.
void (*waiting_leave)() = nullptr;

void on_waiting_response(GtkDialog*, gint, gpointer) {
  debug_print("Leave the wait for karvo\n");
  // Every response, whether Exit or closing the window, calls the leave callback. The dialog
  // itself is not destroyed here.
  if (waiting_leave) waiting_leave();
}

}  // namespace

// Returns the dialog without running it; the caller drives the main loop itself until karvo ends
// or the operator leaves.
GtkWidget* show_waiting_for_karvo(const std::string& text, void (*leave)()) {
  GtkWidget* dialog = new_dialog(STR_INFO, text, true);
  // A karvo that never ends (stopped, a long journal download) must not hold the operator.
  gtk_dialog_add_button(GTK_DIALOG(dialog), STR_EXIT, GTK_RESPONSE_ACCEPT);
  // Replaces any earlier callback, since only one wait is shown at a time.
  waiting_leave = leave;
  g_signal_connect(dialog, "response", G_CALLBACK(on_waiting_response), nullptr);
  attention(dialog, Hints::UrgentAbove);
  return dialog;
}

void close_progress_dialog() {
  if (progress_data.dialog_shown == 1) destroy_progress(progress_dialog, 0, nullptr);
  // Whatever the stop file did, no progress dialog outlives its run.
  if (progress_dialog) gtk_widget_destroy(progress_dialog);
}

void add_item() {
  GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(list)));
  // The number is taken before any row is dropped, so numbers keep rising even when the oldest
  // rows are removed.
  guint32 number = row_numbers.next();
  // The table holds the newest rows only, whatever the numbers did.
  if (must_drop_oldest(static_cast<size_t>(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store), nullptr)))) {
    GtkTreeIter first;
    if (gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store), &first))
      gtk_list_store_remove(store, &first);
    else
      debug_print("Cannot get the first row iter\n");
  }
  GtkTreeIter iter;
  gtk_list_store_append(store, &iter);
  // Columns 0 to 4 must match the store built in main(): one unsigned number then four strings,
  // with -1 ending the list.
  gtk_list_store_set(store, &iter, 0, number, 1, displayable(fp_log_item1).c_str(), 2,
                     displayable(fp_log_item2).c_str(), 3, displayable(fp_log_item3).c_str(), 4,
                     displayable(fp_log_item4).c_str(), -1);
}

void add_message_row(const std::string& operation, const std::string& file,
                     const std::string& device) {
  clear_row_buffers();
  get_time_string_gui();
  fp_log_item1 = time_string_gui;
  // Each field is cut to kLogFieldSize - 1 characters.
  fp_log_item2 = operation.substr(0, kLogFieldSize - 1);
  fp_log_item3 = file.substr(0, kLogFieldSize - 1);
  fp_log_item4 = device.substr(0, kLogFieldSize - 1);
  add_item();
  // Cleared again afterwards, so these values never leak into a later add_item().
  clear_row_buffers();
}

void clear_row_buffers() {
  fp_log_item1.clear();
  fp_log_item2.clear();
  fp_log_item3.clear();
  fp_log_item4.clear();
}

void get_time_string_gui() { time_string_gui = get_time_string(); }

void remove_all_rows() {
  // The list may not exist yet when an exit happens before main() has built it.
  if (!list) return;
  GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(list));
  if (model) gtk_list_store_clear(GTK_LIST_STORE(model));
}

int main(int argc, char** argv) {
#if !GLIB_CHECK_VERSION(2, 6, 0) || !GTK_CHECK_VERSION(2, 8, 0)
  printf("GLib version 2.6.0 or above is needed\n");
  printf("GTK version 2.8.0 or above is needed\n");
  printf("GLib version is %d.%d.%d\n", GLIB_MAJOR_VERSION, GLIB_MINOR_VERSION, GLIB_MICRO_VERSION);
  printf("GTK version is %d.%d.%d\n", GTK_MAJOR_VERSION, GTK_MINOR_VERSION, GTK_MICRO_VERSION);
#endif
  progress_data = ProgressData();
  conf = Conf();

  Args args = parse_args(argc, argv);
  if (args.verbose) debug = 1;
  if (args.help) show_help_message();
  debug_print("Show verbose messages is set.\n");

  // The return value is ignored: on failure cwd stays empty and the console keeps its start
  // directory.
  print_cwd();

  if (args.device_given) {
    conf.device_name = args.device;
    conf.device_from_command_line = 1;
  } else {
    std::optional<std::string> remembered = get_default_device_name_from_config(conf.conf_file);
    // Device order: the command line first, then the name remembered in the config file, then the
    // default. An empty remembered name counts as none.
    conf.device_name = remembered && !remembered->empty() ? *remembered : conf.default_device_name;
  }
  debug_print("Device name will be %s\n", conf.device_name.c_str());

  gtk_init(&argc, &argv);
  watch_end_signals();

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Kalvex Pellin");
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_set_border_width(GTK_CONTAINER(window), 10);
  gtk_widget_set_size_request(window, 800, 400);
  if (GdkPixbuf* icon = create_pixbuf("pellin.png")) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    // gtk_window_set_icon keeps its own reference, so ours is dropped.
    g_object_unref(icon);
  }

  sw = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(sw), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(sw), GTK_SHADOW_ETCHED_IN);
  list = gtk_tree_view_new();

  GtkWidget* vbox = gtk_vbox_new(FALSE, 0);
  GtkWidget* menu_box = gtk_hbox_new(TRUE, 5);
  gtk_box_pack_start(GTK_BOX(menu_box), build_menu_bar(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox), menu_box, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox), sw, TRUE, TRUE, 0);

  GtkWidget* button_box = gtk_hbox_new(TRUE, 5);
  list_combo = gtk_combo_box_text_new();
  config_init();
  create_missing_folders();

  start = gtk_button_new_with_label(STR_START);
  stop = gtk_button_new_with_label(STR_STOP);
  exit_button = gtk_button_new_with_label(STR_EXIT);
  gtk_box_pack_start(GTK_BOX(button_box), start, FALSE, FALSE, 3);
  gtk_box_pack_start(GTK_BOX(button_box), stop, FALSE, FALSE, 3);
  gtk_box_pack_start(GTK_BOX(button_box), list_combo, FALSE, FALSE, 3);
  gtk_box_pack_start(GTK_BOX(button_box), exit_button, FALSE, FALSE, 3);
  gtk_box_pack_end(GTK_BOX(vbox), button_box, FALSE, FALSE, 5);
  gtk_container_add(GTK_CONTAINER(sw), list);
  gtk_container_add(GTK_CONTAINER(window), vbox);

  // A single text renderer is shared by all five columns; column i shows model column i.
  GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
  const char* titles[5] = {STR_TABLE_COLUMN_TITLE_NUMBER, STR_TABLE_COLUMN_TITLE_TIME,
                           STR_TABLE_COLUMN_TITLE_OPERATION, STR_TABLE_COLUMN_TITLE_CMDFILE,
                           STR_TABLE_COLUMN_TITLE_DEVICE};
  for (int i = 0; i < 5; ++i) {
    GtkTreeViewColumn* column =
        gtk_tree_view_column_new_with_attributes(titles[i], renderer, "text", i, nullptr);
    gtk_tree_view_column_set_resizable(column, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(list), column);
  }
  GtkListStore* store = gtk_list_store_new(5, G_TYPE_UINT, G_TYPE_STRING, G_TYPE_STRING,
                                           G_TYPE_STRING, G_TYPE_STRING);
  gtk_tree_view_set_model(GTK_TREE_VIEW(list), GTK_TREE_MODEL(store));
  // The view holds its own reference to the store, so dropping ours here leaves the view as the
  // store's only owner.
  g_object_unref(store);

  g_signal_connect(window, "destroy", G_CALLBACK(exit_main_window), nullptr);
  g_signal_connect(window, "delete_event", G_CALLBACK(delete_event), nullptr);
  g_signal_connect(start, "clicked", G_CALLBACK(start_polling), nullptr);
  g_signal_connect(stop, "clicked", G_CALLBACK(stop_polling), nullptr);
  g_signal_connect(exit_button, "clicked", G_CALLBACK(exit_main_window), nullptr);
  // Every size-allocate of the list scrolls to the bottom, so new rows stay in view.
  g_signal_connect(list, "size-allocate", G_CALLBACK(scroll_down), nullptr);
  g_signal_connect(list_combo, "changed", G_CALLBACK(combo_box_changed), nullptr);

  gtk_widget_show_all(window);
  start_after_earlier_run();
  // Set just before the main loop starts.
  gtk_main_is_started = 1;
  gtk_main();
  // Reached once gtk_main returns; the console then ends with code 0.
  exit_program(0);
}
