// The executor's copy of the printer's customer database, and the buyer of
// an invoice programmed as a customer during a sale.
#pragma once

#include <string>

// Reads the customer list from the customer database file now:
// SyncClientCount slots (none below 1). Never fails the run.
void LoadClientList();
// The list holds the customer file as it now stands: false when its last
// read could not read a file that is there (its customers would look free).
bool ClientListLoaded();
// The run changed the customer database file: the next look at the list
// reads it again.
void ClientListChanged();
// The list given back as a new process has it, to be read when next needed.
void FreeClientList();

// The list is read when first looked at, and again at the first look after
// the run changed the file.
// Slots of the list; slot n-1 belongs to customer n.
int ClientListSlots();
// The identifier in slot index (0..slots-1), trailing blanks removed; empty
// when the slot holds nothing.
const std::string& ClientListSlot(int index);

// Country BA: the buyer of an invoice found or programmed as a customer.
// buffer: its five TAB-separated fields (identifier, name, head office,
// address, city); on 0 the customer number in decimal, or empty when no
// customer is named.
int ProgramInvoiceClient(std::string& buffer);
