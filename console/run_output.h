// Running karvo without GTK: the argument vector, the child with its joined output pipe,
// parsing the output, the exit status, splitting the log line and numbering the table rows.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "conf.h"

constexpr size_t kFirstRowSize = 1000;    // fp_output_first_row, progress title
constexpr size_t kRegionSize = 4096;      // fp_output: the number region of a progress line
constexpr size_t kNumberDigits = 300;     // digits of a progress number
constexpr size_t kResumeDigits = 200;     // digits of a resume point
constexpr size_t kLogFieldSize = 2048;    // fp_log_item1 .. fp_log_item4
constexpr size_t kMaxTableRows = 500;
constexpr size_t kCommandTextSize = 2048; // fp_cmd_buf

struct Args {
  bool help = false;
  bool verbose = false;
  bool device_given = false;
  std::string device;
};
Args parse_args(int argc, char** argv);

// Reads karvo's merged output one character at a time.
struct OutputParser {
  std::string first_row;       // at most kFirstRowSize - 1 characters
  bool first_done = false;
  unsigned long counter_lf = 0;
  bool region_open = false;
  std::string region;          // at most kRegionSize characters
  int count_mode = 1;          // 1 counter, 0 percent
  double value = 0;

  // Returns true for a carriage return: the progress dialog is due.
  bool feed(char c);
};

// The number between the first "{" of the first line and the next "}"; found tells
// whether a "{" stands there at all.
unsigned resume_point(const std::string& first_row, bool* found);

enum class RunOutcome { Success, OfferRetry, ToError, NotStarted };
RunOutcome classify_exit(int wait_status, const std::string& first_row);

// Splits what karvo appended to its log into the four table fields.
class LogSplitter {
 public:
  void feed(char c);
  // True once nothing more could change the fields.
  bool done() const { return field_ >= 4 || (field_ == 3 && ended_[3]); }
  // The fields with their leading tabs dropped and the incoming folder cut off field 2.
  std::vector<std::string> fields(const std::string& incoming) const;

 private:
  int field_ = 0;
  std::string text_[4];
  bool ended_[4] = {false, false, false, false};
};

// Row numbers of the log table: counting on, past 4294967295 back to 1.
class RowNumbers {
 public:
  explicit RowNumbers(uint32_t last = 0) : counter_(last) {}
  uint32_t next() {
    if (counter_ == UINT32_MAX) counter_ = 0;
    return ++counter_;
  }

 private:
  uint32_t counter_;
};

// The oldest row goes first when the table already holds kMaxTableRows.
inline bool must_drop_oldest(size_t rowsNow) { return rowsNow >= kMaxTableRows; }

std::vector<std::string> build_karvo_argv(bool retry, unsigned breakAtRow, const Conf& c,
                                          const std::string& xmlName, const std::string& outName);
// Program and arguments separated by blanks, cut at kCommandTextSize - 1.
std::string command_text(const char* program, const std::vector<std::string>& args);

// Starts program with args; its standard output and error go into one pipe (*fd, the read
// end, close-on-exec). Nothing else is inherited. A program that cannot be started writes
// "program: error text" into the pipe and ends with 127. -1 with errno when no child.
pid_t spawn_with_pipe(const char* program, const std::vector<std::string>& args, int* fd);

// Runs program with args, output to /dev/null, and waits for it; -1 when it cannot start.
int run_and_wait(const char* program, const std::vector<std::string>& args);

// The log file's length (0 for anything but a regular file); -1 with errno, *stage 0 when
// opening and 1 when seeking failed.
long long log_file_length(const std::string& path, int* stage);

// text as UTF-8: valid UTF-8 as it stands, anything else converted from the printer's code
// page (1251, 1250, ...), a byte that does not convert becoming U+FFFD.
std::string code_page_to_utf8(const std::string& text, int codePage);
