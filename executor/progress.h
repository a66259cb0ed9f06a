// Progress lines on standard output and the stop file of long operations.
#pragma once

#include <string>

int BeginProgress(const std::string& title, int start, int end);  // returns 1
void StepProgress(int active, int value);
void EndProgress(int active);
int PollStopFile(int active);
void ProgressHook(int active, int value);
// Puts back what the progress lines keep, as a new process has it.
void ResetProgressState();
