// The printer's link layer: pings, framing, answers, resends and time-outs.
// Every wait for a byte blocks on the port for the rest of its window (a
// hung-up port ends it at once), so an answer is taken as soon as its last
// byte arrives and a silent line costs no CPU. Three pauses sleep, as no byte
// ends them: the pause before a resend (the printer's time to get over what
// made it refuse), the steps of the wait for the busy lock (held by a caller
// that has not read its answer) and the pause between the ping rounds after
// a report (the printer is printing it).
#include <cstdint>
#include <cstring>

#include "clock.h"
#include "frame.h"
#include "lumo_fp.h"

uint8_t g_sequence = 0;
const uint8_t g_pingPrefix = 0x03;
const unsigned g_pingWindowMs = 200;
const unsigned g_answerTimeoutMs = 3000;

namespace {

constexpr uint8_t kNak = 0x15;
constexpr uint8_t kCannotDo = 0x0E;
constexpr uint8_t kIncompatible = 0x03;
constexpr uint8_t kPingPresent = 0x04;
constexpr uint8_t kPingReady = 0x05;
constexpr uint8_t kReplyPaperOut = 0x07;
constexpr uint8_t kReplyReady = 0x08;
constexpr uint8_t kReplyWait = 0x09;
constexpr uint8_t kNoPingCommand = 'X';

constexpr unsigned kBusyStepMs = 100;
// The busy lock never clears while we wait for it (one thread), so give up
// after seven steps; they sleep, as no byte can end them.
constexpr int kBusyLockPolls = 7;
// A printer that keeps answering 0x09 restarts the tries of a ping only
// within this time from the ping's start; then the ping fails.
constexpr uint32_t kPingWaitRepliesMs = 30000;
constexpr unsigned kReportWaitPauseMs = 200;

// An answer may take all of its time (lateMs more for the first one).
LinkWindow AnswerWindow(uint32_t lateMs = 0) {
  return LinkWindow::ClosingAfter(
      lateMs > UINT32_MAX - g_answerTimeoutMs ? UINT32_MAX : g_answerTimeoutMs + lateMs);
}

// The first byte of an answer or of a refusal.
bool IsAnswerStart(uint8_t b) {
  return b == kStx || b == kAck || b == kNak || b == kCannotDo || b == kIncompatible;
}


}  // namespace

bool CLumoFP::WaitBusyLock() {
  for (int i = 0; m_busy && i < kBusyLockPolls; ++i) SleepMs(kBusyStepMs);
  return !m_busy;
}

void CLumoFP::StoreStatusPacket(CSerialA& port, const LinkWindow& window, bool answerDue) {
  port.m_statusBuf[0] = kStatusStart;
  port.m_statusLen = 1;
  // A packet at the very end of a window is still whole: its bytes get at
  // least a ping window after the 0x1D.
  const LinkWindow wait = window.Left() >= g_pingWindowMs ? window
                                                          : LinkWindow::ClosingAt(g_pingWindowMs);
  // Whatever their values and however they arrive: a byte's value cannot
  // tell a status byte from a reply, and one that comes alone may be either.
  uint8_t b = 0;
  while (port.m_statusLen < CSerialA::kStatusPacketSize && port.PeekWithin(&b, 1, wait) == 1) {
    // A packet that lost bytes is cut where the answer starts.
    if (answerDue && AnswerComesNext(port, wait)) return;
    port.m_statusLen += port.ReadWithin(port.m_statusBuf + port.m_statusLen, 1, wait);
  }
}

bool CLumoFP::AnswerComesNext(CSerialA& port, const LinkWindow& window) const {
  uint8_t next[kFrameSize];
  if (port.PeekWithin(next, 1, window) != 1) return false;
  // The rest of a short answer has its own time, as when no packet came.
  if (next[0] == kAck)
    return port.PeekWithin(next, kShortAnswerSize, AnswerWindow()) == kShortAnswerSize &&
           next[kShortAnswerSize - 1] == kLf && FrameChecksumFits(next, kShortAnswerSize);
  if (next[0] != kStx) return false;
  // A data answer ends at its first line feed.
  const int t = port.PeekWithin(next, kFrameSize, window, kLf);
  return t >= kFrameOverhead && next[t - 1] == kLf && next[2] == g_sequence &&
         FrameChecksumFits(next, t);
}

