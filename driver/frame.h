// The printer's frames as they stand on the line, and the reader that takes
// them off the port.
//
//   STX LEN SEQ CMD data...  CS1 CS2 LF    a request, a data answer, a stream line
//   0   1   2   3   4        t-3 t-2 t-1
//   ACK  a  S1  S2  CS1 CS2 LF             a short answer (t = 7)
//
// LEN is the frame's length t plus kLenOverFrame (the data length plus
// 0x23). The checksum is the XOR of bytes 1 to t-4, as two characters '0'
// to '?': the high four bits, then the low four. 0x1D starts an unsolicited
// status packet and every raw command; no frame starts with it.
#pragma once

#include <cstdint>

#include "serial.h"

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kStatusStart = 0x1D;
constexpr int kLenOverFrame = 0x1C;
constexpr int kFrameOverhead = 7;  // STX LEN SEQ CMD CS1 CS2 LF
constexpr int kFrameDataStart = 4;
constexpr int kFrameTrailer = 3;  // CS1 CS2 LF after the data
constexpr int kShortAnswerSize = 7;
// A stream of lines ends at its end line: '@' as the command byte or the
// first data byte of a line.
constexpr uint8_t kStreamEndMarker = '@';
constexpr int kStreamEndFirst = 3;
constexpr int kStreamEndLast = 4;

// XOR of count bytes as two characters '0'..'?' (high nibble, low nibble).
void FrameChecksum(const uint8_t* bytes, uint8_t count, uint8_t* cs1, uint8_t* cs2);
// The checksum characters of t bytes (a frame or a short answer, t >= 6)
// fit bytes 1 to t-4.
bool FrameChecksumFits(const uint8_t* frame, int t);
// The count bytes of a line so far make it a stream's end line.
bool IsStreamEndLine(const uint8_t* line, int count);
// A frame of n data bytes (data may be null: zeros) into out, which has
// room for n + kFrameOverhead bytes; returns its length.
int BuildFrame(uint8_t* out, uint8_t seq, uint8_t cmd, const void* data, int n);

// Naps on; a benchmark turns them off to measure a plain wait beside them.
extern bool g_frameNaps;

// What the LEN bytes of a printer have shown in this run: a LEN bounds a
// nap once one proved exact, only an untrusted nap until then, and none
// once one proved wrong.
enum class LenTrust : uint8_t { kUnproven, kExact, kWrong };

// Where a read of frames can end, which bounds what a nap may sleep over.
enum class FrameEnd : uint8_t {
  kAnswer,   // at the line feed of its frame
  kLines,    // at the end marker of a stream: index 3 or 4 of a line
  kAnyByte,  // at any byte (a raw stream): never napped over
};

// Takes frames off the port one byte at a time, as they come: an answer,
// or the lines of a stream up to whatever ends it. It follows the frame it
// is in (STX to LF) for its LEN, and notes when pieces came and how large
// they were; nothing of it outlives one read.
//
// A wait for the next byte blocks on the port, so a byte is taken the
// moment it is in. Where the pieces seen come close together, or LEN has
// proved exact, a wait is a nap instead, which takes several pieces in one
// wake-up. A nap ends before the piece that could end the read is due at
// the pace seen (the last piece of an answer, the piece with the place of
// a stream's end marker), and that piece is waited for on the port; only
// where pieces come less than kNapUntrustedUs apart may a nap take a
// stream's, at most three quarters of a piece late. The port's speed plays
// no part (many ports do not deliver at the speed they say). A LEN that has
// not proved exact lets a nap last kNapUntrustedUs at most, and one proved
// wrong bounds none, so an overstated LEN makes only the answer that shows
// it late.
class FrameReader {
 public:
  // A nap not bounded by a LEN relied on lasts at most this, and only
  // pieces closer together than it are napped over.
  static constexpr uint64_t kNapUntrustedUs = 2000;
  // No nap is longer: a line that stops is noticed this soon.
  static constexpr uint64_t kNapLongestUs = 250000;
  // A piece this many times the pace after the last is after a pause.
  static constexpr uint64_t kPauseOverPace = 4;

  FrameReader(CSerialA& port, LenTrust& trust, FrameEnd end = FrameEnd::kAnswer)
      : port_(port), trust_(trust), end_(end) {}
  // The next byte, within window; false once the window closed with none.
  bool Next(uint8_t* b, const LinkWindow& window);

 private:
  // Sleeps when a nap would take several pieces; true when it slept.
  bool Nap(const LinkWindow& window);
  // Bytes from here up to and including the first that could end the read;
  // 0 when not known.
  int Horizon() const;
  // When the n-th byte after the first piece is in, at the pace.
  uint64_t InAt(uint64_t n) const;
  // How long a piece takes to come, at the pace.
  uint64_t PieceUs() const;
  void Arrived(int count, bool napped);
  void Follow(uint8_t b);

  CSerialA& port_;
  LenTrust& trust_;
  const FrameEnd end_;
  int inFrame_ = 0;     // bytes of the current frame taken; 0 outside one
  bool ended_ = false;  // the last byte was a frame's line feed
  int frameSize_ = 0;   // by its LEN; 0 while not known
  // The pace: whether a first piece came, and its time; of the pieces
  // waited for on the port after it (whose time is when they came) the last
  // one's time and the bytes up to it (0: none yet); the bytes that came
  // after the first piece in all (napped ones too); and the size of a piece.
  bool paced_ = false;
  uint64_t firstUs_ = 0;
  uint64_t lastWaitedUs_ = 0;
  uint64_t bytesWaited_ = 0;
  uint64_t received_ = 0;
  int piece_ = 0;
  int lastPiece_ = 0;
};
