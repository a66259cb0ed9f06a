// Result entries, the XML result file and the log line.
#pragma once

#include <string>

void AddOutput(const std::string& text);
void FreeOutputs();

void WriteLogLine();                  // to g_logFile, when set
void WriteResultFile(int exitStatus); // to g_outputFile, when set
