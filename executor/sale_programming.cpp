// Country BA: the invoice buyer and the items of a sale programmed into the
// printer while the receipt is made, and the sold price kept in the item file.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "client_db.h"
#include "config.h"
#include "database_file.h"
#include "device_error.h"
#include "device_keys.h"
#include "dispatch.h"
#include "error_text.h"
#include "fp_result.h"
#include "item_db.h"
#include "item_records.h"
#include "lumo_fp.h"
#include "paths.h"
#include "replace_file.h"
#include "run_state.h"
#include "sync_db.h"
#include "texts.h"

namespace {

constexpr size_t kSaleTextLimit = 39;     // the item text before the name length
constexpr long kMaxFileForRewrite = 49999999;
constexpr size_t kPriceScan = 256;        // bytes of a line searched for its third TAB
constexpr size_t kComparablePrice = 31;   // longer price fields are always rewritten
constexpr int kProgrammingTrailer = 0;    // the flag digit sent with a sale's item

const char* const kNotDefined = "Config key \"%s\" is not defined.";

struct UnitCode {
  const char* unit;
  const char* code;
};
const UnitCode kUnitCodes[] = {
    {"g", "02"}, {"kg", "03"}, {"t", "04"}, {"l", "05"}, {"m", "06"}, {"m2", "07"}, {"m3", "08"},
};
const char* const kDefaultUnitCode = "01";

const char* UnitCodeOf(const std::string& unit) {
  for (const UnitCode& u : kUnitCodes)
    if (unit == u.unit) return u.code;
  return kDefaultUnitCode;
}

std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::string TrimTrailing(std::string s) {
  size_t e = s.find_last_not_of(' ');
  s.resize(e == std::string::npos ? 0 : e + 1);
  return s;
}

// 35, as the refresh says of a file it cannot take.
int FileIoError(const std::string& setting) {
  SetErrorText("File I/O error: " + setting);
  return EXIT_CONFIG_OR_PORT;
}

// The database file as the line refresh after a programming takes it: one
// it can load (a missing one is made) and write. Any other (too large, no
// regular file, read-only, in a folder that is not there) leaves the copy
// read from it empty, and its first free record may be a programmed one.
// 0, or 35 with the refresh's message.
int FileRefused(const std::string& setting) {
  const std::string path = ExpandPath(setting);
  FILE* file = OpenDatabaseFile(path);
  const bool loads = file != nullptr || errno == ENOENT;
  if (file) fclose(file);
  FileReplacement probe;  // the refresh's own first step, given up unwritten
  if (loads && probe.Begin(path, false)) return EXIT_OK;
  return FileIoError(setting);
}

// The database file a key names, as the line refresh takes it; false when
// the key or a variable in it is not set (with the refresh's message when
// report).
bool DatabaseSetting(const char* fileKey, std::string* setting, bool report) {
  if (ConfigGet(DeviceSection(), fileKey, *setting, kPathSize) <= 0) {
    if (report) SetErrorTextFormat(kNotDefined, fileKey);
    return false;
  }
  const std::string unset = UnsetVariableText(*setting);
  if (unset.empty()) return true;
  if (report) SetErrorText(unset);
  return false;
}

// What the line refresh after a programming would refuse of the key and
// the record, checked before anything is programmed: a record the files
// cannot take would be programmed again at every retry. 0, or 38 with the
// refresh's message; setting: the file the key names.
int RefreshRefuses(const char* fileKey, const IntKey& countKey, long long number,
                   std::string* setting) {
  if (!DatabaseSetting(fileKey, setting, true)) return EXIT_FILE_OR_SYNC;
  if (number < 1 || number > DatabaseCount(countKey)) {
    char text[64];
    snprintf(text, sizeof text, "Item number %lld out of range.", number);
    SetErrorText(text);
    return EXIT_FILE_OR_SYNC;
  }
  return EXIT_OK;
}

std::string RecordParameter(long long number) { return "#" + std::to_string(number); }

// 35: the file says a record is free that the printer holds for another
// item or customer. Programmed, that record would be lost; the file is read
// anew from the printer, and the command file run again from its start.
int OutOfStep(bool clients, const std::string& setting, long long record, const std::string& held) {
  SetErrorText(StringPrintf(
      "%s file %s is out of step with the printer: record %lld holds \"%s\". Read the %s from the "
      "printer (%s Type=\"1\") and run the command file again.",
      clients ? "Customer" : "Item", setting.c_str(), record, held.c_str(), clients ? "customers" : "items",
      clients ? "syncclients" : "syncitems"));
  return EXIT_CONFIG_OR_PORT;
}

}  // namespace

