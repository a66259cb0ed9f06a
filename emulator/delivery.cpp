// The delivery plans, and the one writer that hands a plan's pieces over
// at their times and keeps the record of when replies ended.
#include "delivery.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "emulator_impl.h"

namespace fpemu {

namespace {

constexpr size_t kMaxFifoBytes = 64;
constexpr size_t kMaxRandomPiece = 17;

}  // namespace

// A negative or zero baud rate becomes 0, which means unpaced: no line time is charged.
Delivery::Delivery(const Options& opt, Clock::time_point gridStart)
    : baud_(std::max(0, opt.baud)),
      gridStart_(gridStart),
      rng_(opt.randomSeed) {
  // The tick grid is used only when both the piece size and the period are positive; otherwise
  // pieceBytes_ stays 0.
  if (opt.pieceBytes > 0 && opt.pieceMs > 0) {
    pieceBytes_ = static_cast<size_t>(opt.pieceBytes);
    pieceNs_ = static_cast<int64_t>(opt.pieceMs) * 1000000;
  }
  // The FIFO size is capped at 64 bytes.
  if (opt.fifoBytes > 0) fifoBytes_ = std::min(kMaxFifoBytes, static_cast<size_t>(opt.fifoBytes));
  leadMs_ = std::max(0, opt.leadMs);
  spacedMs_ = std::max(0, opt.spacedMs);
  randomGapMs_ = std::max(0, opt.randomGapMs);
}

std::chrono::nanoseconds Delivery::ByteTime() const {
  // Ten bit times are charged per byte. For example, at 9600 baud, 10e9 / 9600 gives 1041666 ns.
  return std::chrono::nanoseconds(baud_ > 0 ? 10000000000LL / baud_ : 0);
}

Clock::time_point Delivery::TakeIn(Clock::time_point now, size_t n) {
  if (baud_ <= 0) return now;
  // Host bytes and printer bytes share lineFree_. A reply planned after a request therefore cannot
  // start on the line before the request's last byte is in.
  lineFree_ = std::max(lineFree_, now) + ByteTime() * static_cast<long>(n);
  return lineFree_;
}

void Delivery::Hand(size_t n, Clock::time_point at, std::vector<Piece>& out,
                    std::chrono::nanoseconds after) {
  // Hand-over times are clamped to never go backward, so a piece is never planned before the one
  // ahead of it.
  lastOut_ = std::max(at, lastOut_);
  out.push_back(Piece{n, lastOut_, after});
}

DeliveryPlan Delivery::Plan(size_t n, Clock::time_point ready, bool reply) {
  DeliveryPlan plan;
  const bool paced = baud_ > 0;
  // lineBusyUntil is read before Cut advances lineFree_, so it marks where earlier traffic ended.
  plan.lineBusyUntil = paced ? lineFree_ : Clock::time_point{};
  plan.lineStart = paced ? std::max(ready, lineFree_) : ready;
  // The random shape overrides lead and spaced and applies to stream lines too.
  if (randomGapMs_ > 0) {
    Random(n, ready, plan.pieces);
    return plan;
  }
  // The printer pauses after the first pieces of what the host waits for.
  std::vector<size_t> apart;
  int gapMs = 0;
  // Lead sends 1 byte, then 2 bytes after the gap, then the rest at once. For example, with n = 10
  // the pieces are 1, 2 and 7 bytes.
  if (reply && leadMs_ > 0) {
    apart = {1, 2};
    gapMs = leadMs_;
  } else if (reply && spacedMs_ > 0) {
    apart = {2, 2, 2};
    gapMs = spacedMs_;
  }
  const std::chrono::nanoseconds gap = std::chrono::milliseconds(gapMs);
  size_t sent = 0;
  for (size_t i = 0; i < apart.size() && sent < n; ++i) {
    const size_t k = std::min(apart[i], n - sent);
    if (i == 0)
      Cut(k, ready, std::chrono::nanoseconds(0), plan.pieces);
    else
      Cut(k, lastOut_ + gap, gap, plan.pieces);
    sent += k;
  }
  if (sent < n)
    Cut(n - sent, sent == 0 ? ready : lastOut_, std::chrono::nanoseconds(0), plan.pieces);
  return plan;
}

void Delivery::Cut(size_t n, Clock::time_point ready, std::chrono::nanoseconds after,
                   std::vector<Piece>& out) {
  const bool paced = baud_ > 0;
  // Paced output waits for the line to be free of earlier traffic.
  const auto start = paced ? std::max(ready, lineFree_) : ready;
  const size_t first = out.size();
  if (pieceBytes_ > 0) {
    Ticks(n, start, out);
  } else if (paced) {
    // A UART hands its FIFO over once full, the rest once its last byte is in.
    const size_t fifo = fifoBytes_ > 0 ? fifoBytes_ : kUartFifoBytes;
    for (size_t sent = 0; sent < n;) {
      const size_t k = std::min(fifo, n - sent);
      sent += k;
      // Each chunk goes when its last byte has passed. For example, with a 16-byte FIFO and 40
      // bytes, pieces of 16, 16 and 8 bytes go at start plus 16, 32 and 40 byte times.
      Hand(k, start + ByteTime() * static_cast<long>(sent), out);
    }
  } else if (fifoBytes_ > 0) {
    // Unpaced, the FIFO only splits the bytes; every chunk gets the same start time.
    for (size_t sent = 0; sent < n; sent += fifoBytes_)
      Hand(std::min(fifoBytes_, n - sent), start, out);
  } else {
    Hand(n, start, out);
  }
  // Only the cut's first piece carries `after`.
  if (first < out.size()) out[first].after = after;
  // The line stays busy for the whole cut, whichever branch planned it.
  if (paced) lineFree_ = start + ByteTime() * static_cast<long>(n);
}

// Each piece goes at the first tick at or after its first byte is in (paced:
// its line time passed) that still has room; a tick that handed bytes over
// keeps what room it has left for the next plan.
void Delivery::Ticks(size_t n, Clock::time_point start, std::vector<Piece>& out) {
  const bool paced = baud_ > 0;
  const auto bt = ByteTime();
  for (size_t sent = 0; sent < n;) {
    // Paced, `in` is when the next unsent byte has fully arrived.
    const auto in = paced ? start + bt * static_cast<long>(sent + 1) : start;
    const int64_t due =
        std::chrono::duration_cast<std::chrono::nanoseconds>(in - gridStart_).count();
    // The tick is rounded up and is at least 1, never earlier than the last tick used. For
    // example, with a 10 ms period, a byte in at 23 ms gets tick 3 at 30 ms.
    int64_t tick = std::max<int64_t>({1, (due + pieceNs_ - 1) / pieceNs_, lastTick_});
    // A tick whose room is used up passes the piece to the next tick.
    if (tick == lastTick_ && tickBytes_ >= pieceBytes_) ++tick;
    const auto at = gridStart_ + std::chrono::nanoseconds(tick * pieceNs_);
    size_t k = std::min(tick == lastTick_ ? pieceBytes_ - tickBytes_ : pieceBytes_, n - sent);
    // Paced, a piece takes only the bytes already in by `at`. Since `at` is not before `in`, that
    // is always at least one byte.
    if (paced) k = std::min(k, static_cast<size_t>((at - start) / bt) - sent);
    // The running tally lets a later plan fill what room this tick has left.
    tickBytes_ = tick == lastTick_ ? tickBytes_ + k : k;
    lastTick_ = tick;
    Hand(k, at, out);
    sent += k;
  }
}

// Gaps run from the previous piece, also across plans, so that the lines of
// a stream keep them; paced, a piece waits for the line to carry it.
void Delivery::Random(size_t n, Clock::time_point ready, std::vector<Piece>& out) {
  const bool paced = baud_ > 0;
  const auto start = paced ? std::max(ready, lineFree_) : ready;
  std::uniform_int_distribution<size_t> pieceSize(1, kMaxRandomPiece);
  // Pieces are 1 to 17 bytes, and gaps are 0 to randomGapMs_ drawn in microseconds. A fixed seed
  // repeats the same sequence.
  std::uniform_int_distribution<int64_t> gapUs(0, static_cast<int64_t>(randomGapMs_) * 1000);
  for (size_t sent = 0; sent < n;) {
    const size_t k = std::min(pieceSize(rng_), n - sent);
    sent += k;
    const std::chrono::nanoseconds gap = std::chrono::microseconds(gapUs(rng_));
    // The gap counts from the latest hand-over, even one from an earlier plan.
    auto at = std::max(start, lastOut_ + gap);
    // Paced, a piece also waits until its last byte has crossed the line.
    if (paced) at = std::max(at, start + ByteTime() * static_cast<long>(sent));
    Hand(k, at, out, gap);
  }
  if (paced) lineFree_ = start + ByteTime() * static_cast<long>(n);
}

void Emulator::Impl::Nap(Clock::time_point until) {
  for (;;) {
    auto now = Clock::now();
    // Nap returns early when stop is set or the wake pipe becomes readable. Other ppoll returns,
    // timeouts and interruptions alike, loop and recompute the time left.
    if (now >= until || stop) return;
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
    timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    pollfd p{wake[0], POLLIN, 0};
    if (ppoll(&p, 1, &ts, nullptr) > 0 && (p.revents & POLLIN)) return;
  }
}

bool Emulator::Impl::WriteSome(const uint8_t* p, size_t n, Clock::time_point* lastWrite) {
  // One deadline covers the whole piece, so a stalled reader fails the write after kWriteStallMs.
  auto deadline = Clock::now() + std::chrono::milliseconds(kWriteStallMs);
  while (n > 0) {
    const auto before = Clock::now();
    ssize_t w = write(master, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      // lastWrite keeps the time taken just before the write call that finished the piece.
      if (n == 0 && lastWrite) *lastWrite = before;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) return false;
    if (Clock::now() >= deadline || stop) return false;
    pollfd pf{master, POLLOUT, 0};
    // The loop waits up to 50 ms for room before trying again.
    poll(&pf, 1, 50);
  }
  return true;
}

void Emulator::Impl::NoteReply(Clock::time_point requestEnd, Clock::time_point lineStart) {
  // A line start before the request's end counts as zero delay.
  const int64_t ns = std::max<int64_t>(
      0, std::chrono::duration_cast<std::chrono::nanoseconds>(lineStart - requestEnd).count());
  std::lock_guard<std::mutex> l(mu);
  ++replies.answers;
  replies.totalNs += ns;
  replies.maxNs = std::max(replies.maxNs, ns);
}

bool Emulator::Impl::Send(const std::vector<uint8_t>& bytes, Clock::time_point requestEnd,
                          Clock::time_point ready, bool answer) {
  if (bytes.empty()) return true;
  {
    std::lock_guard<std::mutex> l(mu);
    // The bytes are recorded under mu before any of them are written.
    Record(false, bytes.data(), bytes.size());
  }
  const DeliveryPlan plan = delivery.Plan(bytes.size(), ready, answer);
  Clock::time_point lastWrite{};
  size_t sent = 0;
  for (const Piece& p : plan.pieces) {
    // Each piece waits both for its planned time and for its `after` gap, measured from the actual
    // previous hand-over.
    Nap(std::max(p.at, handedAt + p.after));
    if (stop) return false;
    // Timing is noted once per answer, before the first write. It runs from the later of the
    // request's end and earlier traffic's end.
    if (sent == 0 && answer) {
      // Waking late for the first piece is the printer's; the wait for it is not.
      const auto late = std::max(Clock::duration::zero(), Clock::now() - p.at);
      NoteReply(std::max(requestEnd, plan.lineBusyUntil), plan.lineStart + late);
    }
    if (!WriteSome(bytes.data() + sent, p.bytes, &lastWrite)) return false;
    handedAt = Clock::now();
    sent += p.bytes;
  }
  // Sends that follow before the next request is read merge into one timing entry.
  if (!stop) NoteOut(lastWrite, bytes.size());
  return true;
}

void Emulator::Impl::NoteOut(Clock::time_point lastWrite, size_t bytes) {
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(lastWrite.time_since_epoch()).count();
  std::lock_guard<std::mutex> l(mu);
  // While a reply is open, further output extends its entry instead of starting a new one.
  if (replyOpen && !answerTimings.empty()) {
    answerTimings.back().lastByteOut = ns;
    answerTimings.back().bytes += bytes;
    return;
  }
  Bound(answerTimings);
  answerTimings.push_back(AnswerTiming{ns, 0, bytes});
  replyOpen = true;
}

void Emulator::Impl::NoteIn(Clock::time_point firstRead) {
  // Only the first read after a reply fills nextRequestIn; it then closes the reply.
  if (!replyOpen || answerTimings.empty()) return;
  answerTimings.back().nextRequestIn =
      std::chrono::duration_cast<std::chrono::nanoseconds>(firstRead.time_since_epoch()).count();
  replyOpen = false;
}

}  // namespace fpemu
