// Checksums, the layout of short, data and stream answers, and the journal file.
#include "wire.h"

#include <fstream>

namespace fpemu {

// XOR of the bytes. Callers send its two nibbles as 0x30 | nibble, so 0xA5 goes out as ':' and
// '5'.
uint8_t Checksum(const uint8_t* p, size_t n) {
  uint8_t c = 0;
  for (size_t i = 0; i < n; ++i) c ^= p[i];
  return c;
}

// The high nibble of the status is a hex digit ('0'..'9', 'A'..'F'), but the low nibble is 0x30 |
// nibble: status 0x2B gives '2' and ';'. The checksum covers 'A' and these two bytes.
std::vector<uint8_t> ShortAnswer(uint8_t status) {
  std::vector<uint8_t> a(7);
  a[0] = kAck;
  a[1] = 'A';
  uint8_t hi = status >> 4;
  a[2] = static_cast<uint8_t>(hi < 10 ? '0' + hi : 'A' + hi - 10);
  a[3] = static_cast<uint8_t>(0x30 | (status & 0x0F));
  uint8_t cs = Checksum(&a[1], 3);
  a[4] = static_cast<uint8_t>(0x30 | (cs >> 4));
  a[5] = static_cast<uint8_t>(0x30 | (cs & 0x0F));
  a[6] = kLf;
  return a;
}

// Data over 220 bytes would push LEN (size + 0x23) past one byte, so LEN is capped at 0xFF there.
// The checksum covers LEN, SEQ, CMD and the data.
std::vector<uint8_t> DataAnswer(uint8_t seq, uint8_t cmd, std::string data) {
  if (data.size() > kMaxAnswerData) data.resize(kMaxAnswerData);
  for (char& c : data)
    if (c == '\n') c = ' ';  // the first LF ends an answer
  std::vector<uint8_t> a;
  a.reserve(data.size() + 7);
  a.push_back(kStx);
  size_t len = data.size() + 0x23;
  a.push_back(static_cast<uint8_t>(len > 0xFF ? 0xFF : len));
  a.push_back(seq);
  a.push_back(cmd);
  a.insert(a.end(), data.begin(), data.end());
  uint8_t cs = Checksum(&a[1], a.size() - 1);
  a.push_back(static_cast<uint8_t>(0x30 | (cs >> 4)));
  a.push_back(static_cast<uint8_t>(0x30 | (cs & 0x0F)));
  a.push_back(kLf);
  return a;
}

bool IsStreamFault(FaultKind k) {
  return k == FaultKind::StreamStall || k == FaultKind::StreamBadLen ||
         k == FaultKind::StreamBadChecksum || k == FaultKind::StreamAtInText;
}

std::vector<uint8_t> StreamLine(uint8_t seq, uint8_t cmd, std::string text, bool badLen) {
  // kMaxStreamText is 220, so the longest text gives a LEN of exactly 0xFF.
  if (text.size() > kMaxStreamText) text.resize(kMaxStreamText);
  std::vector<uint8_t> line = DataAnswer(seq, cmd, text);
  if (badLen) SetLen(line, static_cast<uint8_t>(line[1] + 1));
  return line;
}

void SetLen(std::vector<uint8_t>& frame, uint8_t len) {
  frame[1] = len;
  // The checksum is taken over LEN through the data (size - 4 bytes). The receiver sees a
  // consistent frame whose only fault is its length.
  uint8_t cs = Checksum(&frame[1], frame.size() - 4);
  frame[frame.size() - 3] = static_cast<uint8_t>(0x30 | (cs >> 4));
  frame[frame.size() - 2] = static_cast<uint8_t>(0x30 | (cs & 0x0F));
}

bool ReplacesAnswer(FaultKind k) {
  return k == FaultKind::Status || k == FaultKind::Nak || k == FaultKind::CannotDo ||
         k == FaultKind::Incompatible || k == FaultKind::Silence;
}

void AppendJournalFile(const std::string& path, const PrintedDocument& d) {
  // The file is opened anew for each document. If it cannot be opened, the document is dropped
  // without an error.
  std::ofstream out(path, std::ios::app | std::ios::binary);
  if (!out) return;
  out << "=== " << d.kind << ' ' << d.number;
  if (!d.title.empty()) out << ' ' << d.title;
  if (d.cancelled) out << " CANCELLED";
  out << " ===\n";
  for (const auto& l : d.lines) out << l << '\n';
  out << "=== end ===\n";
}

}  // namespace fpemu
