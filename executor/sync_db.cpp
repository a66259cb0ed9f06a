// The synchronisation engine: one record at a time between the printer and
// the database files, with progress, the stop file and SyncItemID in step.
#include "sync_db.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client_db.h"
#include "config.h"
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
#include "texts.h"

namespace {

constexpr size_t kMaxFileName = 510;        // the name after "+"
constexpr long kMaxRefreshFile = kMaxDatabaseFile;  // a refresh holds the whole file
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

std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Whole, whatever the numbers' widths, and with any NUL byte kept.
std::string Formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(&text[0], text.size(), format, again);
    text.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return text;
}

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

// The lines of a file, and the bytes after the lines read.
struct FileLines {
  std::vector<std::string> lines;  // without their LF
  std::vector<bool> lineFeed;      // the line ended with an LF
  std::vector<bool> carriageReturn;  // and had a CR before it
  std::string rest;
};

enum class FileRead { kRead, kMissing, kFailed };

// At most maxLines whole lines, then the rest as it stands.
FileRead ReadFileLines(const std::string& path, long maxLines, FileLines& out) {
  FILE* file = OpenDatabaseFile(ExpandPath(path));
  if (!file) return errno == ENOENT ? FileRead::kMissing : FileRead::kFailed;
  std::string line;
  bool lf = false, cr = false;
  for (long n = 0; n < maxLines && ReadWholeLine(file, line, &lf, &cr); ++n) {
    out.lines.push_back(line);
    out.lineFeed.push_back(lf);
    out.carriageReturn.push_back(cr);
  }
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) out.rest.append(chunk, got);
  const bool failed = ferror(file) != 0;
  fclose(file);
  return failed ? FileRead::kFailed : FileRead::kRead;
}

// The whole file for a refresh: false when it exists but cannot be read, or
// is too large to hold.
bool ReadRefreshFile(const std::string& path, std::string& content) {
  FILE* file = OpenDatabaseFile(ExpandPath(path));
  if (!file) return errno == ENOENT;
  struct stat st;
  bool ok = fstat(fileno(file), &st) == 0 && st.st_size < kMaxRefreshFile;
  char chunk[65536];
  size_t got;
  while (ok && (got = fread(chunk, 1, sizeof chunk, file)) > 0) {
    content.append(chunk, got);
    ok = static_cast<long>(content.size()) < kMaxRefreshFile;
  }
  if (ferror(file)) ok = false;
  fclose(file);
  return ok;
}

std::string ClientLine(unsigned record, const ClientRecord& c, bool wide) {
  return Formatted(wide ? "%05u\t%s\t%s\t%s\t%s\t%s\n" : "%04u\t%s\t%s\t%s\t%s\t%s\n", record,
                   FieldText(c.identifier).c_str(), FieldText(c.name).c_str(),
                   FieldText(c.headOffice).c_str(), FieldText(c.address).c_str(),
                   FieldText(c.city).c_str());
}

std::string ItemLine(unsigned record, const ItemRecord& item) {
  unsigned char vat = static_cast<unsigned char>(item.vatGroup);
  if (vat > 0x80) vat &= 0x7F;
  if (vat == '\t' || vat == '\r' || vat == '\n') vat = ' ';
  std::string code = item.itemCode;
  size_t end = code.find_last_not_of(' ');
  code.resize(end == std::string::npos ? (code.empty() ? 0 : 1) : end + 1);
  // A code the printer did not give is kept from the file.
  if (code.empty() && item.price != 0 && record <= kItemMirrorSlots) {
    if (const ItemSlot* mirror = ItemMirror()) code = mirror[record - 1].itemCode;
  }
  return Formatted("%05d\t%s\t%.2lf\t%c\t%d\t%s\t%.3lf\t%d\t%.3lf\t%.2lf\t%.3lf\t%.2lf\t%s\n",
                   static_cast<int>(record), FieldText(item.name).c_str(), item.price, vat,
                   static_cast<int>(item.department), FieldText(item.unitCode).c_str(),
                   item.quantity2, item.flagDigit & 0x0F, item.quantity1, item.amount1,
                   item.quantity3, item.amount2, FieldText(code).c_str());
}

