// The synchronisation engine: one record at a time between the printer and
// the database files, with progress, the stop file and SyncItemID in step.
// The lines' formats are in sync_lines.cpp, the checked programming of one
// record in checked_programming.cpp.
#include "sync_db.h"

#include <climits>
#include <cstring>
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
#include "progress.h"
#include "replace_file.h"
#include "run_state.h"
#include "sync_lines.h"
#include "texts.h"

namespace {

using namespace sync_lines;

constexpr size_t kMaxFileName = 510;        // the name after "+"
constexpr int kWideClientCount = 9999;      // above it, five-digit customer numbers
constexpr size_t kClientIdCut = 13;
constexpr size_t kClientTextCut = 18;
constexpr size_t kBarcodeMax = 13;
constexpr size_t kBarcodeZeroFill = 6;      // longer codes have their blanks as '0'
constexpr int kStatusByteReport = 1;        // the status byte with the report bit
constexpr uint8_t kReportBit = 0x10;
constexpr size_t kStatusBytesSize = 256;

struct Database {
  bool clients;
  const char* fileKey;
  const IntKey& countKey;
  const TextKey& readTitle;
  const TextKey& programTitle;
};

const Database kItems = {false, "SyncItemDB", device_key::kSyncItemCount,
                         device_key::kTitleReadItems, device_key::kTitleProgramItems};
const Database kClients = {true, "SyncClientDB", device_key::kSyncClientCount,
                           device_key::kTitleReadClients, device_key::kTitleProgramClients};

// How a run ended: a message of its own with its status, or a device error.
struct Outcome {
  std::string message;
  int status = EXIT_OK;
  int deviceCode = 0;
  bool failed() const { return !message.empty() || deviceCode != 0; }
};

// The run's message, cut like every error text.
void Fail(Outcome& o, int status, const std::string& text) {
  CopyBounded(o.message, text, kErrorTextSize);
  o.status = status;
}

void FileIoError(Outcome& o, const std::string& name) {
  Fail(o, EXIT_CONFIG_OR_PORT, "File I/O error: " + name);
}
void CannotOpen(Outcome& o, const std::string& name) {
  Fail(o, EXIT_CONFIG_OR_PORT, "Cannot open file: " + name);
}

// Progress after record or line number (the bar shows `shown` when it is
// given): false when the stop file was found after the previous one.
bool ProgressStep(int& active, int number, Outcome& o, int shown = -1) {
  if (active <= 0) {
    Fail(o, EXIT_FILE_OR_SYNC, StringPrintf("User break at line %d", number));
    return false;
  }
  StepProgress(active, shown >= 0 ? shown : number);
  active = PollStopFile(active);
  return true;
}

std::string ReadTitle(const Database& db, int count) {
  std::string title = DeviceText(db.readTitle);
  size_t at = title.find("%d");
  if (at != std::string::npos) title.replace(at, 2, std::to_string(count));
  return title;
}

// Records read into the working file: mode 0 record `refresh` into its
// line, mode 1 records 1..count into the whole file. found: -1, or the
// number of programmed records to find among records 1..count, the read
// ending at the last of them.
void ReadRecordsIntoFile(const Database& db, int mode, const std::string& working, int count,
                         long refresh, int found, int& active, Outcome& o) {
  const int items = found >= 0 ? found : count;
  if (mode == SYNC_READ) active = BeginProgress(ReadTitle(db, items), 0, items);
  if (count <= 0 || found == 0) return;

  std::string old;
  if (mode == SYNC_REFRESH_ONE &&
      !ReadRefreshFile(working, db.clients ? ClientFile() : ItemFile(), old)) {
    FileIoError(o, working);
    return;
  }
  FileReplacement out;
  if (!out.Begin(ExpandPath(working), false)) {
    FileIoError(o, working);
    return;
  }
  const bool wide = count > kWideClientCount;
  const long first = mode == SYNC_REFRESH_ONE ? refresh : 1;
  const long last = mode == SYNC_REFRESH_ONE ? refresh : count;
  int programmed = 0;
  for (long r = first; r <= last; ++r) {
    const unsigned record = static_cast<unsigned>(r);
    FpResult result;
    if (db.clients) {
      ClientRecord c;
      result = g_fiscalPrinter.ReadClient(record, &c);
      if (result == FP_OK) out.Append(ClientLine(record, c, wide));
    } else {
      ItemRecord item;
      result = g_fiscalPrinter.ReadItem(record, &item);
      if (result == FP_OK) out.Append(ItemLine(record, item));
      if (item.name[0] != '\0' || item.price != 0) ++programmed;
    }
    if (result != FP_OK) {
      o.deviceCode = result;
      return;
    }
    if (mode == SYNC_READ && !ProgressStep(active, static_cast<int>(r), o, found >= 0 ? programmed : -1))
      return;
    if (found >= 0 && programmed >= found) break;
  }

  if (mode == SYNC_REFRESH_ONE) {
    // The record read, its line goes in place; the printer has refused a
    // number too large to pad the file up to.
    std::string line = out.Content();
    size_t start = 0, end = 0;
    long pad = 0;
    FindLine(old, refresh, start, end, pad);
    out.Clear();
    out.Append(old.data(), start);
    out.Append(std::string(static_cast<size_t>(pad), '\n'));
    out.Append(line);
    if (end < old.size()) out.Append(old.data() + end + 1, old.size() - end - 1);
  }
  if (!out.Commit()) FileIoError(o, working);
}

// What a programming has done so far.
struct ProgramState {
  const Database* db;
  int mode;
  int count;
  std::vector<std::string> dbLines;  // record n-1; missing entries are empty
  std::vector<std::string> rewritten; // source line L-1; empty: not programmed
  std::vector<bool> filled;           // record n-1 programmed in this run
  long freeCursor = 1;
  bool anyProgrammed = false;

