// The command dispatcher and the resume rule.
#pragma once

#include <string>

#include "device_error.h"

class TiXmlElement;

int DispatchCommand(const std::string& command, TiXmlElement* root);

bool IsCountryBA();
bool IsCountryRO();
bool IsCountryBG();
bool IsCountryPA();

// Resume rule, followed by every handler that talks to the printer.
// GuardedStep: takes the counter value k and advances the counter; true when
// the operation is to be performed (k >= g_resumePoint). A performed
// operation's non-zero result goes to ReportDeviceError.
bool GuardedStep();
// CountedStep: advances the counter; the operation is always performed.
void CountedStep();

// A guarded step around one printer operation: op() runs only past the
// resume point; returns 0, or 39 after reporting a non-zero result.
template <class Op>
int RunGuarded(Op op, ErrorSource source = ErrorSource::kAnswer) {
  if (!GuardedStep()) return 0;
  int result = op();
  return result == 0 ? 0 : ReportDeviceError(result, source);
}
