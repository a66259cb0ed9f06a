// The printer error line and the operation log.
#include "device_error.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "error_text.h"
#include "fp_result.h"
#include "paths.h"
#include "result_text.h"
#include "run_state.h"
#include "texts.h"
#include "timestamp.h"
#include "write_all.h"

namespace {

constexpr size_t kErrorLineSize = 1024;   // printer error line, 1023 characters
constexpr size_t kCodeTextSize = 256;     // GetErrorText needs at least 92

// A rerun with -c can repeat the failed operation only when the printer was
// busy or out of paper, and only when that operation was actually sent (the
// read a step decides by is sent even when the step is skipped).
bool CarriesResumePoint(int code, ErrorSource source) {
  bool resumable = code == FP_ERR_BUSY || code == FP_ERR_BUSY_TOO_LONG ||
                   (code >= 16 && code <= 31);
  const bool sent = source == ErrorSource::kDecidedByRead || g_opCounter > g_resumePoint;
  return resumable && g_opCounter > 0 && sent;
}

// Paper out with command result OK in a command's answer: the printer did
// the command, so a rerun starts after it, or it would be printed twice.
// A step decided by a read is left to do: the rerun does it, or, when this
// run skipped it, starts where this run did.
int ResumePoint(int code, ErrorSource source) {
  if (source == ErrorSource::kDecidedByRead) return std::max(g_opCounter - 1, g_resumePoint);
  const bool done = source == ErrorSource::kAnswer && DoneDespitePaperOut(code);
  return done ? g_opCounter : g_opCounter - 1;
}

}  // namespace

bool DoneDespitePaperOut(int result) {
  return result >= 1 && result <= 0xFF && FpStateOf(result) == FP_STATE_PAPER_OUT &&
         FpCommandResultOf(result) == 0;
}

bool MayHaveExecuted(int result) {
  return result == FP_ERR_TIMEOUT || result == FP_ERR_CHECKSUM ||
         result == FP_ERR_SHORT_ANSWER || result == FP_ERR_ANSWER_CONTENT ||
         result == FP_ERR_BLOCK_NUMBER;
}

int ReportDeviceError(int code, ErrorSource source) {
  if (code == 0) return EXIT_OK;
  g_errorFP = code;

  char codeText[kCodeTextSize] = "";
  GetErrorText(code, codeText);
  codeText[kCodeTextSize - 1] = '\0';

  char line[kErrorLineSize];
  if (CarriesResumePoint(code, source))
    snprintf(line, sizeof line, "%d (0x%04x) {%d} - %s", code, static_cast<unsigned>(code),
             ResumePoint(code, source), codeText);
  else
    snprintf(line, sizeof line, "%d (0x%04x) - %s", code, static_cast<unsigned>(code), codeText);

  WriteOpLog("(ERR)\t%s", line);
  SetErrorText(line);
  return EXIT_DEVICE_ERROR;
}

void WriteOpLog(const char* format, ...) {
  // Steps below the resume point were logged by the run that did them.
  if (g_opLogFile.empty() || g_opCounter <= g_resumePoint) return;

  va_list args;
  va_start(args, format);
  std::string message = StringVPrintf(format, args);
  va_end(args);
  // The first TAB ends the operation's name; one in a text it names, and
  // any line end, would split the line.
  const size_t nameEnd = message.find('\t');
  for (size_t i = 0; i < message.size(); ++i) {
    char& c = message[i];
    if ((c == '\t' && i != nameEnd) || c == '\r' || c == '\n') c = ' ';
  }
  const std::string line =
      MakeTimestamp() + "\t" + FieldText(g_deviceName) + "\t" + message + "\n";
  const int error = AppendLine(ExpandPath(g_opLogFile), line);
  // A missing folder will not appear during this run; stop trying.
  if (error == ENOENT || error == ENOTDIR) g_opLogFile.clear();
}
