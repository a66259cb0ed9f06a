// Raw status commands: unframed 0x1D commands outside the link's framing,
// written straight from m_txFrame and answered (if at all) without a frame.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "frame.h"
#include "lumo_fp.h"

namespace {

constexpr uint8_t kRefused = '-';
constexpr unsigned kMaxSelect = 4;
constexpr size_t kMaxRawText = 248;
// 0x1D 's' "%04u" ';' and the longest text: exactly one frame, no terminator.
constexpr size_t kTextHeaderSize = 7;
static_assert(kTextHeaderSize + kMaxRawText == kFrameSize, "raw text fills one frame");
// A query reply is taken once at least 4 bytes came and the line was then
// quiet for 20 ms, not before 100 ms; after kQueryTimeoutMs it is given up.
constexpr CSerialA::QuietEnd kQueryEnd = {4, 20, 100};
constexpr uint32_t kQueryTimeoutMs = 3000;
constexpr int kVerdictSize = 2;
constexpr uint32_t kVerdictWaitMs = 100;

// Writes the command prepared in m_txFrame; a short write is a failure.
FpResult WriteRaw(CLumoFP& fp, size_t length) {
  fp.m_txLength = static_cast<int>(length);
  return fp.m_serial.Write(fp.m_txFrame, fp.m_txLength) ? FP_OK : FP_ERR_TIMEOUT;
}

// Writes 0x1D and the formatted text after it.
FpResult WriteRawText(CLumoFP& fp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
FpResult WriteRawText(CLumoFP& fp, const char* fmt, ...) {
  char* body = reinterpret_cast<char*>(fp.m_txFrame + 1);
  const size_t room = kFrameSize - 1;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(body, room, fmt, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= room) return FP_ERR_INPUT;
  return WriteRaw(fp, 1 + static_cast<size_t>(n));
}

// Resolves \n, \r and \\ into out (kMaxRawText bytes, not terminated),
// stopping when it is full; returns the length.
size_t ResolveEscapes(const char* text, char* out) {
  size_t n = 0;
  for (const char* p = text; *p != '\0' && n < kMaxRawText; ++p) {
    if (p[0] == '\\' && (p[1] == 'n' || p[1] == 'r' || p[1] == '\\')) {
      out[n++] = p[1] == 'n' ? '\n' : (p[1] == 'r' ? '\r' : '\\');
      ++p;
    } else {
      out[n++] = *p;
    }
  }
  return n;
}

}  // namespace

FpResult CLumoFP::PrepareRawCommand(CSerialA& port, bool ping) {
  if (ping) {
    if (PingPresent(port, kPresentTries) != FP_OK) return FP_ERR_NOT_FOUND;
    if (PingReady(port, kReadyTries) != FP_OK) return FP_ERR_BUSY;
  }
  ResetFrame();
  // Older bytes, on the line or in the port's buffer, must not be taken for
  // the reply.
  port.FlushInput();
  m_txFrame[0] = kStatusStart;
  return FP_OK;
}

FpResult CLumoFP::RawQuery(char* text) {
  if (text == nullptr) return FP_ERR_INPUT;
  text[0] = '\0';
  FpResult r = PrepareRawCommand(m_serial, true);
  if (r != FP_OK) return r;
  m_txFrame[1] = '?';
  r = WriteRaw(*this, 2);
  if (r != FP_OK) return r;
  // The time-out may be taken whole.
  int got = 0;
  const bool ended = m_serial.ReadUntilQuiet(m_rxFrame, kFrameSize, kQueryEnd,
                                             LinkWindow::ClosingAfter(kQueryTimeoutMs), &got);
  m_rxLength = got;
  if (!ended) return FP_ERR_TIMEOUT;
  // The reply's first two bytes are not part of the text.
  const char* reply = reinterpret_cast<const char*>(m_rxFrame + 2);
  const size_t len = strnlen(reply, static_cast<size_t>(got - 2));
  memcpy(text, reply, len);
  text[len] = '\0';
  return FP_OK;
}

FpResult CLumoFP::RawSetNumber(unsigned flag, unsigned number) {
  if (flag > 1) return FP_ERR_INPUT;
  FpResult r = PrepareRawCommand(m_serial, flag == 0);
  if (r != FP_OK) return r;
  return WriteRawText(*this, "=%cF%04u", flag ? '1' : '0', number);
}

FpResult CLumoFP::RawSelect(unsigned number) {
  if (number > kMaxSelect) return FP_ERR_INPUT;
  FpResult r = PrepareRawCommand(m_serial, true);
  if (r != FP_OK) return r;
  return WriteRawText(*this, "S%u", number);
}

FpResult CLumoFP::RawSendText(const char* text) {
  if (text == nullptr) return FP_ERR_INPUT;
  FpResult r = PrepareRawCommand(m_serial, true);
  if (r != FP_OK) return r;
  char resolved[kMaxRawText];
  const size_t len = ResolveEscapes(text, resolved);
  char header[kTextHeaderSize + 1];
  snprintf(header, sizeof header, "%cs%04u;", kStatusStart, static_cast<unsigned>(len));
  memcpy(m_txFrame, header, kTextHeaderSize);
  memcpy(m_txFrame + kTextHeaderSize, resolved, len);
  r = WriteRaw(*this, kTextHeaderSize + len);
  if (r != FP_OK) return r;

  // The verdict may take all of kVerdictWaitMs.
  const int got =
      m_serial.ReadFullWithin(m_rxFrame, kVerdictSize, LinkWindow::ClosingAfter(kVerdictWaitMs));
  m_rxLength = got;
  if (got == kVerdictSize && m_rxFrame[0] == kStatusStart && m_rxFrame[1] == kRefused)
    return FP_ERR_ANSWER_CONTENT;
  return FP_OK;
}
