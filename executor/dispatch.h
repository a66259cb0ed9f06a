// The command dispatcher and the resume rule.
#pragma once

#include <string>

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