FpResult CLumoFP::Ping(CSerialA& port, uint8_t pingByte, FpResult failResult, int tries) {
  const uint8_t ping[2] = {g_pingPrefix, pingByte};
  // 0x09 restarts the tries only while this window is open.
  const LinkWindow waitReplies = LinkWindow::ClosingAt(kPingWaitRepliesMs);
  int used = 0;
  while (used < tries) {
    port.Write(ping, 2);
    const LinkWindow window = LinkWindow::ClosingAt(g_pingWindowMs);
    bool restart = false;
    uint8_t b = 0;
    while (port.ReadWithin(&b, 1, window) > 0) {
      if (b == pingByte) return FP_OK;
      if (b == kReplyPaperOut) {
        port.m_seen07 = 1;
        return failResult;
      }
      if (b == kReplyReady) {
        port.m_seen08 = 1;
        return failResult;
      }
      if (b == kIncompatible) return FP_ERR_INCOMPATIBLE;
      if (b == kReplyWait) {
        if (tries <= 1 || waitReplies.Closed()) return failResult;
        restart = true;
        break;
      }
      // A ping's reply is one byte nothing can check: within a packet it is
      // a status byte, and the next try asks again.
      if (b == kStatusStart) StoreStatusPacket(port, window, false);
      if (window.Closed()) break;
    }
    // After 0x09 this try counts as the first one of a new count.
    used = restart ? 1 : used + 1;
  }
  return failResult;
}

FpResult CLumoFP::PingPresent(CSerialA& port, int tries) {
  return Ping(port, kPingPresent, FP_ERR_NOT_FOUND, tries);
}

FpResult CLumoFP::PingReady(CSerialA& port, int tries) {
  port.m_seen07 = 0;
  port.m_seen08 = 0;
  return Ping(port, kPingReady, FP_ERR_BUSY, tries);
}

FpResult CLumoFP::IsPresent() { return PingPresent(m_serial, 2); }

bool CLumoFP::IsReady() { return PingReady(m_serial, kReadyTries) == FP_OK; }

void CLumoFP::ResetFrame() {
  m_txLength = 0;
  m_rxLength = 0;
  std::memset(m_txFrame, 0, sizeof m_txFrame);
  std::memset(m_rxFrame, 0, sizeof m_rxFrame);
  m_retriesLeft = m_retries;
}

FpResult CLumoFP::WriteFrame(CSerialA& port, uint8_t cmd, bool wait, const void* data,
                             size_t len) {
  // Refused before anything goes on the line: LEN would not fit its byte.
  if (len > kMaxRequestData) {
    ResetFrame();
    return FP_ERR_INPUT;
  }
  if (cmd != kNoPingCommand) {
    if (PingPresent(port, kPresentTries) != FP_OK) return FP_ERR_NOT_FOUND;
    if (PingReady(port, kReadyTries) != FP_OK) return FP_ERR_BUSY;
  }
  ResetFrame();
  g_sequence = static_cast<uint8_t>((g_sequence + 1) % 223 + 0x20);
  m_txLength = BuildFrame(m_txFrame, g_sequence, cmd, data, static_cast<int>(len));
  // A frame the system did not take shows as a time-out of its answer.
  port.Write(m_txFrame, m_txLength);
  if (!wait) return FP_OK;
  return ReadAnswerFrom(port, nullptr, nullptr);
}

FpResult CLumoFP::SendCommandOn(CSerialA& port, uint8_t cmd, bool wait, const void* data,
                                size_t len) {
  if (!WaitBusyLock()) return FP_ERR_BUSY;
  BusyHold hold(*this);
  const FpResult r = WriteFrame(port, cmd, wait, data, len);
  if (r == FP_OK && !wait) hold.Keep();
  return r;
}

