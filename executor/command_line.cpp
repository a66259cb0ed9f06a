// karvo's command line: fills the run state from the argument vector.
#include "command_line.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "error_text.h"
#include "run_state.h"
#include "texts.h"

namespace {

// Printed by PrintUsage as major.minor.patch.
constexpr int kVersionMajor = 3;
constexpr int kVersionMinor = 2;
constexpr int kVersionPatch = 5;

// An option that takes a value: target receives the value cut to size - 1 characters; a null
// target marks the resume point, which is parsed as a number instead.
struct ValueOption {
  const char* longForm;
  const char* shortForm;
  std::string* target;
  size_t size;  // kept characters + 1; 0 for -c
};

// Whole text in C notation (0x hex, leading 0 octal, else decimal), within int.
bool ParseResumePoint(const std::string& text, int* value) {
  if (text.empty()) {
    *value = 0;
    return true;
  }
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text.c_str(), &end, 0);
  // Refuses text with no digits, trailing characters such as "12x", or a value strtoll cannot
  // hold; "0x10" gives 16 and "010" gives 8.
  if (end == text.c_str() || *end != '\0' || errno == ERANGE) return false;
  // strtoll stops at an embedded NUL; the argument vector holds none.
  if (v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

int ParseCommandLine(int argc, char** argv) {
  g_inputFile.clear();
  // With no argument beyond the program name, only the usage is asked for.
  if (argc < 2) return 2;

  const ValueOption options[] = {
      {"--input_file", "-f", &g_inputFile, kPathSize},
      {"--output_file", "-o", &g_outputFile, kPathSize},
      {"--log_file", "-l", &g_logFile, kPathSize},
      {"--device_name", "-d", &g_deviceName, kDeviceNameSize},
      {"--continue", "-c", nullptr, 0},
  };

  int result = 0;
  int i = 1;
  while (i < argc) {
    const char* arg = argv[i];
    const ValueOption* matched = nullptr;
    // An option in last position has no value, so it is not matched here and falls through to the
    // unknown-parameter branch.
    if (i + 1 < argc) {
      for (const ValueOption& o : options) {
        if (strcmp(arg, o.longForm) == 0 || strcmp(arg, o.shortForm) == 0) {
          matched = &o;
          break;
        }
      }
    }
    if (matched) {
      const char* value = argv[i + 1];
      if (matched->target) {
        CopyBounded(*matched->target, value, matched->size);
      } else if (!ParseResumePoint(value, &g_resumePoint)) {
        SetErrorTextFormat("Expected numeric value after \"%s\".", arg);
        return 1;
      }
      i += 2;
      continue;
    }
    // Help returns 2 at once, even after earlier unknown parameters.
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) return 2;
    SetErrorTextFormat("Unknown parameter \"%s\".", arg);
    // Parsing continues after an unknown parameter so every option is still read, but the run ends
    // with result 1.
    result = 1;
    // An unknown option is taken to carry a value.
    i += (arg[0] == '-') ? 2 : 1;
  }

  // Checked after the loop, so an input file given anywhere counts; g_inputFile was cleared first,
  // so a value left from an earlier call cannot satisfy this check.
  if (g_inputFile.empty()) {
    SetErrorText("Input file not specified.");
    return 1;
  }
  return result;
}

void PrintUsage() {
  printf("Kalvex Fiscal Printer Control -[ karvo ]- Version %d.%d.%d%s\n", kVersionMajor,
         kVersionMinor, kVersionPatch, "");
  printf("Usage: karvo [%s my_device_name] [%s my.log] [%s cmd_file.out] %s cmd_file.xml\n",
         "--device_name", "--log_file", "--output_file", "--input_file");
  printf("   or: karvo [%s my_device_name] [%s my.log] [%s cmd_file.out] %s cmd_file.xml\n\n",
         "-d", "-l", "-o", "-f");
  fflush(stdout);
}