  std::string& DbLine(long record) {
    if (dbLines.size() < static_cast<size_t>(record)) dbLines.resize(static_cast<size_t>(record));
    return dbLines[static_cast<size_t>(record - 1)];
  }
  long FreeRecord() {
    for (long r = freeCursor; r <= count; ++r) {
      // A record this run filled is taken, whatever its price.
      if (static_cast<size_t>(r) <= filled.size() && filled[static_cast<size_t>(r - 1)]) continue;
      if (static_cast<size_t>(r) > dbLines.size() || IsFreeRecord(db->clients, dbLines[static_cast<size_t>(r - 1)])) {
        freeCursor = r + 1;
        return r;
      }
    }
    return 0;
  }
  long Record(const char* field0, int line) {
    if (mode == SYNC_PROGRAM_BY_LINE) return line;
    long n = RecordNumber(field0);
    return n >= 1 && n <= count ? n : FreeRecord();
  }
  void Keep(long record, int line, const std::string& text) {
    if (mode != SYNC_PROGRAM) return;
    DbLine(record) = text;
    if (filled.size() < static_cast<size_t>(record)) filled.resize(static_cast<size_t>(record));
    filled[static_cast<size_t>(record - 1)] = true;
    if (rewritten.size() < static_cast<size_t>(line)) rewritten.resize(static_cast<size_t>(line));
    rewritten[static_cast<size_t>(line - 1)] = text;
    anyProgrammed = true;
  }
};

// The result of programming a record: a refusal with command result 2 or 3
// goes out as the uncommitted report, any other failure as the message
// naming the record. false ends the run.
bool Programmed(FpResult r, const char* message, long record, Outcome& o) {
  if (r == FP_CMD_ILLEGAL || r == FP_CMD_REPORT_UNCOMMITTED) {
    o.deviceCode = FP_CMD_REPORT_UNCOMMITTED;
    return false;
  }
  if (r != FP_OK) {
    Fail(o, EXIT_FILE_OR_SYNC, StringPrintf(message, static_cast<int>(record)));
    return false;
  }
  return true;
}

// One customer line; false ends the run.
bool ProgramClientLine(ProgramState& run, char** f, int n, int line, Outcome& o) {
  if (n != 6) {
    Fail(o, EXIT_FILE_OR_SYNC, StringPrintf("Invalid number of fields at line %d", line));
    return false;
  }
  const long record = run.Record(f[0], line);
  if (record == 0) {
    Fail(o, EXIT_FILE_OR_SYNC, StringPrintf("Client database is full. Cannot add client line %d", line));
    return false;
  }
  const std::string id = Cut(f[1], kClientIdCut);
  std::string text[4];
  for (int i = 0; i < 4; ++i) text[i] = Cut(f[2 + i], kClientTextCut);
  if (run.mode == SYNC_PROGRAM_BY_LINE && (id.empty() || id[0] == ' ')) return true;
  const FpResult r = ProgramClientChecked(static_cast<unsigned>(record), id.c_str(), text[0].c_str(),
                                          text[1].c_str(), text[2].c_str(), text[3].c_str());
  if (!Programmed(r, "Error programming client %d", record, o)) return false;
  std::string rebuilt = StringPrintf(run.count > kWideClientCount ? "%05u" : "%04u",
                                     static_cast<unsigned>(record));
  rebuilt += "\t" + id;
  for (const std::string& t : text) rebuilt += "\t" + t;
  run.Keep(record, line, rebuilt);
  return true;
}

// One item line; false ends the run.
bool ProgramItemLine(ProgramState& run, char** f, int n, int line, Outcome& o) {
  if (n != 13 && (n != 7 || IsCountryBA())) {
    Fail(o, EXIT_FILE_OR_SYNC, StringPrintf("Invalid number of fields at line %d", line));
    return false;
  }
  const double price = FieldNumber(f[2]);
  const uint8_t vat = static_cast<uint8_t>(f[3][0] & 0x0F);
  const unsigned department = static_cast<uint16_t>(RecordNumber(f[4]));
  const char unit[3] = {f[5][0], f[5][0] ? f[5][1] : '\0', '\0'};
  const double quantity = FieldNumber(f[6]);
  // Without field 7 the flag digit is left out.
  const uint8_t flag = n == 13 ? static_cast<uint8_t>(f[7][0] & 0x0F) : kNoFlagDigit;
  const long record = run.Record(f[0], line);
  if (record == 0) {
    Fail(o, EXIT_FILE_OR_SYNC, StringPrintf("PLU database is full. Cannot add item line %d", line));
    return false;
  }
  const unsigned number = static_cast<unsigned>(record);
  const FpResult r = ProgramItemChecked(number, f[1], vat, price, department, unit, flag);
  if (!Programmed(r, "Error programming PLU %d", record, o)) return false;
  CountProgrammedItem();
  g_fiscalPrinter.ProgramItem(number, "", '#', quantity, 1, "  ", kNoFlagDigit);
  if (IsCountryBA() && n == 13 && strlen(f[12]) <= kBarcodeMax) {
    std::string code = f[12];
    if (code.size() > kBarcodeZeroFill && code[0] == ' ')
      for (char& c : code)
        if (c == ' ') c = '0';
    g_fiscalPrinter.ProgramItem(number, code.c_str(), '&', 0, 1, nullptr, kNoFlagDigit);
  }
  std::string rebuilt = StringPrintf("%05u", number);
  for (int i = 1; i < n; ++i) rebuilt += std::string("\t") + f[i];
  run.Keep(record, line, rebuilt);
  return true;
}

// Records programmed from the lines of the working file (modes 2 and 3);
// SyncItemID counts the items programmed, for the caller to store.
void ProgramRecordsFromFile(const Database& db, int mode, const std::string& working,
                            const std::string& dbFile, bool ownFile, int count, int& active,
                            Outcome& o) {
  if (!db.clients && mode == SYNC_PROGRAM_BY_LINE) {
    uint8_t status[kStatusBytesSize] = {};
    if (FpResult r = g_fiscalPrinter.ReadStatusBytes(status)) {
      o.deviceCode = r;
      return;
    }
    if (status[kStatusByteReport] & kReportBit) {
      o.deviceCode = FP_CMD_REPORT_UNCOMMITTED;
      return;
    }
  }
  const long lineLimit = count > 0 ? count : 0;
  FileLines source;
  if (ReadFileLines(working, ownFile ? LONG_MAX : lineLimit, source) != FileRead::kRead) {
    CannotOpen(o, working);
    return;
  }
  ProgramState run{&db, mode, count, {}, {}, {}};
  FileLines database;
  if (mode == SYNC_PROGRAM) {
    if (ReadFileLines(dbFile, lineLimit, database) == FileRead::kFailed) {
      CannotOpen(o, dbFile);
      return;
    }
    run.dbLines = database.lines;
  }
  active = BeginProgress(DeviceText(db.programTitle), 0, count);
  if (count <= 0) return;

  int done = 0;
  for (int line = 1; line <= count && static_cast<size_t>(line) <= source.lines.size(); ++line) {
    std::string text = source.lines[static_cast<size_t>(line - 1)];
    char* f[kMaxLineFields] = {};
    const int n = SplitFields(text.data(), f, kMaxLineFields);
    if (n >= 2) {
      bool go = db.clients ? ProgramClientLine(run, f, n, line, o) : ProgramItemLine(run, f, n, line, o);
      if (go) go = ProgressStep(active, line, o);
      if (!go) break;
    }
    done = line;
  }

  if (done >= 1 && mode == SYNC_PROGRAM && run.anyProgrammed) {
    // The caller gets its record numbers back; the database file then holds
    // every record, and the lines after the count stay.
    if (ownFile && ReplaceFile(ExpandPath(working), Rebuilt(source, run.rewritten), false) != Replace::kDone &&
        !o.failed())
      FileIoError(o, working);
    size_t last = run.dbLines.size();
    while (database.rest.empty() && last > 0 && run.dbLines[last - 1].empty()) --last;
    std::string content;
    for (size_t i = 0; i < last; ++i) content += run.dbLines[i] + "\n";
    if (ReplaceFile(ExpandPath(dbFile), content + database.rest, false) != Replace::kDone) {
      if (!o.failed()) FileIoError(o, dbFile);
      // The file lacks items the printer holds: SyncItemID stays behind,
      // so that a receipt is refused rather than programming over them.
      DropCountedItems();
    }
  }
  if (done >= 1 && mode == SYNC_PROGRAM_BY_LINE && !db.clients) {
    if (ReadSyncItemId() == 1 && configuredItemDbId != -1 && done == deviceItemCount) {
      DropCountedItems();
      StoreSyncItemId(deviceItemDbId);
    }
  }
}

}  // namespace

