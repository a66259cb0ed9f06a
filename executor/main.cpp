/*
 * Starts the process and exits with the status MainRun returns.
 */
#include "main_run.h"

int main(int argc, char** argv) { return MainRun(argc, argv); }
