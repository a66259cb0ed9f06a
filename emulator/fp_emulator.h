// A fiscal printer on a pseudo-terminal, seen from the printer's side.
// Tests and the fpemu program run it; it shares no code with driver/.
#pragma once

#include <cstdint>
#include <functional>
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
// (counting from 1, from the moment the fault was added) whose command byte is
// `command` (0: any command) and applies `count` times in a row from there.
// Frames refused for their checksum are not counted.
enum class FaultKind {
  Status,          // answer with status byte `status`; the command is NOT executed
  Nak,             // answer NAK (0x15)
  CannotDo,        // answer 0x0E
  Incompatible,    // answer 0x03
  Silence,         // answer nothing (the command is not executed)
  BadChecksum,     // answer with wrong checksum characters
  WrongSeq,        // answer with a different SEQ (always as a data answer)
  NoLineFeed,      // short answer whose seventh byte is not 0x0A / data answer without LF
  TooShort,        // data answer whose LF comes before its seventh byte
  Delay,           // answer after `delayMs`
  StatusPacket,    // send an unsolicited 0x1D packet before the answer (cut to `packetBytes`,
                   // the answer `delayMs` after it; at 0 in the same write)
  PaperOutAfter,   // execute the command, then answer 0x07 to ready pings until ClearPaperOut()
                   // (or, with readyPings > 0, for that many ready pings)
  // Added for link tests:
  PingReply,       // reply byte `status` to pings; `command` is the ping byte (0x04, 0x05; 0: any)
  BusyAfter,       // execute the command, then leave ready pings unanswered for `delayMs`
                   // (or, with readyPings > 0, for that many ready pings)
  // Answers that hide what the printer did:
  ExecutedStatus,  // execute the command, then answer status byte `status` instead of its answer
                   // (0x10: paper ran out while it was done)
  LostAnswer,      // execute the command, then answer nothing
  // Faults of the line stream after '|' with a journal request and 'u'; they
  // hit the stream's line `line` (from 1; the end line is the last):
  StreamStall,     // the stream stops halfway through the line, for `delayMs` (0: for good)
  StreamBadLen,    // the line's LEN is one too many (its checksum fits the bytes sent)
  StreamBadChecksum,  // the line's checksum characters are wrong
  StreamAtInText,  // the line's text carries an '@' after its first character
};

struct Fault {
  FaultKind kind;
  uint8_t command = 0;
  int nth = 1;
  int count = 1;
  uint8_t status = 0;
  int delayMs = 0;
  int readyPings = 0;  // PaperOutAfter / BusyAfter: ends after this many ready pings (0: see kind)
  int line = 1;        // stream faults: the line they hit
  int packetBytes = 5;  // StatusPacket: the packet's first this many bytes (1: a lone 0x1D)
  std::vector<uint8_t> packetStatus{};  // StatusPacket: its four status bytes (empty: the printer's)
};

// A command is a byte from 0x20 to 0x7F. The control bytes below are the
// line's: a data answer carries its command's byte and ends at the first
// line feed, and STX, the ping prefix 0x03, the ping bytes and replies 0x04
// to 0x09, ACK, 0x0E, NAK and 0x1D each mean something on it. No command of
// the printer's is from 0x80 on.
constexpr uint8_t kFirstCommandByte = 0x20;
constexpr uint8_t kLastCommandByte = 0x7F;

// The framed command bytes the printer has a handler for, in ascending
// order; a frame with any other byte is answered "Invalid".
std::string CommandBytes();

// A byte a new command must not use, and why when no handler answers it.
struct TakenByte {
  uint8_t byte;
  const char* note;  // "" for a byte of CommandBytes
};
// Every taken byte in ascending order, as `fpemu --commands` lists them:
// CommandBytes; the commands the printer takes that this emulator does not
// answer; 'L' and 'M', which start a logo upload after STX, '9' and '7',
// read before any frame, so a command on either would be taken for a logo
// whenever its frame's LEN is '9' and its SEQ '7'; and 0x1D, which starts
// the unframed raw commands. A command byte not among them is free.
std::vector<TakenByte> TakenCommandBytes();
// Why no handler may be on byte, as the check of the command table says
// when it stops the emulator: what takes the byte, or that it is no command
// byte; "" when a handler may be there.
std::string CommandRowRefusal(uint8_t byte);