int CheckSaleItemFile() {
  if (!IsCountryBA() || DeviceInt(device_key::kSyncItemCount) < 1) return EXIT_OK;
  std::string setting;
  // What else the refresh refuses is said when an item is to be programmed.
  if (!DatabaseSetting("SyncItemDB", &setting, false)) return EXIT_OK;
  return FileRefused(setting);
}

int ProgramInvoiceClient(std::string& buffer) {
  std::vector<char> line(buffer.begin(), buffer.end());
  line.push_back('\0');
  char* fields[kMaxLineFields] = {};
  if (SplitFields(line.data(), fields, kMaxLineFields) != 5) {
    SetErrorText("Cannot program new client.");
    return EXIT_FILE_OR_SYNC;
  }
  // The printer keeps 13 characters of the identifier, and the list holds
  // them without trailing blanks.
  const std::string id = TrimTrailing(std::string(fields[0]).substr(0, kClientIdWidth));
  long long number = 0;
  const int slots = ClientListSlots();
  for (int i = 0; i < slots && number == 0; ++i)
    if (ClientListSlot(i) == id) number = i + 1;
  for (int i = 0; i < slots && number == 0; ++i)
    if (ClientListSlot(i).empty()) number = i + 1;
  if (number == 0) {
    if (deviceClientCount < 0) {
      SetErrorText("Client database full.");
      return EXIT_FILE_OR_SYNC;
    }
    number = static_cast<long long>(deviceClientCount) + 1;
  }
  std::string setting;
  if (int status = RefreshRefuses("SyncClientDB", device_key::kSyncClientCount, number, &setting))
    return status;
  if (int status = FileRefused(setting)) return status;
  // The slot was chosen on the list: it must be the file's as it stands.
  if (!ClientListLoaded()) return FileIoError(setting);

  const bool programmed = GuardedStep();
  // The record to program, or to name when a rerun skips the programming:
  // the printer's own decides whether it is free or the buyer's.
  ClientRecord held;
  const FpResult read = g_fiscalPrinter.ReadClient(static_cast<unsigned>(number), &held);
  if (read != FP_OK) return ReportDeviceError(read, ErrorSource::kDecidedByRead);
  const std::string heldId = ClientIdentifier(held);
  if (!heldId.empty() && !IsClient(held, id.c_str())) return OutOfStep(true, setting, number, heldId);
  if (programmed) {
    FpResult result = ProgramClientChecked(static_cast<unsigned>(number), fields[0], fields[1], fields[2],
                                           fields[3], fields[4]);
    if (result != FP_OK) return ReportDeviceError(result);
  }
  buffer = std::to_string(number);
  if (!programmed) return EXIT_OK;
  return SyncDatabase(SYNC_CLIENTS + SYNC_REFRESH_ONE, RecordParameter(number));
}

