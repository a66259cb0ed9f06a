/*
 * Sets up the driver object and shows its last frames. The constructor sets default widths,
 * timings and an empty frame state, and OpenPort and ClosePort manage the serial port. The copy
 * and dump methods hand out the last request and answer, clamping their recorded lengths to
 * kFrameSize. HexDump writes bytes as lines of sixteen: an offset, the hex cells, padding, then
 * the characters. It writes through TextOut, which cuts the output at the buffer's end.
 */
#include "lumo_fp.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kHexDumpGroup = 16;

// Appends to a bounded text, cutting what does not fit.
struct TextOut {
  char* text;
  size_t size;
  size_t used;
  // Stops one byte short of size so the terminator always fits; with size 1 only the terminator is
  // written.
  void Put(const char* s) {
    while (*s && used + 1 < size) text[used++] = *s++;
    text[used] = '\0';
  }
  void PutChar(char c) {
    char s[2] = {c, '\0'};
    // A NUL would end the text early, so it is shown as a blank.
    if (c == '\0') s[0] = ' ';
    Put(s);
  }
};

char DumpChar(uint8_t b) {
  switch (b) {
    case 0x0A: case 0x0D: case 0x09: case 0x0C: case 0x08: case 0x07: case 0x0B: case 0x00:
      return ' ';
    default:
      return static_cast<char>(b);
  }
}

}  // namespace

void HexDump(const uint8_t* bytes, int count, char* text, size_t size) {
  if (!text || size == 0) return;
  TextOut out{text, size, 0};
  text[0] = '\0';
  if (!bytes || count <= 0) return;
  char cell[16];
  for (int line = 0; line < count; line += kHexDumpGroup) {
    int n = count - line < kHexDumpGroup ? count - line : kHexDumpGroup;
    // The offset counts bytes, so the second line starts "00000010".
    std::snprintf(cell, sizeof cell, "%08x   ", static_cast<unsigned>(line));
    out.Put(cell);
    for (int i = 0; i < n; ++i) {
      std::snprintf(cell, sizeof cell, "%02x ", bytes[line + i]);
      out.Put(cell);
    }
    out.Put("  ");
    // A short last line is padded with one three-blank cell per missing byte, so its characters
    // line up; 5 bytes get 11 cells.
    for (int i = n; i < kHexDumpGroup; ++i) out.Put("   ");
    for (int i = 0; i < n; ++i) out.PutChar(DumpChar(bytes[line + i]));
    out.Put("\r\n");
  }
}

CLumoFP::CLumoFP()
    : m_minPayment(0.01),
      m_lastStatus(0),
      m_busy(0),
      m_lineWidth(38),
      m_textWidth(34),
      m_retries(0),
      m_retriesLeft(0),
      m_retryDelay(1000),
      m_txLength(0),
      m_rxLength(0),
      m_protocolVariant(0),
      m_reportWait(0),
      m_lineBaud(0) {
  ResetFrame();
  m_retries = 3;
}

CLumoFP::~CLumoFP() { m_serial.Close(); }

FpResult CLumoFP::OpenPort(const char* device, int baudRate) {
  // A zero or negative rate is stored as 0, which means the speed was not given.
  m_lineBaud = baudRate > 0 ? static_cast<unsigned>(baudRate) : 0;
  return m_serial.Open(device) ? FP_OK : FP_ERR_BUSY;
}

FpResult CLumoFP::ClosePort() {
  if (m_serial.IsOpen()) m_serial.Close();
  return FP_OK;
}

FpResult CLumoFP::SetProtocolVariant(unsigned variant) {
  if (variant > 1) return FP_ERR_INPUT;
  m_protocolVariant = static_cast<int>(variant);
  return FP_OK;
}

int CLumoFP::CopyLastRequest(uint8_t* buf) const {
  if (!buf || m_txLength < 0 || m_txLength > kFrameSize) return 0;
  std::memcpy(buf, m_txFrame, static_cast<size_t>(m_txLength));
  return m_txLength;
}

int CLumoFP::CopyLastAnswer(uint8_t* buf) const {
  if (!buf || m_rxLength < 0 || m_rxLength > kFrameSize) return 0;
  std::memcpy(buf, m_rxFrame, static_cast<size_t>(m_rxLength));
  return m_rxLength;
}

void CLumoFP::DumpLastRequest(char* text, size_t size) const {
  // A length outside 0..kFrameSize is clamped, so the dump never reads past the buffer.
  int n = m_txLength < 0 ? 0 : (m_txLength > kFrameSize ? kFrameSize : m_txLength);
  HexDump(m_txFrame, n, text, size);
}

void CLumoFP::DumpLastAnswer(char* text, size_t size) const {
  int n = m_rxLength < 0 ? 0 : (m_rxLength > kFrameSize ? kFrameSize : m_rxLength);
  HexDump(m_rxFrame, n, text, size);
}
