// Result entries, the XML result file and the log line.
#pragma once

#include <string>
#include <vector>

void AddOutput(const std::string& text);
const std::vector<std::string>& OutputEntries();  // oldest first
void FreeOutputs();

void WriteLogLine();                  // to g_logFile, when set
void WriteResultFile(int exitStatus); // to g_outputFile, when set
