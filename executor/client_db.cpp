// The customer database copy and the invoice buyer.
#include "client_db.h"

#include <cstdio>
#include <vector>

#include "config.h"
#include "database_file.h"
#include "item_db.h"
#include "paths.h"
#include "run_state.h"

namespace {

// The customer list for the run, each value as a run starts with it.
struct ClientList {
  // Slots of customers whose line was read; those after them hold nothing
  // and take no memory, whatever SyncClientCount says.
  std::vector<std::string> ids;
  int slots = 0;
  bool read = false;  // the list holds the file as the run last left it
  bool loaded = false;  // the last read took the file, or found none
};
ClientList g_clients;

void ReadClientList() {
  std::string setting;
  if (ConfigGet(DeviceSection(), "SyncClientDB", setting, kPathSize) <= 0) return;
  bool readable = false;
  FILE* file = ClientFile().Open(ExpandPath(setting), &readable);
  if (!file) {
    g_clients.loaded = readable;
    return;
  }
  std::string line;
  for (int i = 0; i < g_clients.slots && ReadWholeLine(file, line); ++i) {
    char* fields[kMaxLineFields] = {};
    std::string& slot = g_clients.ids.emplace_back();
    if (SplitFields(line.data(), fields, kMaxLineFields) < 2) continue;
    std::string id = fields[1];
    size_t end = id.find_last_not_of(' ');
    slot = end == std::string::npos ? std::string() : id.substr(0, end + 1);
  }
  g_clients.loaded = !ferror(file);
  fclose(file);
}

}  // namespace

void LoadClientList() {
  g_clients.read = true;
  g_clients.loaded = true;
  g_clients.ids.clear();
  g_clients.ids.shrink_to_fit();
  g_clients.slots = DatabaseCount(device_key::kSyncClientCount);
  if (g_clients.slots < 1) {
    g_clients.slots = 0;
    return;
  }
  ReadClientList();
}

bool ClientListLoaded() {
  if (!g_clients.read) LoadClientList();
  return g_clients.loaded;
}

void ClientListChanged() {
  g_clients.read = false;
  ClientFile().Look();
}

void FreeClientList() {
  g_clients = ClientList();
  ClientFile().Forget();
}

int ClientListSlots() {
  if (!g_clients.read) LoadClientList();
  return g_clients.slots;
}

const std::string& ClientListSlot(int index) {
  static const std::string kNothing;
  if (!g_clients.read) LoadClientList();
  if (index < 0 || static_cast<size_t>(index) >= g_clients.ids.size()) return kNothing;
  return g_clients.ids[static_cast<size_t>(index)];
}
