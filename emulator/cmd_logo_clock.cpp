// Logo slots, named data and the printer clock. The logo arrives unframed
// (the link layer reads it); 'F' and the clock are plain commands.
#include <ctime>

#include "printer_cmd.h"

namespace fpemu {
namespace cmd {
namespace {

constexpr size_t kNameWidth = 6;
constexpr size_t kMaxNamedData = 101;
constexpr size_t kBmpHeaders = 26;         // file header and the smallest bitmap header
constexpr uint32_t kMaxLogoSize = 1u << 20;  // the printer's logo memory
constexpr size_t kClockText = 17;          // dd-mm-yy hh:mm:ss

uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// Local time now counted as if it were UTC, so the offset to the printer's
// clock does not move when the computer's daylight saving changes.
int64_t LocalNow() {
  time_t t = time(nullptr);
  tm lt;
  localtime_r(&t, &lt);
  return static_cast<int64_t>(timegm(&lt));
}

// Two digits at pos, or -1.
int Two(const std::string& s, size_t pos) {
  if (s[pos] < '0' || s[pos] > '9' || s[pos + 1] < '0' || s[pos + 1] > '9') return -1;
  return (s[pos] - '0') * 10 + (s[pos + 1] - '0');
}

Answer NamedData(PrinterState& s, uint8_t, const std::string& data) {
  if (data.size() < kNameWidth || data.size() > kNameWidth + kMaxNamedData) return s.Refuse(kSyntax);
  s.namedData[RTrim(data.substr(0, kNameWidth))] = data.substr(kNameWidth);
  return Ok();
}

Answer SetClock(PrinterState& s, uint8_t, const std::string& data) {
  if (s.doc.type != DocType::None) return s.Refuse(kIllegal);
  if (data.size() != kClockText || data[2] != '-' || data[5] != '-' || data[8] != ' ' || data[11] != ':' ||
      data[14] != ':')
    return s.Refuse(kSyntax);
  tm t = {};
  t.tm_mday = Two(data, 0);
  t.tm_mon = Two(data, 3) - 1;
  t.tm_year = 100 + Two(data, 6);
  t.tm_hour = Two(data, 9);
  t.tm_min = Two(data, 12);
  t.tm_sec = Two(data, 15);
  const tm asked = t;
  const time_t at = timegm(&t);
  // A field out of range comes back changed (31-02 becomes 03-03).
  if (asked.tm_year < 100 || asked.tm_mon < 0 || asked.tm_hour < 0 || asked.tm_min < 0 || asked.tm_sec < 0 ||
      t.tm_mday != asked.tm_mday || t.tm_mon != asked.tm_mon || t.tm_year != asked.tm_year ||
      t.tm_hour != asked.tm_hour || t.tm_min != asked.tm_min || t.tm_sec != asked.tm_sec)
    return s.Refuse(kSyntax);
  s.clockOffsetS = static_cast<int64_t>(at) - LocalNow();
  return Ok();
}

Answer ReadClock(PrinterState& s, uint8_t, const std::string&) {
  const time_t now = static_cast<time_t>(LocalNow() + s.clockOffsetS);
  tm t;
  gmtime_r(&now, &t);
  return Data(Fmt("%02d-%02d-%02d %02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100, t.tm_hour, t.tm_min));
}

const CommandRow kRows[] = {
    {'F', NamedData},
    {'H', SetClock},
    {'h', ReadClock},
};

}  // namespace

bool LogoStart(const std::string& first6, uint32_t* size) {
  if (first6.size() < 6 || first6[0] != 'B' || first6[1] != 'M') return false;
  *size = Le32(first6, 2);
  return *size >= kBmpHeaders && *size <= kMaxLogoSize;
}

// A BMP of its own size whose pixels start after its headers.
bool StoreLogo(PrinterState& s, int slot, const std::string& bmp) {
  uint32_t size = 0;
  if (!LogoStart(bmp, &size) || size != bmp.size()) return false;
  const uint32_t pixels = Le32(bmp, 10);
  if (pixels < kBmpHeaders || pixels >= bmp.size()) return false;
  s.logos[slot] = bmp;
  return true;
}

CommandRows LogoClockCommands() { return RowsOf(kRows); }

}  // namespace cmd
}  // namespace fpemu