int ProgramSaleItem(const std::string& text, const std::string& unit, long long& number,
                    char vatGroup, double price, int nameLength, unsigned department) {
  if (!IsCountryBA() || number > 0) return EXIT_OK;
  number = 0;
  std::string name = text.substr(0, kSaleTextLimit);
  if (nameLength > 0 && name.size() > static_cast<size_t>(nameLength)) name.resize(static_cast<size_t>(nameLength));
  // The printer keeps 32 characters and the file holds them trimmed: compare
  // like that, or the item would never be found and be programmed anew at
  // every sale. The file holds a TAB, CR or LF of the name as a blank.
  name = TrimBlanks(FieldText(name.substr(0, kItemNameLength)));

  int count = DeviceInt(device_key::kSyncItemCount);
  if (count > static_cast<int>(kItemMirrorSlots)) count = static_cast<int>(kItemMirrorSlots);
  if (count > 0 && !ItemMirror()) count = 0;
  int record = 1;
  for (int r = 1; r <= count; ++r) {
    const ItemSlot& slot = ItemMirror()[r - 1];
    if (TrimBlanks(slot.itemName) != name) continue;
    if (slot.itemVatGroup != vatGroup) {
      SetErrorTextFormat("VatInfo (tax group) mismatch for Item \"%s\".", text);
      return EXIT_CONTENT;
    }
    number = r;
    if (slot.itemPrice != 0) return EXIT_OK;
    record = r;
    break;
  }

  for (; record <= count; ++record) {
    if (ItemMirror()[record - 1].itemPrice != 0) continue;
    // The item file itself was checked before the sale (CheckSaleItemFile),
    // but a refresh since may have grown it past loading: the free slots
    // would then hide records sold in this receipt.
    std::string setting;
    if (int status = RefreshRefuses("SyncItemDB", device_key::kSyncItemCount, record, &setting))
      return status;
    if (!ItemMirrorLoaded()) return FileIoError(setting);
    // The file says the record is free; the printer's own record decides.
    ItemRecord held;
    const FpResult read = g_fiscalPrinter.ReadItem(static_cast<unsigned>(record), &held);
    if (read != FP_OK) return ReportDeviceError(read, ErrorSource::kDecidedByRead);
    const uint8_t vat = static_cast<uint8_t>(vatGroup);
    if (held.price != 0) {
      // Programmed by an earlier run that failed before the file had it, or
      // a line the file lost: programmed again it would count twice.
      if (IsItem(held, name.c_str(), vat)) {
        number = record;
        return SyncDatabase(SYNC_ITEMS + SYNC_REFRESH_ONE, RecordParameter(record));
      }
      return OutOfStep(false, setting, record, TrimBlanks(held.name));
    }
    const char* unitCode = UnitCodeOf(unit);
    FpResult result = ProgramItemChecked(static_cast<unsigned>(record), name.c_str(), vat, price, department,
                                         unitCode, kProgrammingTrailer);
    // Paper out with command result 0: programmed all the same. The file
    // and SyncItemID must have it, or a rerun would program it again.
    if (result == FP_OK || DoneDespitePaperOut(result)) {
      number = record;
      CountProgrammedItem();
      int status = SyncDatabase(SYNC_ITEMS + SYNC_REFRESH_ONE, RecordParameter(record));
      WriteOpLog("_ProgItem\tCode=%d, Name \"%s\", Price %.2lf, UnitCode %s, Subgroup %d", record, name.c_str(),
                 price, unitCode, static_cast<int>(department));
      // Counted also when the refresh failed: the printer holds the item,
      // and the rerun, not refused then, finds it by reading the record.
      const int stored = StoreCountedItems();
      if (status != EXIT_OK) return status;
      if (stored != EXIT_OK) return stored;
      return result != FP_OK ? ReportDeviceError(result) : EXIT_OK;
    }
    // Result 3: this record still has sales to report; the next free one may do.
    if (result >= 1 && result <= 255 && FpCommandResultOf(result) == FP_CMD_REPORT_UNCOMMITTED) continue;
    return ReportDeviceError(result);
  }
  return EXIT_OK;
}

void UpdateItemPrice(long long number, double price) {
  const int line = number >= 1 && number <= static_cast<long long>(kItemMirrorSlots) ? static_cast<int>(number) : -1;
  const long offset = LoadItemMirror(line);
  if (offset < 0 || price < 0 || g_itemDbSetting.empty()) return;
  const std::string path = ExpandPath(g_itemDbSetting);
  if (access(path.c_str(), R_OK | W_OK) != 0) return;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return;
  const std::streamoff size = in.tellg();
  if (size < 0 || size > kMaxFileForRewrite || offset > size) return;
  in.seekg(0);
  std::string content(static_cast<size_t>(size), '\0');
  if (!in.read(&content[0], size)) return;
  in.close();

  size_t tabs[3];
  int found = 0;
  for (size_t i = static_cast<size_t>(offset); i < content.size() && i - static_cast<size_t>(offset) < kPriceScan && found < 3; ++i) {
    const char c = content[i];
    if (c == '\n' || c == '\r') return;
    if (c == '\t') tabs[found++] = i;
  }
  if (found < 3) return;
  const size_t start = tabs[1] + 1;
  const size_t width = tabs[2] - start;
  char text[64];
  snprintf(text, sizeof text, "%.02lf", price);
  if (strlen(text) == width && width <= kComparablePrice &&
      FieldNumber(content.substr(start, width).c_str()) == price)
    return;
  content.replace(start, width, text);
  // Through a temporary file: a rewrite cut short must not lose the file.
  ReplaceFile(path, content, true);
}
