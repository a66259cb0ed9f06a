// A fiscal printer on a pseudo-terminal, seen from the printer's side.
// Tests and the fpemu program run it; it shares no code with driver/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fpemu {

// One chunk of bytes on the line, as the printer saw it.
struct Exchange {
  uint32_t ms;                 // milliseconds since Start()
  bool fromHost;               // true: host -> printer
  std::vector<uint8_t> bytes;
};

// What can go wrong, chosen per test. A fault matches the nth framed request
// (counting from 1) whose command byte is `command` (0: any command) and
// applies `count` times in a row from there.
enum class FaultKind {
  Status,          // answer with status byte `status`; the command is NOT executed
  Nak,             // answer NAK (0x15)
  CannotDo,        // answer 0x0E
  Incompatible,    // answer 0x03
  Silence,         // answer nothing
  BadChecksum,     // answer with wrong checksum characters
  WrongSeq,        // answer with a different SEQ
  NoLineFeed,      // short answer whose seventh byte is not 0x0A / data answer without LF
  TooShort,        // data answer whose LF comes before its seventh byte
  Delay,           // answer after `delayMs`
  StatusPacket,    // send an unsolicited 0x1D packet before the answer
  PaperOutAfter,   // execute the command, then answer 0x07 to ready pings until ClearPaperOut()
};

struct Fault {
  FaultKind kind;
  uint8_t command = 0;
  int nth = 1;
  int count = 1;
  uint8_t status = 0;
  int delayMs = 0;
};

// One document as it came out on paper. Only closed documents are in the
// journal of printed documents; an open one is in CurrentDocument().
struct PrintedDocument {
  std::string kind;                // "fiscal", "refund", "invoice", "document", "nonfiscal", "report"
  int number = 0;                  // receipt / document number
  std::vector<std::string> lines;  // printed lines, in order (sales, payments, texts, totals)
  bool closed = false;
  bool cancelled = false;
};

struct Options {
  std::string linkPath;   // stable symlink to the pty slave; empty: a unique path under /tmp
  int baud = 0;           // pace writes at this rate (10 bits a byte); 0: no pacing
};

class Emulator {
 public:
  explicit Emulator(Options options = Options());
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  bool Start();                    // open the pty, raw mode, publish the link, serve in a thread
  void Stop();
  const std::string& Path() const; // the path to use as Port

  // Faults and conditions.
  void AddFault(const Fault& fault);
  void ClearFaults();
  void SetPaperOut(bool out);      // 0x07 to the ready ping while set
  void ClearPaperOut() { SetPaperOut(false); }
  void SetPresent(bool present);   // false: no reply to anything

  // What happened.
  std::vector<Exchange> Exchanges() const;
  std::vector<std::vector<uint8_t>> Requests() const;  // each complete frame received, in order
  std::vector<PrintedDocument> Journal() const;        // closed (or cancelled) documents
  PrintedDocument CurrentDocument() const;             // the open document (kind empty when none)
  void ResetRecord();                                  // forget exchanges and requests

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fpemu
