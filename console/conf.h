// Console configuration: karvo.conf through the GLib key-file reader.
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

#include "paths.h"

constexpr size_t kExpandedPathSize = 4096;  // expanded folders and log file keep 4095 characters

struct Conf {
  const char* key_incoming = "GUI_FolderIncoming";
  const char* key_ok = "GUI_FolderOK";
  const char* key_error = "GUI_FolderError";
  const char* key_stop_sync = "StopSync";
  const char* key_log_file = "GUI_LogFile";
  std::string incoming_folder;  // each folder ends in "/", expanded
  std::string ok_folder;
  std::string error_folder;
  std::string log_file;  // expanded
  std::string device_name;
  const char* default_device_name = kDefaultDeviceName;
  std::optional<std::string> stop_sync;  // expanded; unset: the default stop file
  std::string stop_file;  // the stop file karvo looks at for this device (karvo's StopFilePath)
  const char* default_log_file = "karvo.log";
  const char* user_commands_folder = "user_commands/";
  const char* conf_file = "karvo.conf";
  int device_picked = 0;
  const char* own_section = "pellin";
  const char* key_device_name = "GUI_DeviceName";
  int device_from_command_line = 0;
  int reload_at_start = 0;
  std::optional<std::string> baud_rate;  // an empty value stays an empty string
  std::optional<std::string> port;       // an empty value counts as missing
  int gui_set_serial = 0;
  int code_page = 1251;  // the printer's, in which karvo writes its log line's result text
};

extern Conf conf;
extern int debug;

// Prints on standard output with -v only.
void debug_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Loads a key file keeping comments; false with the reader's message.
bool conf_load_file(GKeyFile* kf, const char* file, std::string& message);

// The value of a key as written (no unescaping); empty counts as missing unless keepEmpty.
std::optional<std::string> conf_get(GKeyFile* kf, const char* section, const char* key,
                                    bool keepEmpty = false);

// Section names in file order, the console's own section left out.
std::vector<std::string> conf_device_sections(GKeyFile* kf);

// karvo's expansion of a path (ExpandPath), kept to size - 1 characters.
std::string expand(const std::string& path, size_t size = kExpandedPathSize);
// path with "/" appended; nullopt when path is empty or already ends in "/".
std::optional<std::string> add_trailing_slash(const std::string& path);

// Fills the folders, log file, stop file and serial keys of c.device_name.
// Returns false with the error dialog's text. cwd is the program folder (may be empty).
bool conf_resolve(GKeyFile* kf, Conf& c, const std::string& cwd, std::string& message);

// The remembered device of file, or nullopt.
std::optional<std::string> get_default_device_name_from_config(const char* file);

// Stores device as the remembered one; false when nothing was written (warning given).
bool save_default_device_name_to_config(const char* file, const std::string& device,
                                        std::string& warning);

// The device's CodePage as karvo reads it: C notation; 1251 for Country "BG" (the default
// country), else 1250.
int device_code_page(const std::optional<std::string>& codePage,
                     const std::optional<std::string>& country);

// True when a and b name the same folder.
bool same_folder(const std::string& a, const std::string& b);
