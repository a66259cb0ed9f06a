// The customer database copy and the invoice buyer.
#include "client_db.h"

#include "run_state.h"

void LoadClientList() {}

int ProgramInvoiceClient(std::string& buffer) {
  buffer.clear();
  return EXIT_OK;
}
