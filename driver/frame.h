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

// XOR of count bytes as two characters '0'..'?' (high nibble, low nibble).
void FrameChecksum(const uint8_t* bytes, uint8_t count, uint8_t* cs1, uint8_t* cs2);
// The checksum characters of t bytes (a frame or a short answer, t >= 6)
// fit bytes 1 to t-4.
bool FrameChecksumFits(const uint8_t* frame, int t);
// A frame of n data bytes (data may be null: zeros) into out, which has
// room for n + kFrameOverhead bytes; returns its length.
int BuildFrame(uint8_t* out, uint8_t seq, uint8_t cmd, const void* data, int n);

// What the LEN bytes of a printer have shown in this run: until one proved
// exact, and after one proved wrong, a LEN is not relied on for a nap.
enum class LenTrust : uint8_t { kUnproven, kExact, kWrong };

// Takes frames off the port one byte at a time, as they come: an answer,
// or the lines of a stream up to whatever ends it. It follows the frame it
// is in (STX to LF) for its LEN, and notes when bytes came and in what
// pieces; nothing of it outlives the frames of one read.
//
// A wait for the next byte blocks on the port, so a byte is taken the
// moment it is in. Where the pieces seen so far come close together a wait
// is a nap instead, which takes several pieces in one wake-up; it ends
// before the last piece of the frame is due at the pace seen, and that
// piece is waited for on the port. The port's speed plays no part (many
// ports do not deliver at the speed they say), and a LEN that has not
// proved exact in this run lets a nap last kNapUntrustedUs at most, so an
// overstated LEN makes an answer no more than that late.
class FrameReader {
 public:
  // A nap on a LEN not relied on is at most this long, and only pieces
  // closer together than it are napped over.
  static constexpr uint64_t kNapUntrustedUs = 2000;
  // No nap is longer: a line that stops is noticed this soon.
  static constexpr uint64_t kNapLongestUs = 250000;

  FrameReader(CSerialA& port, LenTrust& trust) : port_(port), trust_(trust) {}
  // The next byte, within window; false once the window closed with none.
  bool Next(uint8_t* b, const LinkWindow& window);
  // Bytes of the frame the last byte belongs to, that byte included; 0 when
  // it was no frame's.
  int InFrame() const { return inFrame_; }

 private:
  // Sleeps when a nap would take several pieces; true when it slept.
  bool Nap(const LinkWindow& window);
  void Arrived(int count, bool napped);
  void Follow(uint8_t b);

  CSerialA& port_;
  LenTrust& trust_;
  int inFrame_ = 0;
  bool ended_ = false;  // the last byte was the frame's line feed
  int frameSize_ = 0;   // by its LEN; 0 while not known
  // Pieces of the current frame that came: how many, the first and the
  // last one's time, the bytes after the first piece; and the largest piece
  // a wait took.
  int arrivals_ = 0;
  uint64_t firstUs_ = 0;
  uint64_t lastUs_ = 0;
  uint64_t afterFirst_ = 0;
  int piece_ = 0;
};