int SyncDatabase(int code, const std::string& parameter) {
  const Database& db = (code & ~kSyncModeMask) == SYNC_CLIENTS ? kClients : kItems;
  const int mode = code & kSyncModeMask;
  ReadSyncItemId();

  const std::string section = DeviceSection();
  std::string dbFile;
  if (ConfigGet(section, db.fileKey, dbFile, kPathSize) <= 0) {
    SetErrorTextFormat("Config key \"%s\" is not defined.", db.fileKey);
    return EXIT_FILE_OR_SYNC;
  }
  const bool ownFile = (mode == SYNC_READ || mode == SYNC_PROGRAM) && !parameter.empty() &&
                       parameter[0] == '+';
  const std::string working = ownFile ? parameter.substr(1) : dbFile;
  int count = DatabaseCount(db.countKey);

  Outcome o;
  int active = 0;
  // A name that does not fit is refused, never cut into another one.
  if (ownFile && working.size() > kMaxFileName) {
    if (mode == SYNC_READ) FileIoError(o, working);
    else CannotOpen(o, working);
    SetErrorText(o.message);
    return o.status;
  }
  // A variable that is not set would name another file.
  for (const std::string& name : {working, dbFile}) {
    const std::string unset = UnsetVariableText(name);
    if (!unset.empty()) {
      SetErrorText(unset);
      return EXIT_CONFIG_OR_PORT;
    }
  }

  // The printer's item count says how many programmed records to find; they
  // may have gaps between them, so records are read until the last is found,
  // up to SyncItemCount (never fewer records than the printer holds).
  int found = -1;
  if (mode == SYNC_READ && !db.clients && deviceItemCount >= 0) {
    found = deviceItemCount;
    if (count < found) count = found;
    if (found == 0 && ReplaceFile(ExpandPath(working), std::string(), false) != Replace::kDone)
      FileIoError(o, working);
  }
  if (mode == SYNC_REFRESH_ONE) {
    if (parameter.empty() || parameter[0] != '#') {
      SetErrorText("Invalid sync_db parameter.");
      return EXIT_FILE_OR_SYNC;
    }
    const long n = RecordNumber(parameter.c_str() + 1);
    if (n < 1 || n > count) {
      SetErrorTextFormat("Item number %s out of range.", std::to_string(n));
      return EXIT_FILE_OR_SYNC;
    }
    ReadRecordsIntoFile(db, mode, working, count, n, -1, active, o);
  } else if (mode == SYNC_READ) {
    ReadRecordsIntoFile(db, mode, working, o.failed() ? 0 : count, 0, found, active, o);
  } else {
    ProgramRecordsFromFile(db, mode, working, dbFile, ownFile, count, active, o);
  }

  // End steps.
  if (mode != SYNC_REFRESH_ONE) {
    if (mode != SYNC_READ && !o.failed()) StepProgress(active, count);
    EndProgress(active);
  }
  int status = EXIT_OK;
  if (db.clients) {
    ClientListChanged();
  } else {
    ItemMirrorChanged();
    if (mode == SYNC_READ && !o.failed() && ReadSyncItemId() == 1 && configuredItemDbId != -1)
      status = StoreSyncItemId(deviceItemDbId);
  }
  int reported = EXIT_OK;
  if (!o.message.empty()) {
    SetErrorText(o.message);
    reported = o.status;
  } else if (o.deviceCode != 0) {
    reported = ReportDeviceError(o.deviceCode);
  }
  // Once, whatever ended the run: the items programmed are the printer's.
  if (!db.clients && (mode == SYNC_PROGRAM || mode == SYNC_PROGRAM_BY_LINE)) status = StoreCountedItems();
  return reported != EXIT_OK ? reported : status;
}
