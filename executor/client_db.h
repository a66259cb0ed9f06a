// The executor's copy of the printer's customer database, and the buyer of
// an invoice programmed as a customer during a sale. The file side is not
// built yet: the operations below do nothing and pass.
#pragma once

#include <string>

// Reloads the customer list from the customer database file; never fails the run.
void LoadClientList();

// Country BA: the buyer of an invoice found or programmed as a customer.
// buffer: its five TAB-separated fields (identifier, name, head office,
// address, city); on 0 the customer number in decimal, or empty when no
// customer is named.
int ProgramInvoiceClient(std::string& buffer);
