// The main run of karvo: one command file per process.
#pragma once

// Returns the ExecutorExitStatus of the run.
int MainRun(int argc, char** argv);