// Parses a fault spec as fpemu takes it, e.g. "status=0x11,cmd=0x31,nth=2",
// "nak,count=3", "paperout,cmd=0x35". Returns false with a message on error.
bool ParseFaultSpec(const std::string& spec, Fault* fault, std::string* error);
// The syntax, for --help.
const char* FaultSpecHelp();

// One document as it came out on paper. Only closed documents are in the
// journal of printed documents; an open one is in CurrentDocument().
struct PrintedDocument {
  std::string kind;                // "fiscal", "refund", "invoice", "document", "nonfiscal", "report",
                                   // "cash" (a cash movement outside a receipt), "duplicate"
  int number = 0;                  // receipt / document number (reports: the Z number, 0 for X)
  std::vector<std::string> lines;  // printed lines, in order (sales, payments, texts, totals)
  bool closed = false;
  bool cancelled = false;
  std::string title;               // reports: e.g. "DAILY Z REPORT"; duplicates: kind of the original
  std::string date;                // "ddmmyy" it was printed on
};

struct Options {
  std::string linkPath;   // stable symlink to the pty slave; empty: a unique path under /tmp
  int baud = 0;           // pace writes at this rate (10 bits a byte); 0: no pacing
  // The printer's output reaches the host in pieces of at most pieceBytes,
  // one each pieceMs on a grid running from Start(), as USB frames do: a byte
  // waits for the next tick. With baud, a tick hands over only what the line
  // has carried by then; without, up to pieceBytes. Both must be > 0 for
  // pieces; otherwise a paced line hands over 16-byte UART FIFOs and an
  // unpaced one each answer at once.
  int pieceBytes = 0;
  int pieceMs = 0;
  // Without pieces: a paced line hands over fifoBytes (1..64) at a time as
  // it carries them (1 or 2: a UART without a FIFO, a byte-paced bridge);
  // unpaced, the output goes in pieces of fifoBytes back to back. 0: 16
  // paced, the whole at once unpaced.
  int fifoBytes = 0;
  // Each reply the host waits for (answers, ping replies; not stream lines)
  // starts with pieces the printer leaves apart, then the rest goes as the
  // line gives it. leadMs: its first byte alone, its next two leadMs later.
  // spacedMs (when no leadMs): three 2-byte pieces spacedMs apart.
  int leadMs = 0;
  int spacedMs = 0;
  // All the output (stream lines too) in pieces of 1 to 17 bytes, each
  // 0..randomGapMs after the one before (uniformly), from a generator seeded
  // with randomSeed at Start(): a run repeats. With baud a piece waits for
  // the line to carry it. It takes the place of every other shape but baud.
  int randomGapMs = 0;
  uint32_t randomSeed = 1;
  int ptyBaud = 0;        // the speed the pty says (or the next faster one); 0: baud's
  // Every data answer's LEN says this many bytes more than its data has (at
  // most 0xFF); its checksum fits the bytes sent. Not stream lines, not short answers.
  int lenOver = 0;
  int lastReceipt = 0;      // number of the last receipt printed before Start()
  std::string journalPath;  // when set, each closed document is appended to this file as text
  std::string serviceCode = "Q907MW";  // the item database erase ('K') asks for it
  int streamEndAt = 3;      // index of the '@' in a stream's end line: 3 (its command byte)
                            // or 4 (its text)
};

