// The shape of the printer's output on the host's side of the pty: which
// pieces a reply comes in and when each is handed over. The link side
// writes what a plan says; a new shape is a new way of planning here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "fp_emulator.h"

namespace fpemu {

using Clock = std::chrono::steady_clock;

struct Piece {
  size_t bytes;
  Clock::time_point at;  // not handed over before
  // Nor before this long after the piece ahead went: a gap the printer
  // leaves stays whole when a write before it came late.
  std::chrono::nanoseconds after{0};
};

struct DeliveryPlan {
  std::vector<Piece> pieces;
  // When the first byte went on the line (unpaced: when the bytes were
  // there); a wait for the hand-over after it is the link's.
  Clock::time_point lineStart{};
  Clock::time_point lineBusyUntil{};  // paced: the earlier traffic's end
};

class Delivery {
 public:
  Delivery() = default;
  // gridStart: the origin of the tick grid of pieceBytes/pieceMs.
  Delivery(const Options& opt, Clock::time_point gridStart);

  std::chrono::nanoseconds ByteTime() const;

  // n bytes from the host were read at `now`: returns when the last of them
  // is in (paced: once the line carried them; they hold the line till then).
  Clock::time_point TakeIn(Clock::time_point now, size_t n);

  // The pieces of n bytes the printer had at `ready`, planned in the order
  // they are written. reply: a reply the host waits for, not a stream line
  // (lead and spaced shape only those).
  DeliveryPlan Plan(size_t n, Clock::time_point ready, bool reply);

 private:
  // Bytes the printer put out at `ready`, cut as the line cuts them.
  // after: the gap before its first piece.
  void Cut(size_t n, Clock::time_point ready, std::chrono::nanoseconds after,
           std::vector<Piece>& out);
  void Ticks(size_t n, Clock::time_point start, std::vector<Piece>& out);
  void Random(size_t n, Clock::time_point ready, std::vector<Piece>& out);
  // Appends a piece; none is handed over before the one ahead of it.
  void Hand(size_t n, Clock::time_point at, std::vector<Piece>& out,
            std::chrono::nanoseconds after = std::chrono::nanoseconds(0));

  int baud_ = 0;
  size_t pieceBytes_ = 0;
  int64_t pieceNs_ = 0;
  size_t fifoBytes_ = 0;
  int leadMs_ = 0, spacedMs_ = 0, randomGapMs_ = 0;
  Clock::time_point gridStart_{};
  Clock::time_point lineFree_{};  // paced: when the last byte in or out has passed
  Clock::time_point lastOut_{};   // the latest hand-over planned
  int64_t lastTick_ = 0;          // pieces: the last tick that handed bytes over, and how many
  size_t tickBytes_ = 0;
  std::mt19937 rng_;
};

}  // namespace fpemu
