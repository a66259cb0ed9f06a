#include "frame.h"

#include <cstring>

#include "clock.h"

void FrameChecksum(const uint8_t* bytes, uint8_t count, uint8_t* cs1, uint8_t* cs2) {
  uint8_t x = 0;
  for (unsigned i = 0; bytes && i < count; ++i) x ^= bytes[i];
  if (cs1) *cs1 = static_cast<uint8_t>((x >> 4) | 0x30);
  if (cs2) *cs2 = static_cast<uint8_t>((x & 0x0F) | 0x30);
}

bool FrameChecksumFits(const uint8_t* frame, int t) {
  if (!frame || t < kFrameTrailer + 3) return false;
  uint8_t cs1 = 0, cs2 = 0;
  FrameChecksum(frame + 1, static_cast<uint8_t>(t - 4), &cs1, &cs2);
  return cs1 == frame[t - 3] && cs2 == frame[t - 2];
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
  FrameChecksum(out + 1, static_cast<uint8_t>(n + 3), &out[kFrameDataStart + n],
                &out[kFrameDataStart + n + 1]);
  out[kFrameDataStart + n + 2] = kLf;
  return n + kFrameOverhead;
}

bool FrameReader::Next(uint8_t* b, const LinkWindow& window) {
  const bool fresh = port_.Pending() == 0;
  const bool napped = fresh && port_.WouldWait() && Nap(window);
  if (port_.ReadWithin(b, 1, window) == 0) return false;
  // Bytes a read brought from the device came as one piece, or as several
  // when a nap let them gather.
  if (fresh) Arrived(1 + port_.Pending(), napped);
  Follow(*b);
  return true;
}

void FrameReader::Arrived(int count, bool napped) {
  const uint64_t now = NowUs();
  if (now == 0) return;
  if (arrivals_ == 0) {
    firstUs_ = now;
  } else {
    afterFirst_ += static_cast<uint64_t>(count);
  }
  ++arrivals_;
  lastUs_ = now;
  if (!napped && count > piece_) piece_ = count;
}

void FrameReader::Follow(uint8_t b) {
  if (ended_) {
    inFrame_ = 0;
    ended_ = false;
  }
  if (inFrame_ == 0) {
    if (b != kStx) return;
    frameSize_ = 0;
    // The pace is taken from the frame's own pieces: a pause before it (a
    // resend, the printer's work) says nothing of how its bytes come.
    if (arrivals_ > 0) {
      arrivals_ = 1;
      firstUs_ = lastUs_;
      afterFirst_ = 0;
    }
  } else if (inFrame_ == 1) {
    const int size = b - kLenOverFrame;
    frameSize_ = size >= kFrameOverhead ? size : 0;
  }
  ++inFrame_;
  if (b != kLf) return;
  ended_ = true;
  if (frameSize_ == 0) return;
  if (frameSize_ != inFrame_)
    trust_ = LenTrust::kWrong;
  else if (trust_ == LenTrust::kUnproven)
    trust_ = LenTrust::kExact;
}

bool FrameReader::Nap(const LinkWindow& window) {
  if (arrivals_ < 2 || afterFirst_ == 0 || inFrame_ == 0 || ended_) return false;
  const int coming = frameSize_ > inFrame_ ? frameSize_ - inFrame_ : 0;
  // The frame's last piece is the next one, or its length is not known.
  if (coming <= piece_) return false;
  const uint64_t now = NowUs();
  if (now < lastUs_) return false;
  const uint64_t span = lastUs_ - firstUs_;
  const uint64_t gap = span / static_cast<uint64_t>(arrivals_ - 1);
  if (span == 0 || gap == 0) return false;
  const bool trusted = trust_ == LenTrust::kExact;
  // Pieces further apart than an untrusted nap: the port's wait takes each
  // the moment it comes, at no more wake-ups than a nap would.
  if (!trusted && gap >= kNapUntrustedUs) return false;
  // All but the frame's last piece is due then, at the pace seen.
  const uint64_t due =
      lastUs_ + static_cast<uint64_t>(coming - piece_) * span / afterFirst_;
  uint64_t nap = due > now ? due - now : 0;
  if (!trusted && nap > kNapUntrustedUs) nap = kNapUntrustedUs;
  if (nap > kNapLongestUs) nap = kNapLongestUs;
  const uint64_t room = static_cast<uint64_t>(window.Left()) * 1000;
  if (nap > room) nap = room;
  // A nap that ends before the next piece comes would take nothing.
  if (now + nap < lastUs_ + gap) return false;
  SleepUs(static_cast<unsigned>(nap));
  return true;
}
