/*
 * Builds and checks the printer's framed messages. BuildFrame lays out STX, LEN, SEQ and CMD,
 * copies the data (or zeroes it when data is null), then appends the checksum characters and a
 * line feed. FrameChecksumFits recomputes that checksum over a received frame or short answer.
 * IsStreamEndLine looks for '@' at either of two positions in a line.
 */
#include "frame.h"

#include <cstring>

void FrameChecksum(const uint8_t* bytes, uint8_t count, uint8_t* cs1, uint8_t* cs2) {
  uint8_t x = 0;
  for (unsigned i = 0; bytes && i < count; ++i) x ^= bytes[i];
  // Each nibble is ORed into 0x30, so an XOR of 0x5A gives '5' (0x35) and ':' (0x3A).
  if (cs1) *cs1 = static_cast<uint8_t>((x >> 4) | 0x30);
  if (cs2) *cs2 = static_cast<uint8_t>((x & 0x0F) | 0x30);
}

bool FrameChecksumFits(const uint8_t* frame, int t) {
  if (!frame || t < kFrameTrailer + 3) return false;
  uint8_t cs1 = 0, cs2 = 0;
  // The checksum covers bytes 1 to t-4; for a short answer (t = 7) that is bytes 1 to 3, with CS1
  // at index 4.
  FrameChecksum(frame + 1, static_cast<uint8_t>(t - 4), &cs1, &cs2);
  return cs1 == frame[t - 3] && cs2 == frame[t - 2];
}

bool IsStreamEndLine(const uint8_t* line, int count) {
  return (count > kStreamEndFirst && line[kStreamEndFirst] == kStreamEndMarker) ||
         (count > kStreamEndLast && line[kStreamEndLast] == kStreamEndMarker);
}

int BuildFrame(uint8_t* out, uint8_t seq, uint8_t cmd, const void* data, int n) {
  out[0] = kStx;
  out[1] = static_cast<uint8_t>(n + kFrameOverhead + kLenOverFrame);
  out[2] = seq;
  out[3] = cmd;
  if (data && n > 0)
    std::memcpy(out + kFrameDataStart, data, static_cast<size_t>(n));
  else if (n > 0)
    std::memset(out + kFrameDataStart, 0, static_cast<size_t>(n));
  // n + 3 counts LEN, SEQ, CMD and the data.
  FrameChecksum(out + 1, static_cast<uint8_t>(n + 3), &out[kFrameDataStart + n],
                &out[kFrameDataStart + n + 1]);
  out[kFrameDataStart + n + 2] = kLf;
  return n + kFrameOverhead;
}
