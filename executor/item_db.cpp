// The item database copy, SyncItemID and the database file helpers.
#include "item_db.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "database_file.h"
#include "device_error.h"
#include "fp_result.h"
#include "lumo_fp.h"
#include "paths.h"
#include "run_state.h"

std::string g_itemDbSetting;
ItemDatabaseIds g_itemDatabaseIds;

namespace {

constexpr size_t kSyncItemIdSize = 16;  // 15 characters
constexpr size_t kCodeSearch = 14;      // the code's TAB is looked for among the last 14
constexpr size_t kCodeTail = 13;        // without one, the code is the last 13 characters
constexpr uint32_t kAdoptDeviceId = 65536;
constexpr long long kIdModulo = 65536;  // identifiers are 16-bit

// What the item copy keeps for the run, each value as a run starts with it.
struct ItemCopy {
  ItemSlot* mirror = nullptr;  // kItemMirrorSlots zero-filled slots once allocated
  bool read = false;           // the mirror holds the file as the run last left it
  bool loaded = false;         // the last load read the file as it stands, or found none
  // Slots a load filled; only those need clearing at the next one, so the
  // zero-filled mirror stays untouched without a file.
  size_t slotsUsed = 0;
  // SyncItemID as the items programmed so far have moved it; -1: none pending.
  int countedItemDbId = -1;
};
ItemCopy g_items;

void ClearUsedSlots() {
  if (g_items.mirror && g_items.slotsUsed > 0)
    memset(g_items.mirror, 0, g_items.slotsUsed * sizeof(ItemSlot));
  g_items.slotsUsed = 0;
}

void CopyCut(char* dst, const char* src, size_t length, size_t size) {
  if (length > size - 1) length = size - 1;
  memcpy(dst, src, length);
  dst[length] = '\0';
}

// One line of the item file, without its LF, into slot.
void ParseItemLine(const std::string& line, bool hadLineFeed, ItemSlot& slot) {
  const size_t n = line.size();
  // Code: the text after the last TAB near the end of the line.
  if (n > 0 && line[n - 1] != '\t') {
    size_t from = n > kCodeTail ? n - kCodeTail : 0;
    const size_t low = n > kCodeSearch ? n - kCodeSearch : 0;
    for (size_t i = n; i-- > low;) {
      if (line[i] == '\t') {
        from = i + 1;
        break;
      }
    }
    while (from < n && line[from] == ' ') ++from;
    CopyCut(slot.itemCode, line.data() + from, n - from, kItemCodeSize);
  }
  const size_t tab1 = line.find('\t');
  if (tab1 == std::string::npos) return;
  const size_t tab2 = line.find('\t', tab1 + 1);
  if (tab2 == std::string::npos) return;
  CopyCut(slot.itemName, line.data() + tab1 + 1, tab2 - tab1 - 1, kItemNameSize);
  const size_t tab3 = line.find('\t', tab2 + 1);
  if (tab3 == std::string::npos) return;
  slot.itemPrice = FieldNumber(line.c_str() + tab2 + 1);
  // A line that ends right after the TAB gives its line feed.
  slot.itemVatGroup = tab3 + 1 < n ? line[tab3 + 1] : (hadLineFeed ? '\n' : '\0');
}

// SyncItemID as a number: leading zeros read as decimal, "0x" as
// hexadecimal; -1 unless the text is wholly a number.
int ParseSyncItemId(std::string text) {
  for (size_t i = 0; i < text.size() && text[i] == '0'; ++i) {
    if (i + 1 == text.size() || text[i + 1] == 'x') break;
    text[i] = ' ';
  }
  const char* p = text.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const char* digits = p;
  if (*digits == '+' || *digits == '-') ++digits;
  if (!isdigit(static_cast<unsigned char>(*digits))) return -1;
  char* end = nullptr;
  long long v = strtoll(p, &end, 0);
  if (*end != '\0') return -1;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN + 1) return INT_MIN + 1;
  return static_cast<int>(v);
}

}  // namespace

ItemSlot* ItemMirror() {
  if (!g_items.read) LoadItemMirror(-1);
  return g_items.mirror;
}

bool ItemMirrorLoaded() { return ItemMirror() && g_items.loaded; }

void ItemMirrorChanged() {
  g_items.read = false;
  ItemFile().Look();
}

void FreeItemMirror() {
  std::free(g_items.mirror);
  g_items.mirror = nullptr;
  g_items.slotsUsed = 0;
  g_items.read = false;
  ItemFile().Forget();
}

void ResetItemDatabaseState() {
  FreeItemMirror();
  g_items = ItemCopy();
  g_itemDbSetting.clear();
  g_itemDatabaseIds = ItemDatabaseIds();
}

int SplitFields(char* line, char** fields, int maxFields) {
  fields[0] = line;
  int count = 1;
  if (*line == '\0' || maxFields <= 1) return count;
  if (*line == '\n') {
    *line = '\0';
    return count;
  }
  for (char* p = line; *p != '\0' && count < maxFields; ++p) {
    if (*p == '\t') {
      *p = '\0';
      fields[count++] = p + 1;
    } else if (*p == '\n') {
      *p = '\0';
      break;
    }
  }
  return count;
}