// Progress after record or line number (the bar shows `shown` when it is
// given): false when the stop file was found after the previous one.
bool ProgressStep(int& active, int number, Outcome& o, int shown = -1) {
  if (active <= 0) {
    Fail(o, EXIT_FILE_OR_SYNC, Formatted("User break at line %d", number));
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

// Where line n (from 1) starts and ends in content; a missing line starts
// at the end, after `pad` line feeds still to add.
void FindLine(const std::string& content, long n, size_t& start, size_t& end, long& pad) {
  start = 0;
  long found = 1;
  while (found < n) {
    size_t lf = content.find('\n', start);
    if (lf == std::string::npos) break;
    start = lf + 1;
    ++found;
  }
  pad = n - found;
  if (pad > 0) start = content.size();
  end = content.find('\n', start);
  if (end == std::string::npos) end = content.size();
}

// Modes 0 and 1. found: -1, or the number of programmed records to find
// among records 1..count, the read ending at the last of them.
void ReadRun(const Database& db, int mode, const std::string& working, int count, long refresh,
             int found, int& active, Outcome& o) {
  const int items = found >= 0 ? found : count;
  if (mode == SYNC_READ) active = BeginProgress(ReadTitle(db, items), 0, items);
  if (count <= 0 || found == 0) return;

  std::string old;
  if (mode == SYNC_REFRESH_ONE && !ReadRefreshFile(working, old)) {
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

// The first field of a line read as a decimal record number; 0 when none.
long RecordNumber(const char* field) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(field, &end, 10);
  return errno == ERANGE ? 0 : v;
}

bool IsFreeRecord(const Database& db, const std::string& line) {
  if (line.empty()) return true;
  std::vector<char> copy(line.begin(), line.end());
  copy.push_back('\0');
  char* fields[kMaxLineFields] = {};
  const int n = SplitFields(copy.data(), fields, kMaxLineFields);
  if (n < 3) return true;
  if (!db.clients) return FieldNumber(fields[2]) == 0;
  std::string name = fields[2];
  size_t end = name.find_last_not_of(" \t");
  return end == std::string::npos;
}

std::string Cut(const char* text, size_t length) { return std::string(text, strnlen(text, length)); }

// State of a programming run.
struct ProgramRun {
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
      if (static_cast<size_t>(r) > dbLines.size() || IsFreeRecord(*db, dbLines[static_cast<size_t>(r - 1)])) {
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
    Fail(o, EXIT_FILE_OR_SYNC, Formatted(message, static_cast<int>(record)));
    return false;
  }
  return true;
}

// One customer line; false ends the run.
bool ProgramClientLine(ProgramRun& run, char** f, int n, int line, Outcome& o) {
  if (n != 6) {
    Fail(o, EXIT_FILE_OR_SYNC, Formatted("Invalid number of fields at line %d", line));
    return false;
  }
  const long record = run.Record(f[0], line);
  if (record == 0) {
    Fail(o, EXIT_FILE_OR_SYNC, Formatted("Client database is full. Cannot add client line %d", line));
    return false;
  }
  const std::string id = Cut(f[1], kClientIdCut);
  std::string text[4];
  for (int i = 0; i < 4; ++i) text[i] = Cut(f[2 + i], kClientTextCut);
  if (run.mode == SYNC_PROGRAM_BY_LINE && (id.empty() || id[0] == ' ')) return true;
  const FpResult r = ProgramClientChecked(static_cast<unsigned>(record), id.c_str(), text[0].c_str(),
                                          text[1].c_str(), text[2].c_str(), text[3].c_str());
  if (!Programmed(r, "Error programming client %d", record, o)) return false;
  std::string rebuilt = Formatted(run.count > kWideClientCount ? "%05u" : "%04u",
                                  static_cast<unsigned>(record));
  rebuilt += "\t" + id;
  for (const std::string& t : text) rebuilt += "\t" + t;
  run.Keep(record, line, rebuilt);
  return true;
}

// One item line; false ends the run.
bool ProgramItemLine(ProgramRun& run, char** f, int n, int line, Outcome& o) {
  if (n != 13 && (n != 7 || IsCountryBA())) {
    Fail(o, EXIT_FILE_OR_SYNC, Formatted("Invalid number of fields at line %d", line));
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
    Fail(o, EXIT_FILE_OR_SYNC, Formatted("PLU database is full. Cannot add item line %d", line));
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
  std::string rebuilt = Formatted("%05u", number);
  for (int i = 1; i < n; ++i) rebuilt += std::string("\t") + f[i];
  run.Keep(record, line, rebuilt);
  return true;
}

// The lines of a file with some of them replaced; each keeps its ending.
std::string Rebuilt(const FileLines& file, const std::vector<std::string>& replaced) {
  std::string out;
  for (size_t i = 0; i < file.lines.size(); ++i) {
    const bool kept = i >= replaced.size() || replaced[i].empty();
    out += kept ? file.lines[i] : replaced[i];
    if (kept && file.carriageReturn[i]) out += '\r';
    if (file.lineFeed[i]) out += '\n';
  }
  return out + file.rest;
}

// Modes 2 and 3; SyncItemID counts the items programmed, for the caller to store.
void ProgramRunLines(const Database& db, int mode, const std::string& working,
                     const std::string& dbFile, bool ownFile, int count, int& active, Outcome& o) {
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
  ProgramRun run{&db, mode, count, {}, {}, {}};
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
    ReadRun(db, mode, working, count, n, -1, active, o);
  } else if (mode == SYNC_READ) {
    ReadRun(db, mode, working, o.failed() ? 0 : count, 0, found, active, o);
  } else {
    ProgramRunLines(db, mode, working, dbFile, ownFile, count, active, o);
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

namespace {

// A text as the printer gives it back: cut to its field, without the blanks
// it pads with.
std::string AsKept(const char* text, size_t width, const char* blanks) {
  std::string s(text ? text : "", text ? strnlen(text, width) : 0);
  const size_t end = s.find_last_not_of(blanks);
  s.resize(end == std::string::npos ? 0 : end + 1);
  const size_t start = s.find_first_not_of(blanks);
  return start == std::string::npos ? std::string() : s.substr(start);
}

long long Cents(double value) { return llround(value * 100); }

}  // namespace

bool ItemRecordHolds(unsigned record, const char* name, uint8_t vatGroup, double price, unsigned department) {
  ItemRecord item;
  if (g_fiscalPrinter.ReadItem(record, &item) != FP_OK) return false;
  const char vat = static_cast<char>(vatGroup <= 9 ? '0' + vatGroup : vatGroup);
  return AsKept(item.name, kItemNameLength, " \r\n\t") == AsKept(name, kItemNameLength, " \r\n\t") &&
         item.vatGroup == vat && Cents(item.price) == Cents(price) && item.department == department;
}

FpResult ProgramItemChecked(unsigned record, const char* name, uint8_t vatGroup, double price,
                            unsigned department, const char* unitCode, uint8_t flagDigit) {
  const FpResult r =
      g_fiscalPrinter.ProgramItem(record, name, vatGroup, price, department, unitCode, flagDigit);
  if (!MayHaveExecuted(r)) return r;
  return ItemRecordHolds(record, name, vatGroup, price, department) ? FP_OK : r;
}

FpResult ProgramClientChecked(unsigned record, const char* identifier, const char* name,
                              const char* headOffice, const char* address, const char* city) {
  const FpResult r =
      g_fiscalPrinter.ProgramClient(record, identifier, name, headOffice, address, city);
  if (!MayHaveExecuted(r)) return r;
  ClientRecord c;
  if (g_fiscalPrinter.ReadClient(record, &c) != FP_OK) return r;
  const bool holds = AsKept(c.identifier, kClientIdWidth, " ") == AsKept(identifier, kClientIdWidth, " ") &&
                     AsKept(c.name, kClientTextWidth, " ") == AsKept(name, kClientTextWidth, " ") &&
                     AsKept(c.headOffice, kClientTextWidth, " ") == AsKept(headOffice, kClientTextWidth, " ") &&
                     AsKept(c.address, kClientTextWidth, " ") == AsKept(address, kClientTextWidth, " ") &&
                     AsKept(c.city, kClientTextWidth, " ") == AsKept(city, kClientTextWidth, " ");
  return holds ? FP_OK : r;
}
