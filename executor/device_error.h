// Printer errors as the run reports them, and the operation log.
#pragma once

// Where a failed step's code came from.
enum class ErrorSource {
  kAnswer,     // the answer to the step's own command
  kReadyPing,  // a ready ping (WaitReady): the printer did nothing for it
  // A step that reads the printer and does what the answer calls for (the
  // cancel by the receipt state, a BA programming by the record): not done
  // until it succeeds, as a rerun reads and decides anew. A BA
  // programming's read is made even when a rerun skips the programming.
  kDecidedByRead,
};

// Link errors after which the printer may have executed the command: its
// answer was lost or spoilt on the way.
bool MayHaveExecuted(int result);
// Paper out with command result OK in a command's answer: the printer did
// the command all the same.
bool DoneDespitePaperOut(int result);

// 0 for code 0; otherwise prints the printer error line (with the resume
// point where allowed), keeps it as error text, logs it, sets g_errorFP and
// returns EXIT_DEVICE_ERROR.
int ReportDeviceError(int code, ErrorSource source = ErrorSource::kAnswer);

// Appends one timestamped line to the operation log; never fails its caller.
void WriteOpLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