FpResult CLumoFP::SendCommand(uint8_t cmd, bool wait, const void* data, size_t len) {
  return SendCommandOn(m_serial, cmd, wait, data, len);
}

bool CLumoFP::HuntAnswerStart(CSerialA& port, const LinkWindow& window) {
  // Every byte of the hunt lands in the frame's first byte.
  m_rxFrame[0] = 0;
  m_rxLength = 0;
  while (port.ReadWithin(m_rxFrame, 1, window) > 0) {
    m_rxLength = 1;
    if (IsAnswerStart(m_rxFrame[0])) return true;
    if (m_rxFrame[0] == kStatusStart) {
      StoreStatusPacket(port, window, true);
      // What the packet's look ahead took in is read, even once the window
      // has closed: the answer may be among it.
      if (port.Pending() > 0) continue;
    }
    // Junk and packets do not stretch the answer's time.
    if (window.Closed()) break;
  }
  return false;
}

bool CLumoFP::Resend(CSerialA& port) {
  if (m_retriesLeft == 0) return false;
  // A pause, not a wait: nothing on the line ends it.
  SleepMs(static_cast<unsigned>(m_retryDelay));
  --m_retriesLeft;
  port.Write(m_txFrame, m_txLength);
  return true;
}

FpResult CLumoFP::ReadDataFrame(CSerialA& port, const LinkWindow& window) {
  // One byte at a time: what follows the line feed is not this answer's and
  // stays buffered for the next read.
  while (m_rxFrame[m_rxLength - 1] != kLf) {
    if (m_rxLength == kFrameSize) return FP_ERR_ANSWER_CONTENT;
    if (port.ReadWithin(m_rxFrame + m_rxLength, 1, window) == 0) return FP_ERR_TIMEOUT;
    ++m_rxLength;
  }
  return FP_OK;
}

FpResult CLumoFP::CheckDataAnswer(uint8_t* data, uint8_t* len) const {
  const int t = m_rxLength;
  // STX LEN SEQ CMD CS1 CS2 LF at the least.
  if (t < kFrameOverhead) return FP_ERR_ANSWER_CONTENT;
  if (!FrameChecksumFits(m_rxFrame, t)) return FP_ERR_CHECKSUM;
  if (m_rxFrame[2] != g_sequence) return FP_ERR_BLOCK_NUMBER;
  const int dataLen = t - kFrameOverhead;
  if (data && dataLen > 0)
    std::memcpy(data, m_rxFrame + kFrameDataStart, static_cast<size_t>(dataLen));
  if (len) *len = static_cast<uint8_t>(dataLen);
  return FP_OK;
}

FpResult CLumoFP::ReceiveAnswer(CSerialA& port, uint8_t* data, uint8_t* len, uint32_t lateMs) {
  m_lastStatus = 0;
  for (;;) {
    // Each transmission gets the whole answer time.
    const LinkWindow window = AnswerWindow(lateMs);
    lateMs = 0;
    if (!HuntAnswerStart(port, window)) return FP_ERR_TIMEOUT;
    const uint8_t first = m_rxFrame[0];
    if (first == kAck) return ReadShortAnswer(port, 1);
    if (first == kIncompatible) return FP_ERR_INCOMPATIBLE;
    if (first == kStx) {
      const FpResult r = ReadDataFrame(port, window);
      return r == FP_OK ? CheckDataAnswer(data, len) : r;
    }
    if (!Resend(port)) return first == kNak ? FP_ERR_NAK : FP_ERR_CANNOT_COMPLETE;
  }
}

