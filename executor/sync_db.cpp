// The synchronisation engine.
#include "sync_db.h"

#include "run_state.h"

int SyncDatabase(int code, const std::string& parameter) {
  (void)code;
  (void)parameter;
  return EXIT_OK;
}
