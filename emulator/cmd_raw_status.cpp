// The unframed commands that follow a 0x1D byte on the line:
//   ?            reply 0x1D '?' and "selected;flag;number;length of the text"
//   S<0..4>      select
//   =<0|1>F<n>   a flag and a number of four to ten digits
//   s<nnnn>;<t>  a text of nnnn bytes (at most 248): reply 0x1D '+' once
//                they came, 0x1D '-' when the line pauses before or the
//                length is wrong
// Nothing else is answered: an incomplete or malformed command is dropped.
#include <cstdlib>

#include "printer_cmd.h"

namespace fpemu {
namespace cmd {
namespace {

constexpr size_t kMaxRawCommand = 254;  // after the 0x1D: 255 bytes in all
constexpr size_t kMaxRawText = 248;
constexpr size_t kMaxNumberDigits = 10;
constexpr size_t kNumberStart = 3;  // "=1F" then the digits
constexpr size_t kTextStart = 6;    // "s0012;" then the text

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string Reply(char verdict) { return std::string("\x1D") + verdict; }

// "s" four digits ";": the text's length, at most kMaxRawText.
bool TextHeader(const std::string& b, size_t* length) {
  if (b.size() < kTextStart || b[kTextStart - 1] != ';' || !AllDigits(b.substr(1, 4))) return false;
  *length = std::strtoul(b.substr(1, 4).c_str(), nullptr, 10);
  return *length <= kMaxRawText;
}

}  // namespace

RawProgress RawCommandProgress(const std::string& b) {
  if (b.empty()) return RawProgress::More;
  switch (b[0]) {
    case '?': return RawProgress::Complete;
    case 'S': return b.size() < 2 ? RawProgress::More : RawProgress::Complete;
    case '=': {
      if (b.size() <= kNumberStart) return RawProgress::More;
      if (b.back() < '0' || b.back() > '9') return RawProgress::CompleteBeforeLast;
      return b.size() < kMaxRawCommand ? RawProgress::More : RawProgress::Complete;
    }
    case 's': {  // ends with its text, at once when its header is wrong, or at a pause
      if (b.size() < kTextStart) return RawProgress::More;
      size_t length = 0;
      if (!TextHeader(b, &length) || b.size() == kTextStart + length) return RawProgress::Complete;
      return b.size() < kMaxRawCommand ? RawProgress::More : RawProgress::Complete;
    }
    default: return RawProgress::NotRaw;
  }
}

std::string RawCommand(PrinterState& s, const std::string& b) {
  if (b.empty()) return std::string();
  switch (b[0]) {
    case '?':
      return Reply('?') + Fmt("%u;%c;%04u;%04u", s.rawSelected, s.rawFlag, static_cast<unsigned>(s.rawNumber),
                              static_cast<unsigned>(s.rawText.size()));
    case 'S':
      if (b.size() == 2 && b[1] >= '0' && b[1] <= '4') s.rawSelected = static_cast<unsigned>(b[1] - '0');
      return std::string();
    case '=': {
      std::string digits = b.size() > kNumberStart ? b.substr(kNumberStart) : std::string();
      if (b.size() < kNumberStart || (b[1] != '0' && b[1] != '1') || b[2] != 'F') return std::string();
      if (digits.size() < 4 || digits.size() > kMaxNumberDigits || !AllDigits(digits)) return std::string();
      unsigned long long n = std::strtoull(digits.c_str(), nullptr, 10);
      if (n > 0xFFFFFFFFull) return std::string();
      s.rawFlag = b[1];
      s.rawNumber = static_cast<uint32_t>(n);
      return std::string();
    }
    case 's': {
      size_t length = 0;
      if (!TextHeader(b, &length) || b.size() != kTextStart + length) return Reply('-');
      s.rawText = b.substr(kTextStart);
      return Reply('+');
    }
    default: return std::string();
  }
}

}  // namespace cmd
}  // namespace fpemu