FpResult CLumoFP::ReadShortAnswer(CSerialA& port, int have) {
  const int got = have < 0 ? 0 : (have > kShortAnswerSize ? kShortAnswerSize : have);
  m_rxLength = got + port.ReadFullWithin(m_rxFrame + got, kShortAnswerSize - got, AnswerWindow());
  if (m_rxLength < kShortAnswerSize) return FP_ERR_TIMEOUT;
  if (m_rxFrame[0] != kAck || m_rxFrame[6] != kLf) return FP_ERR_SHORT_ANSWER;
  if (!FrameChecksumFits(m_rxFrame, kShortAnswerSize)) return FP_ERR_CHECKSUM;
  const uint8_t s1 = m_rxFrame[2];
  const uint8_t s2 = m_rxFrame[3];
  const unsigned high = s1 > 0x40 ? static_cast<unsigned>(s1 - 0x37) : s1;
  m_lastStatus = static_cast<uint8_t>(((high << 4) & 0xFF) | (s2 & 0x0F));
  return m_lastStatus;
}

FpResult CLumoFP::ReadAnswerFrom(CSerialA& port, uint8_t* data, uint8_t* len, uint32_t lateMs) {
  // Whatever the answer brings, reading it gives the link back.
  BusyHold hold(*this);
  return ReceiveAnswer(port, data, len, lateMs);
}

FpResult CLumoFP::ReadAnswer(uint8_t* data, uint8_t* len) {
  return ReadAnswerFrom(m_serial, data, len);
}

FpResult CLumoFP::WaitReady(unsigned timeoutMs) {
  const LinkWindow window = LinkWindow::ClosingAt(timeoutMs);
  if (!WaitBusyLock()) return FP_ERR_BUSY_TOO_LONG;
  BusyHold hold(*this);
  for (;;) {
    FpResult r = PingReady(m_serial, 1);
    if (r == FP_OK) break;
    if (r != FP_ERR_BUSY) return r;
    if (m_serial.m_seen07) return FP_STATE_PAPER_OUT << 4;
    if (m_serial.m_seen08) break;
    // A hung-up port would make every cycle end at once.
    if (window.Closed() || m_serial.HungUp())
      return PingPresent(m_serial, kPresentTries) == FP_ERR_NOT_FOUND ? FP_ERR_NOT_FOUND
                                                                      : FP_ERR_BUSY_TOO_LONG;
  }
  return FP_OK;
}

FpResult CLumoFP::WaitAfterReport(CSerialA& port, int timeoutMs) {
  // -1 waits as long as the printer stays present; any other limit may be
  // taken in full (below 0: none is left).
  const bool bounded = timeoutMs != -1;
  const LinkWindow window = timeoutMs < 0
                                ? LinkWindow::ClosingAt(0)
                                : LinkWindow::ClosingAfter(static_cast<uint32_t>(timeoutMs));
  for (;;) {
    if (PingPresent(port, kPresentTries) != FP_OK) return FP_ERR_NOT_FOUND;
    if (PingReady(port, kReadyTries) == FP_OK) return FP_OK;
    // The printer is still printing: a pause before it is asked again.
    SleepMs(kReportWaitPauseMs);
    if (bounded && window.Closed()) return FP_ERR_BUSY_TOO_LONG;
  }
}

FpResult CLumoFP::ReadStatusPacket(uint8_t* status4) {
  CSerialA& port = m_serial;
  if (port.m_statusLen != CSerialA::kStatusPacketSize || port.m_statusBuf[0] != kStatusStart) {
    // None kept: one from the port, holding the link while it comes.
    if (!WaitBusyLock()) return FP_ERR_TIMEOUT;
    BusyHold hold(*this);
    uint8_t first = 0;
    unsigned n = 0;
    if (!port.Read(&first, 1, &n)) return FP_ERR_TIMEOUT;
    if (first != kStatusStart) return FP_ERR_NO_STATUS_PACKET;
    StoreStatusPacket(port, AnswerWindow(), false);
    if (port.m_statusLen < CSerialA::kStatusPacketSize) return FP_ERR_TIMEOUT;
  }
  if (status4) std::memcpy(status4, port.m_statusBuf + 1, 4);
  port.m_statusLen = 0;
  return FP_OK;
}
