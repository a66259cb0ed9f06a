// karvo's command line.
#pragma once

// 0 run; 1 refused (error texts given); 2 print the usage.
int ParseCommandLine(int argc, char** argv);

// Banner and usage lines on standard output.
void PrintUsage();
