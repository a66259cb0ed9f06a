// The customer database copy and the invoice buyer.
#include "client_db.h"

#include <cstdio>
#include <vector>

#include "config.h"
#include "item_db.h"
#include "run_state.h"
#include "util.h"

namespace {

// Slots of customers whose line was read; those after them hold nothing
// and take no memory, whatever SyncClientCount says.
std::vector<std::string> g_clientList;
int g_clientSlots = 0;

void ReadClientList() {
  std::string setting;
  if (ConfigGet(DeviceSection(), "SyncClientDB", setting, kPathSize) <= 0) return;
  FILE* file = OpenDatabaseFile(ExpandPath(setting));
  if (!file) return;
  std::string line;
  for (int i = 0; i < g_clientSlots && ReadWholeLine(file, line); ++i) {
    char* fields[kMaxLineFields] = {};
    std::string& slot = g_clientList.emplace_back();
    if (SplitFields(line.data(), fields, kMaxLineFields) < 2) continue;
    std::string id = fields[1];
    size_t end = id.find_last_not_of(' ');
    slot = end == std::string::npos ? std::string() : id.substr(0, end + 1);
  }
  fclose(file);
}

}  // namespace

void LoadClientList() {
  g_clientList.clear();
  g_clientList.shrink_to_fit();
  g_clientSlots = DatabaseCount("SyncClientCount");
  if (g_clientSlots < 1) {
    g_clientSlots = 0;
    return;
  }
  ReadClientList();
}

int ClientListSlots() { return g_clientSlots; }

const std::string& ClientListSlot(int index) {
  static const std::string kNothing;
  if (index < 0 || static_cast<size_t>(index) >= g_clientList.size()) return kNothing;
  return g_clientList[static_cast<size_t>(index)];
}
