// The run state of one karvo run, in one place.
#include "run_state.h"

#include <new>

#include "client_db.h"
#include "codepage.h"
#include "item_db.h"
#include "lumo_fp.h"
#include "progress.h"

RunValues g_run;

CLumoFP g_fiscalPrinter;

void ResetRunState() {
  g_run = RunValues();
  ResetItemDatabaseState();
  FreeClientList();
  ResetProgressState();
  ResetCodePageState();
  g_fiscalPrinter.~CLumoFP();
  new (&g_fiscalPrinter) CLumoFP();
}
