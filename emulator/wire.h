// The printer's side of the link: control bytes, timing limits and the
// layout of the answers it sends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fp_emulator.h"

namespace fpemu {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kPingPrefix = 0x03;
constexpr uint8_t kRawPrefix = 0x1D;             // an unframed command follows
constexpr int kRawPauseMs = 20;                  // a pause ends an unframed command
constexpr uint8_t kCannotDo = 0x0E;
constexpr size_t kMinFrame = 7;                  // STX LEN SEQ CMD CS1 CS2 LF
constexpr size_t kMaxAnswerData = 248;           // what the host can take in one answer
constexpr size_t kMaxStreamText = 0xFF - 0x23;   // a stream line's LEN must fit its byte
constexpr uint8_t kEndMark = '@';
constexpr int kPartialFrameMs = 1000;            // a frame left half-sent is dropped
constexpr int kRefusedLogoQuietMs = 100;         // the rest of a refused logo ends at a pause
constexpr size_t kReadChunk = 512;
constexpr size_t kMaxRecord = 200000;            // exchanges / requests kept (oldest half dropped)
constexpr int kWriteStallMs = 2000;              // give up a write the host does not drain
// A paced answer reaches the host as a UART with a 16-byte receive FIFO hands
// it over: a piece each time the FIFO is full, the rest once its last byte
// is in.
constexpr size_t kUartFifoBytes = 16;
constexpr unsigned long kPacingSlackNs = 1000;  // timer slack of the serving thread

uint8_t Checksum(const uint8_t* p, size_t n);
std::vector<uint8_t> ShortAnswer(uint8_t status);
std::vector<uint8_t> DataAnswer(uint8_t seq, uint8_t cmd, std::string data);
// One line of a stream, laid out as a data answer: STX LEN SEQ CMD text CS1 CS2 LF.
std::vector<uint8_t> StreamLine(uint8_t seq, uint8_t cmd, std::string text, bool badLen);
// Gives a data answer or stream line (STX LEN ... CS1 CS2 LF) another LEN,
// with the checksum that fits it.
void SetLen(std::vector<uint8_t>& frame, uint8_t len);
bool IsStreamFault(FaultKind k);
bool ReplacesAnswer(FaultKind k);
// Appends a printed document to the journal file at path.
void AppendJournalFile(const std::string& path, const PrintedDocument& d);

}  // namespace fpemu