// Day counters of the printer.
struct Totals {
  int lastReceipt = 0;        // last fiscal receipt (sale, invoice, fiscal document) number
  int lastRefund = 0;         // last refund number
  int zReports = 0;           // Z reports made (fiscal memory blocks)
  int dailyReceipts = 0;      // closed sale documents since the last Z report
  int dailyRefunds = 0;       // closed refunds since the last Z report
  double dailySales = 0;      // since the last Z report
  double dailyRefundTotal = 0;
  double cashIn = 0;          // since the last Z report
  double cashOut = 0;
};

// How long the printer took to answer: from the moment a request's last byte
// had arrived (its line time passed, when paced) to the moment the first byte
// of the answer went on the line (unpaced: was put out). The wait for a
// piece's tick is the link's, not the printer's: it is not in it. Wake-up
// latency is not taken off.
struct ReplyTimes {
  uint64_t answers = 0;
  int64_t totalNs = 0;
  int64_t maxNs = 0;
};

// When the printer's reply to the host (an answer with any packet or stream
// lines sent with it) ended and when the host next sent something, in
// steady_clock nanoseconds since its epoch. lastByteOut: just before the
// write() that handed its last byte to the pty. nextRequestIn: once the
// emulator read the first byte that came after it (on a paced line, before
// that byte's line time); 0 while nothing came. A host that sends without
// waiting for the whole reply makes it the earlier. bytes: the reply's
// length (a ping reply is 1, a short answer 7).
struct AnswerTiming {
  int64_t lastByteOut = 0;
  int64_t nextRequestIn = 0;
  size_t bytes = 0;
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
  // Runs action once, in the printer's thread, when the nth framed request
  // of command (counted from now, as a fault counts) has been taken, and
  // done when no fault stops it, before its answer goes out: what action
  // changes happens while the host waits for that answer. action must not
  // call the emulator.
  void AtRequest(uint8_t command, int nth, std::function<void()> action);
  void ClearFaults();              // also the AtRequest actions not yet run
  void SetPaperOut(bool out);      // 0x07 to the ready ping while set
  void ClearPaperOut() { SetPaperOut(false); }
  void SetPresent(bool present);   // false: no reply to anything

  // Printer data.
  void AddItem(int number, const std::string& name, double price, char vatGroup = '1');
  void SetPaymentName(int type, const std::string& name);   // types 0..4
  void SetItemDatabaseId(uint16_t id);
  uint16_t ItemDatabaseId() const;  // one up for each item programmed with a VAT group
  int ItemCount() const;            // programmed item records
  // Programming item `number` ('K') is refused with command result 3 while set.
  void RefuseItem(int number, bool refused = true);
  // Sets bit 0x10 of status byte 1 (a day not yet reported) even without sales.
  void SetReportUncommitted(bool on);
  void SetParameterFlagCount(int count);  // flags of the parameter record, 4..9 (6 at start)
  std::string RawText() const;            // the last text the 0x1D 's' command took
  // A document printed before; an empty date is today's. It is in the
  // electronic journal that '|' and 'u' stream.
  void AddPrintedDocument(const PrintedDocument& document);

  // What happened.
  std::vector<Exchange> Exchanges() const;
  std::vector<std::vector<uint8_t>> Requests() const;  // each complete frame received, in order
  std::vector<PrintedDocument> Journal() const;        // closed (or cancelled) documents
  PrintedDocument CurrentDocument() const;             // the open document (kind empty when none)
  int CountDocuments(const std::string& kind) const;   // closed, not cancelled, of this kind
  Totals GetTotals() const;
  std::string DisplayLine(int line) const;             // customer display, line 1 or 2
  std::string Logo(int slot) const;                    // the BMP kept in a slot (-1: the logo)
  std::string NamedData(const std::string& name) const;  // by name without trailing blanks
  void ResetRecord();            // forget exchanges, requests, reply and answer times
  ReplyTimes GetReplyTimes() const;                    // since Start() or ResetRecord()
  std::vector<AnswerTiming> AnswerTimings() const;     // in order, since then (bounded)

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fpemu
