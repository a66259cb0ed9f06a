// The printer's frames as they stand on the line.
//
//   STX LEN SEQ CMD data...  CS1 CS2 LF    a request, a data answer, a stream line
//   0   1   2   3   4        t-3 t-2 t-1
//   ACK  a  S1  S2  CS1 CS2 LF             a short answer (t = 7)
//
// LEN is the frame's length t plus kLenOverFrame (the data length plus
// 0x23). The checksum is the XOR of bytes 1 to t-4, as two characters '0'
// to '?': the high four bits, then the low four. 0x1D starts an unsolicited
// status packet and every raw command; no frame starts with it.
//
// A status packet is 0x1D and four status bytes. The four bytes after the
// 0x1D are its status bytes whatever their values and however they arrive,
// waited for within the exchange's window and at least a ping window (200
// ms) after the 0x1D: no byte's value and no read's boundary decides. Only the awaited answer, told by its own framing, ends a
// packet early: a short answer whose line feed and checksum hold, or a data
// answer with the request's SEQ and a fitting checksum; the packet is cut
// where it starts (a short answer's rest gets the answer time from its
// ACK, as without a packet). Left, for a packet that lost bytes: it takes what comes
// next as status bytes until it has four, so a ping reply behind it (one
// byte nothing can check) costs that ping try, and a refusal (NAK, 0x0E,
// 0x03) the answer's time-out. A status byte 0x02 or 0x06 is looked past
// for the answer it might start, up to a line feed or seven bytes; behind it
// a refusal is acted on only once that look has waited out the window.
#pragma once

#include <cstdint>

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
