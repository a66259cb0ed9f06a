#include "frame.h"

#include <cstring>

#include "clock.h"

bool g_frameNaps = true;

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

uint64_t FrameReader::InAt(uint64_t n) const {
  return firstUs_ + n * (lastWaitedUs_ - firstUs_) / bytesWaited_;
}

uint64_t FrameReader::PieceUs() const {
  return static_cast<uint64_t>(piece_) * (lastWaitedUs_ - firstUs_) / bytesWaited_;
}

void FrameReader::Arrived(int count, bool napped) {
  const uint64_t now = NowUs();
  if (now == 0) return;
  const uint64_t n = static_cast<uint64_t>(count);
  // A piece far later than the pace foretold (the printer was at work)
  // starts the pace again: the pause says nothing of how bytes come.
  if (!napped && bytesWaited_ > 0 && now > InAt(received_ + n) + kPauseOverPace * PieceUs())
    paced_ = false;
  if (!paced_) {
    paced_ = true;
    firstUs_ = now;
    bytesWaited_ = received_ = 0;
  } else {
    received_ += n;
    if (!napped) {
      lastWaitedUs_ = now;
      bytesWaited_ = received_;
    }
  }
  // The larger of the last two pieces waited for: one late wake-up that
  // found two pieces in, or one short tail, is soon forgotten.
  if (!napped) {
    piece_ = count > lastPiece_ ? count : lastPiece_;
    lastPiece_ = count;
  }
}

void FrameReader::Follow(uint8_t b) {
  if (ended_) {
    inFrame_ = 0;
    ended_ = false;
  }
  if (inFrame_ == 0) {
    if (b != kStx) return;
    frameSize_ = 0;
    // An answer's pace is taken from its own pieces: what came before it
    // (a status packet, a refusal) came at the printer's pace, not the line's.
    if (end_ == FrameEnd::kAnswer && bytesWaited_ > 0) {
      firstUs_ = lastWaitedUs_;
      bytesWaited_ = received_ = 0;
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

int FrameReader::Horizon() const {
  const bool between = inFrame_ == 0 || ended_;
  // A LEN proved wrong tells nothing of where its frame ends: a nap up to
  // it, however short, would take the end of an answer late.
  const int size = trust_ == LenTrust::kWrong ? 0 : frameSize_;
  const int rest = !between && size > inFrame_ ? size - inFrame_ : 0;
  switch (end_) {
    case FrameEnd::kAnswer:
      return rest;
    case FrameEnd::kLines:
      if (between) return kStreamEndFirst + 1;
      return size ? rest + kStreamEndFirst + 1 : 0;
    case FrameEnd::kAnyByte:
      break;
  }
  return 0;
}

bool FrameReader::Nap(const LinkWindow& window) {
  if (!g_frameNaps || bytesWaited_ == 0) return false;
  const int horizon = Horizon();
  if (horizon <= 0) return false;
  const uint64_t now = NowUs();
  const uint64_t gap = PieceUs();
  if (now < lastWaitedUs_ || gap == 0) return false;
  const bool dense = gap < kNapUntrustedUs;
  const bool trusted = trust_ == LenTrust::kExact;
  // Pieces further apart than an untrusted nap: the port's wait takes each
  // the moment it comes, at no more wake-ups than a nap would.
  if (!trusted && !dense) return false;
  // A nap saves the wake-ups of the pieces it takes, less its own: one that
  // takes the deciding piece is worth it from one piece on, one that stops
  // before it (which then costs a wait of its own) from two.
  const uint64_t next = InAt(received_) + gap;
  uint64_t until = 0;
  if (end_ == FrameEnd::kLines && dense) {
    until = InAt(received_ + static_cast<uint64_t>(horizon)) + gap * 3 / 4;
  } else if (horizon > piece_) {
    until = InAt(received_ + static_cast<uint64_t>(horizon - piece_));
    if (until < next + gap) return false;
  } else {
    return false;
  }
  if (!trusted && until > now + kNapUntrustedUs) until = now + kNapUntrustedUs;
  if (until < next || until <= now) return false;
  uint64_t nap = until - now;
  if (nap > kNapLongestUs) nap = kNapLongestUs;
  const uint64_t room = static_cast<uint64_t>(window.Left()) * 1000;
  if (nap > room) nap = room;
  SleepUs(static_cast<unsigned>(nap));
  return true;
}
