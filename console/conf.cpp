// Console configuration: reading karvo.conf, resolving the device's keys, remembering the device.
#include "conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "messages.h"
#include "paths.h"
#include "whole_file.h"

// Shared by the helpers below: the remembered-device functions and conf_device_sections read its
// section and key names, while conf_resolve fills whichever Conf it is handed.
Conf conf;
// Nonzero turns on debug_print output and the section dump in conf_resolve, and lets a failed
// write in save_default_device_name_to_config raise a GLib warning.
int debug = 0;

namespace {

// Whole number, nothing else on the line; 0 otherwise.
int parse_whole_number(const std::string& s) {
  if (s.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  long v = strtol(s.c_str(), &end, 10);
  // Rejects overflow, text with no digits and trailing text: "12" gives 12, while "12x" and ""
  // give 0. strtol skips leading blanks, so " 12" gives 12.
  if (errno != 0 || end == s.c_str() || *end != '\0') return 0;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

int device_code_page(const std::optional<std::string>& codePage,
                     const std::optional<std::string>& country) {
  if (codePage) {
    errno = 0;
    char* end = nullptr;
    long v = strtol(codePage->c_str(), &end, 0);
    // Only a leading number is needed, so "1251abc" gives 1251. A missing, unreadable, zero or
    // negative value falls through to the country rule.
    if (errno == 0 && end != codePage->c_str() && v > 0 && v <= INT_MAX) return static_cast<int>(v);
  }
  constexpr size_t kCountryKept = 9;
  // A missing Country counts as "BG" and gives 1251; any other value, e.g. "RO", gives 1250.
  std::string land = country ? country->substr(0, kCountryKept) : std::string("BG");
  return land == "BG" ? 1251 : 1250;
}

void debug_print(const char* format, ...) {
  if (!debug) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(stdout, format, ap);
  va_end(ap);
  // Flushed after each message so debug lines show up at once, even when standard output is a pipe
  // or a file.
  fflush(stdout);
}

bool conf_load_file(GKeyFile* kf, const char* file, std::string& message) {
  GError* error = nullptr;
  if (g_key_file_load_from_file(
          kf, file, static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
          &error))
    return true;
  // The GError text is copied and the error freed here, so the caller owns nothing; a failure
  // without an error object reports "unknown error".
  message = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return false;
}

std::optional<std::string> conf_get(GKeyFile* kf, const char* section, const char* key,
                                    bool keepEmpty) {
  gchar* v = g_key_file_get_value(kf, section, key, nullptr);
  if (!v) return std::nullopt;
  std::string value(v);
  g_free(v);
  // An empty "Key=" reads as missing unless keepEmpty is set; BaudRate and the remembered device
  // name set it.
  if (value.empty() && !keepEmpty) return std::nullopt;
  return value;
}

std::vector<std::string> conf_device_sections(GKeyFile* kf) {
  std::vector<std::string> names;
  gsize n = 0;
  gchar** groups = g_key_file_get_groups(kf, &n);
  for (gsize i = 0; i < n; ++i)
    if (strcmp(groups[i], conf.own_section) != 0) names.emplace_back(groups[i]);
  g_strfreev(groups);
  return names;
}

namespace {

// Said on standard output only: a dialog would need memory as well.
[[noreturn]] void fail_out_of_memory() {
  fputs(STR_CANNOT_MALLOC, stdout);
  fflush(stdout);
  exit(101);
}

// Forms a path; running out of memory meanwhile ends the console.
template <typename Step>
auto forming_path(Step step) -> decltype(step()) {
  // Only std::bad_alloc is caught, and any other exception from step reaches the caller. The
  // return type follows step's, so steps returning a string and steps returning an optional both
  // fit.
  try {
    return step();
  } catch (const std::bad_alloc&) {
    fail_out_of_memory();
  }
}

}  // namespace

std::string expand(const std::string& path, size_t size) {
  return forming_path([&] {
    std::string result = ExpandPath(path, nullptr, nullptr, size);
    debug_print("expanding \"%s\" to  \"%s\"\n", path.c_str(), result.c_str());
    return result;
  });
}

std::optional<std::string> add_trailing_slash(const std::string& path) {
  // Returning nullopt rather than a copy lets the caller fall back to its own string, as
  // conf_resolve does with picked[i]. An empty path never becomes "/".
  if (path.empty() || path.back() == '/') return std::nullopt;
  return forming_path([&] {
    std::optional<std::string> result = path + "/";
    debug_print("Add trailing slash: ");
    debug_print("path is %s\n", result->c_str());
    return result;
  });
}

bool same_folder(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  // If either path cannot be stat'ed, e.g. a folder not made yet, differently spelt paths count as
  // different.
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool conf_resolve(GKeyFile* kf, Conf& c, const std::string& cwd, std::string& message) {
  const char* own = c.own_section;
  const char* dev = c.device_name.c_str();
  // Index i pairs keys[i] with fields[i]: 0 is incoming, 1 success and 2 error. ownValue and
  // devValue use index 3 for the log file.
  const char* keys[3] = {c.key_incoming, c.key_ok, c.key_error};
  std::string* fields[3] = {&c.incoming_folder, &c.ok_folder, &c.error_folder};

  std::optional<std::string> ownValue[4], devValue[4];
  for (int i = 0; i < 3; ++i) ownValue[i] = conf_get(kf, own, keys[i]);
  ownValue[3] = conf_get(kf, own, c.key_log_file);
  for (int i = 0; i < 3; ++i) devValue[i] = conf_get(kf, dev, keys[i]);
  devValue[3] = conf_get(kf, dev, c.key_log_file);

  if (debug) {
    debug_print("\nFrom [%s] section\n", own);
    const char* lines[4] = {"Incoming folder is \"%s\"\n", "Success folder is \"%s\"\n",
                            "Error folder is \"%s\"\n", "Log filename is \"%s\"\n"};
    for (int i = 0; i < 4; ++i)
      if (ownValue[i]) debug_print(lines[i], ownValue[i]->c_str());
    if (auto v = conf_get(kf, own, c.key_device_name)) debug_print("Device name is \"%s\"\n", v->c_str());
    if (auto v = conf_get(kf, own, c.key_stop_sync)) debug_print("Stop Sync is \"%s\"\n", v->c_str());
    debug_print("\nFrom resume default dev \"%s\" section\n", dev);
    const char* devLines[4] = {"Incoming folder is %s\n", "Success folder is %s\n",
                               "Error folder is %s\n", "Log filename is %s\n"};
    for (int i = 0; i < 4; ++i)
      if (devValue[i]) debug_print(devLines[i], devValue[i]->c_str());
    debug_print("resume def Device name is %s\n", dev);
  }

  std::string picked[3];
  for (int i = 0; i < 3; ++i) {
    // The device's section wins key by key: with GUI_FolderOK only in the console's own section,
    // the success folder comes from there while the device's keys supply the others.
    const std::optional<std::string>& v = devValue[i] ? devValue[i] : ownValue[i];
    if (!v) {
      // The first missing folder ends the resolve, and nothing in c has been changed at this
      // point.
      gchar* text = g_strdup_printf(STR_CONF_FOLDER_NOT_EXIST_OR_EMPTY, keys[i], own, dev,
                                    cwd.c_str());
      message = text;
      g_free(text);
      return false;
    }
    picked[i] = *v;
  }

  const std::optional<std::string>& log = devValue[3] ? devValue[3] : ownValue[3];
  // The default log file and a kept one are not configured text: no second expansion.
  std::string logFile;
  bool expandLog = false;
  // Precedence: the device's log key, then the console's own, then a log file already in c, then
  // cwd plus "karvo.log", which is the relative "karvo.log" when cwd is empty.
  if (log) {
    logFile = *log;
    expandLog = true;
  } else if (!c.log_file.empty()) {
    logFile = c.log_file;
  } else {
    logFile = cwd + c.default_log_file;
  }

  // StopSync, BaudRate, Port, GUI_SetSerial, CodePage and Country come from the device's section
  // only, never from the console's own.
  std::optional<std::string> stop = conf_get(kf, dev, c.key_stop_sync);
  // With keepEmpty set, an empty BaudRate stays an empty string, unlike Port, where an empty value
  // means unset.
  c.baud_rate = conf_get(kf, dev, "BaudRate", true);
  c.port = conf_get(kf, dev, "Port");
  std::optional<std::string> serial = conf_get(kf, dev, "GUI_SetSerial");
  c.gui_set_serial = serial ? parse_whole_number(*serial) : 0;
  c.code_page = device_code_page(conf_get(kf, dev, "CodePage"), conf_get(kf, dev, "Country"));

  std::string folders[3];
  for (int i = 0; i < 3; ++i) {
    // The slash goes on before expansion, so "in" is expanded as "in/".
    std::optional<std::string> slashed = add_trailing_slash(picked[i]);
    folders[i] = expand(slashed ? *slashed : picked[i]);
  }
  // A success or error folder that is the incoming folder would run its files forever.
  for (int i = 1; i < 3; ++i) {
    // Compared after expansion so that two spellings of one folder are caught; folders that do not
    // exist yet match only by equal text.
    if (same_folder(folders[i], folders[0])) {
      gchar* text = g_strdup_printf(STR_FOLDER_IS_INCOMING, keys[i], folders[0].c_str(), cwd.c_str());
      message = text;
      g_free(text);
      return false;
    }
  }
  for (int i = 0; i < 3; ++i) *fields[i] = folders[i];
  c.log_file = expandLog ? expand(logFile) : logFile;
  // The file karvo looks at, by karvo's own rule, or Cancel would not stop the run.
  c.stop_file =
      forming_path([&] { return StopFilePath(stop.value_or(std::string()), c.device_name); });
  // Without StopSync, stop_file still holds karvo's default for the device, but stop_sync is reset
  // so check_permissions skips its folder.
  if (stop) {
    debug_print("expanding \"%s\" to  \"%s\"\n", stop->c_str(), c.stop_file.c_str());
    c.stop_sync = c.stop_file;
  } else {
    c.stop_sync.reset();
  }

  debug_print("Incoming folder is %s\n", c.incoming_folder.c_str());
  debug_print("Success folder is %s\n", c.ok_folder.c_str());
  debug_print("Error folder is %s\n", c.error_folder.c_str());
  debug_print("Log filename is %s\n", c.log_file.c_str());
  debug_print("Device name is %s\n", c.device_name.c_str());
  if (c.stop_sync) debug_print("Stop Sync is %s\n", c.stop_sync->c_str());
  return true;
}

std::optional<std::string> get_default_device_name_from_config(const char* file) {
  // A file that is missing, or not both readable and writable, is created empty where possible.
  // O_APPEND leaves any content alone, and no name is reported.
  if (access(file, R_OK | W_OK) != 0) {
    int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) close(fd);
    return std::nullopt;
  }
  GKeyFile* kf = g_key_file_new();
  std::string message;
  std::optional<std::string> name;
  // Because keepEmpty is set, a "GUI_DeviceName=" line gives an empty name rather than nullopt.
  if (conf_load_file(kf, file, message))
    name = conf_get(kf, conf.own_section, conf.key_device_name, true);
  else
    debug_print("Cannot load default device name key file, \"%s\"\n", message.c_str());
  g_key_file_free(kf);
  return name;
}

namespace {

// A final newline adds no empty line: "a\nb\n" gives {"a", "b"}, "a\n\nb" gives {"a", "", "b"},
// and empty text gives none.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

bool is_section_line(const std::string& line) {
  size_t first = line.find_first_not_of(" \t\r\f\v");
  return first != std::string::npos && line[first] == '[';
}

// The key-file writer puts a blank line before every section line that does not follow
// one, which parts a comment from the section it describes. Those added lines are dropped
// again; a section the writer added (the console's own) keeps its blank line.
std::string drop_added_blank_lines(const std::string& original, const std::string& written) {
  // Holds one entry per section line of the original, in order: true when that line opens the file
  // or follows an empty line.
  std::vector<bool> afterBlank;
  std::vector<std::string> before = split_lines(original);
  for (size_t i = 0; i < before.size(); ++i) {
    if (!is_section_line(before[i])) continue;
    std::string prev = i > 0 ? before[i - 1] : std::string();
    if (!prev.empty() && prev.back() == '\r') prev.pop_back();
    afterBlank.push_back(i == 0 || prev.empty());
  }
  std::vector<std::string> lines = split_lines(written);
  std::vector<size_t> sections;
  for (size_t i = 0; i < lines.size(); ++i)
    if (is_section_line(lines[i])) sections.push_back(i);
  // Merged duplicate sections: no safe mapping, keep what the writer wrote.
  if (sections.size() != afterBlank.size() && sections.size() != afterBlank.size() + 1)
    return written;
  // An equal count maps the writer's sections one to one onto the original's. One more is taken as
  // the console's own section after them; it has no entry and keeps its blank line.
  std::vector<bool> drop(lines.size(), false);
  // Only a single blank line right after a nonblank line is dropped: an original "# c\n[dev]"
  // written back as "# c\n\n[dev]" returns to "# c\n[dev]".
  for (size_t k = 0; k < afterBlank.size(); ++k) {
    size_t i = sections[k];
    if (!afterBlank[k] && i >= 2 && lines[i - 1].empty() && !lines[i - 2].empty())
      drop[i - 1] = true;
  }
  std::string text;
  text.reserve(written.size());
  // Each kept line gets "\n", so the result always ends in a newline.
  for (size_t i = 0; i < lines.size(); ++i)
    if (!drop[i]) text += lines[i] + "\n";
  return text;
}

}  // namespace

bool save_default_device_name_to_config(const char* file, const std::string& device,
                                        std::string& warning) {
  // A missing file is created empty first, so the read below has a file to read.
  if (access(file, R_OK | W_OK) != 0) {
    int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) close(fd);
  }
  // Loaded from the very text that is compared with the writer's output below.
  GKeyFile* kf = g_key_file_new();
  GError* loadError = nullptr;
  gchar* contents = nullptr;
  gsize contentsLength = 0;
  bool loaded =
      g_file_get_contents(file, &contents, &contentsLength, &loadError) &&
      g_key_file_load_from_data(
          kf, contents, contentsLength,
          static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
          &loadError);
  std::string original = contents ? std::string(contents, contentsLength) : std::string();
  g_free(contents);
  if (!loaded) {
    std::string message = loadError ? loadError->message : "unknown error";
    if (loadError) g_error_free(loadError);
    debug_print("Cannot load default device name key file, \"%s\"\n", message.c_str());
    warning = message;
    g_key_file_free(kf);
    return false;
  }
  // Creates the console's own group and the key when absent; the value is written as given, with
  // no escaping.
  g_key_file_set_value(kf, conf.own_section, conf.key_device_name, device.c_str());
  GError* error = nullptr;
  gsize length = 0;
  gchar* data = g_key_file_to_data(kf, &length, &error);
  g_key_file_free(kf);
  if (!data) {
    g_warning("Impossible to convert data to string : %s\n", error ? error->message : "");
    warning = error ? error->message : "";
    if (error) g_error_free(error);
    return false;
  }
  std::string text = drop_added_blank_lines(original, std::string(data, length));
  g_free(data);
  // Written where a link leads, keeping the mode the shop gave the file.
  WholeFileOptions whole;
  whole.keep_mode = true;
  if (write_whole_file(file, text, whole) != 0) {
    std::string failure = strerror(errno);
    if (debug) g_warning("Impossible to write config file : %s\n", failure.c_str());
    warning = failure;
    return false;
  }
  return true;
}
