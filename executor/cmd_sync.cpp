// The synchronisation commands "syncitems" and "syncclients".
#include <string>

#include "attributes.h"
#include "handlers.h"
#include "sync_db.h"

int HandleSync(const CommandCall& call) {
  // A file name is taken as written: the printer's code page is no file
  // system's.
  const AttrValue file = ReadAttribute(call.root, "File", AttrKind::kText);
  // A longer name is passed whole, for the engine to refuse.
  const std::string parameter = file.present() ? "+" + file.text : std::string();
  const int mode =
      static_cast<int>(ReadAttributeText(call.type, AttrKind::kDecimalInteger).integer & kSyncModeMask);
  const int base = std::string(call.word) == "syncclients" ? SYNC_CLIENTS : SYNC_ITEMS;
  return SyncDatabase(base + mode, parameter);
}