bool ReadWholeLine(FILE* file, std::string& line, bool* hadLineFeed, bool* hadCarriageReturn) {
  static char* buffer = nullptr;
  static size_t capacity = 0;
  const ssize_t n = getline(&buffer, &capacity, file);
  if (n < 0) return false;
  const bool lf = n > 0 && buffer[n - 1] == '\n';
  const bool cr = lf && n > 1 && buffer[n - 2] == '\r';
  line.assign(buffer, static_cast<size_t>(n) - (lf ? 1 : 0) - (cr ? 1 : 0));
  if (hadLineFeed) *hadLineFeed = lf;
  if (hadCarriageReturn) *hadCarriageReturn = cr;
  return true;
}

int DatabaseCount(const IntKey& countKey) {
  const int count = DeviceInt(countKey);
  if (&countKey == &device_key::kSyncClientCount && count > kMaxClientRecords) return kMaxClientRecords;
  return count;
}

double FieldNumber(const char* text) {
  const char* p = text;
  while (*p == ' ') ++p;
  const char* q = *p == '+' || *p == '-' ? p + 1 : p;
  // Only decimal notation: no hexadecimal, infinity or NaN.
  if (!isdigit(static_cast<unsigned char>(q[0])) &&
      !(q[0] == '.' && isdigit(static_cast<unsigned char>(q[1]))))
    return 0;
  if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) return 0;
  const double v = strtod(p, nullptr);
  return std::isfinite(v) ? v : 0;
}

long LoadItemMirror(int line) {
  // The slots are allocated with the first read: a run that needs no item
  // pays nothing for them.
  if (!g_items.mirror) {
    g_items.mirror = static_cast<ItemSlot*>(std::calloc(kItemMirrorSlots, sizeof(ItemSlot)));
    g_items.slotsUsed = 0;
  }
  g_items.read = true;
  g_items.loaded = false;
  ClearUsedSlots();
  g_itemDbSetting.clear();
  if (ConfigGet(DeviceSection(), "SyncItemDB", g_itemDbSetting, kPathSize) <= 0) {
    g_items.loaded = true;
    return -1;
  }
  if (!g_items.mirror) return -1;
  bool readable = false;
  FILE* file = ItemFile().Open(ExpandPath(g_itemDbSetting), &readable);
  if (!file) {
    g_items.loaded = readable;
    return -1;
  }
  long result = -1;
  long offset = 0;
  std::string text;
  bool lf = false, cr = false;
  for (size_t n = 1; n <= kItemMirrorSlots; ++n) {
    if (static_cast<long>(n) == line) result = offset;
    if (!ReadWholeLine(file, text, &lf, &cr)) break;
    offset += static_cast<long>(text.size()) + (lf ? 1 : 0) + (cr ? 1 : 0);
    g_items.slotsUsed = n;
    ParseItemLine(text, lf, g_items.mirror[n - 1]);
  }
  g_items.loaded = !ferror(file);
  fclose(file);
  return result;
}

int ReadSyncItemId() {
  configuredItemDbId = -1;
  deviceItemCount = -1;
  deviceClientCount = -1;
  std::string text;
  if (ConfigGet(DeviceSection(), "SyncItemID", text, kSyncItemIdSize) <= 0) return 0;
  uint16_t id = 0;
  int items = -1, clients = -1;
  if (g_fiscalPrinter.ReadDatabaseInfo(&id, &items, &clients) != FP_OK) return 0;
  deviceItemDbId = id;
  deviceItemCount = items;
  deviceClientCount = clients;
  configuredItemDbId = ParseSyncItemId(text);
  return 1;
}

int StoreSyncItemId(uint16_t value) {
  char text[8];
  snprintf(text, sizeof text, "%hu", value);
  return ConfigStore(DeviceSection(), "SyncItemID", text) == 0 ? EXIT_OK : EXIT_CONFIG_OR_PORT;
}

void CountProgrammedItem() {
  int base = g_items.countedItemDbId;
  if (base == -1) {
    std::string text;
    if (ConfigGet(DeviceSection(), "SyncItemID", text, kSyncItemIdSize) <= 0) return;
    base = ParseSyncItemId(text);
    if (base == -1) return;
  }
  // Wide, as the configured value may be as large as an int holds.
  const long long step = static_cast<long long>(base) + 1;
  g_items.countedItemDbId = static_cast<int>((step % kIdModulo + kIdModulo) % kIdModulo);
}

int StoreCountedItems() {
  if (g_items.countedItemDbId == -1) return EXIT_OK;
  const uint16_t value = static_cast<uint16_t>(g_items.countedItemDbId);
  g_items.countedItemDbId = -1;
  if (configuredItemDbId != -1) configuredItemDbId = value;
  return StoreSyncItemId(value);
}

void DropCountedItems() { g_items.countedItemDbId = -1; }

int CheckItemDatabaseId() {
  if (!ReadSyncItemId()) return EXIT_OK;
  if (configuredItemDbId < 0 || configuredItemDbId > static_cast<int>(kAdoptDeviceId)) return EXIT_OK;
  if (configuredItemDbId == static_cast<int>(kAdoptDeviceId)) {
    StoreSyncItemId(deviceItemDbId);
    configuredItemDbId = deviceItemDbId;
    return EXIT_OK;
  }
  if (configuredItemDbId == deviceItemDbId) return EXIT_OK;
  return ReportDeviceError(FP_ERR_ITEM_DB_NOT_SYNCED);
}
