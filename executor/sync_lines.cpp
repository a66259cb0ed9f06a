// The item and customer lines of the database files: as a read writes
// them, as a programming takes them, and the files read line by line.
#include "sync_lines.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "item_db.h"
#include "paths.h"
#include "texts.h"

namespace sync_lines {

namespace {

// A refresh holds the whole file in memory, so a file of this size or more is refused rather than
// cut.
constexpr long kMaxRefreshFile = kMaxDatabaseFile;  // a refresh holds the whole file

}  // namespace

// Lines come from ReadWholeLine with their LF and CR flags recorded per line, so that Rebuilt can
// give each line back its own ending. Only an open failing with ENOENT gives kMissing; a read
// error in either phase shows up in ferror at the end and gives kFailed.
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
  // The bytes after the first maxLines lines are kept raw in rest, so that Rebuilt writes them
  // back unchanged.
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) out.rest.append(chunk, got);
  const bool failed = ferror(file) != 0;
  fclose(file);
  return failed ? FileRead::kFailed : FileRead::kRead;
}

// When the file cannot be opened, the result is what seen.Open reports through readable; content
// is untouched then.
bool ReadRefreshFile(const std::string& path, SeenDatabaseFile& seen, std::string& content) {
  bool readable = false;
  FILE* file = seen.Open(ExpandPath(path), &readable);
  // Made anew, it would hold only the record refreshed.
  if (!file) return readable;
  struct stat st;
  // The size is checked before reading and again after each chunk, so memory stays bounded even if
  // the file grows while it is read.
  bool ok = fstat(fileno(file), &st) == 0 && st.st_size < kMaxRefreshFile;
  char chunk[65536];
  size_t got;
  while (ok && (got = fread(chunk, 1, sizeof chunk, file)) > 0) {
    content.append(chunk, got);
    ok = static_cast<long>(content.size()) < kMaxRefreshFile;
  }
  // On false, content may already hold part of the file.
  if (ferror(file)) ok = false;
  fclose(file);
  return ok;
}
// The record number is zero-padded to four or five digits: record 7 gives "0007", or "00007" when
// wide. Every text passes through FieldText, so a TAB or line break inside a field cannot split
// the line.
std::string ClientLine(unsigned record, const ClientRecord& c, bool wide) {
  return StringPrintf(wide ? "%05u\t%s\t%s\t%s\t%s\t%s\n" : "%04u\t%s\t%s\t%s\t%s\t%s\n", record,
                      FieldText(c.identifier).c_str(), FieldText(c.name).c_str(),
                      FieldText(c.headOffice).c_str(), FieldText(c.address).c_str(),
                      FieldText(c.city).c_str());
}

std::string ItemLine(unsigned record, const ItemRecord& item) {
  // %c bypasses FieldText, so the VAT byte is filtered here. A byte above 0x80 loses its high bit
  // (0xC1 becomes 0x41, 'A'), and TAB, CR or LF becomes a blank.
  unsigned char vat = static_cast<unsigned char>(item.vatGroup);
  if (vat > 0x80) vat &= 0x7F;
  if (vat == '\t' || vat == '\r' || vat == '\n') vat = ' ';
  // Trailing blanks are trimmed, but an all-blank code keeps one blank ("   " becomes " "). Only a
  // code that was empty from the start can therefore take the mirror's code below.
  std::string code = item.itemCode;
  size_t end = code.find_last_not_of(' ');
  code.resize(end == std::string::npos ? (code.empty() ? 0 : 1) : end + 1);
  // A code the printer did not give is kept from the file.
  if (code.empty() && item.price != 0 && record <= kItemMirrorSlots) {
    if (const ItemSlot* mirror = ItemMirror()) code = mirror[record - 1].itemCode;
  }
  // Thirteen TAB-separated fields end with one LF. Only the low four bits of flagDigit are
  // written.
  return StringPrintf("%05d\t%s\t%.2lf\t%c\t%d\t%s\t%.3lf\t%d\t%.3lf\t%.2lf\t%.3lf\t%.2lf\t%s\n",
                      static_cast<int>(record), FieldText(item.name).c_str(), item.price, vat,
                      static_cast<int>(item.department), FieldText(item.unitCode).c_str(),
                      item.quantity2, item.flagDigit & 0x0F, item.quantity1, item.amount1,
                      item.quantity3, item.amount2, FieldText(code).c_str());
}
// found counts the line that start points at. When content has fewer than n lines, pad is how many
// LFs are still missing. For example, with "a\nb" and n = 4 the loop stops at found = 2, giving
// pad = 2 and start = end = 3. With "a\n" and n = 3 it gives pad = 1 and start = end = 2.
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
// errno is cleared first because strtol sets it only on overflow. Text that is not a number gives
// 0, trailing text is ignored ("12abc" gives 12), and a sign is accepted ("-3" gives -3).
long RecordNumber(const char* field) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(field, &end, 10);
  return errno == ERANGE ? 0 : v;
}

// The fields are split in a NUL-terminated copy, so line itself is left as it is. Field 2 is the
// price in an item line and the name in a customer line. A line with fewer than three fields also
// counts as free.
bool IsFreeRecord(bool clients, const std::string& line) {
  if (line.empty()) return true;
  std::vector<char> copy(line.begin(), line.end());
  copy.push_back('\0');
  char* fields[kMaxLineFields] = {};
  const int n = SplitFields(copy.data(), fields, kMaxLineFields);
  if (n < 3) return true;
  if (!clients) return FieldNumber(fields[2]) == 0;
  std::string name = fields[2];
  size_t end = name.find_last_not_of(" \t");
  return end == std::string::npos;
}

// strnlen stops at length, so a fixed-size field with no NUL in it is still read safely.
std::string Cut(const char* text, size_t length) { return std::string(text, strnlen(text, length)); }
// A line is kept when replaced has no entry for it or its entry is empty. A kept line gets back
// its CR, while a replacement is written without one, and both keep the LF the line had. An empty
// string therefore cannot blank a line.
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
}  // namespace sync_lines
