// The link side of the emulated printer: the pseudo-terminal, the parse of
// what the host sends, and the record of what went over the line.
#include "emulator_impl.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace fpemu {

namespace {

// The termios code a port says for a paced line: its speed or, between two
// codes, the next faster one (a reader that takes the line for faster only
// waits on the port more often). An unpaced line says 115200.
speed_t SpeedCode(int baud) {
  // The table must stay in ascending baud order, because the loop returns the first entry at or
  // above the request. For example, 9600 gives B9600 exactly and 14400 gives B19200.
  static const struct {
    int baud;
    speed_t code;
  } kSpeeds[] = {{300, B300},         {600, B600},         {1200, B1200},
                 {2400, B2400},       {4800, B4800},       {9600, B9600},
                 {19200, B19200},     {38400, B38400},     {57600, B57600},
                 {115200, B115200},   {230400, B230400},   {460800, B460800},
                 {921600, B921600},   {1000000, B1000000}, {1500000, B1500000},
                 {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000}};
  if (baud <= 0) return B115200;
  for (const auto& s : kSpeeds)
    if (s.baud >= baud) return s.code;
  // A rate above 4000000 gets the fastest code the table has, so the call never fails.
  return B4000000;
}

}  // namespace

// t0 is reset by Start(), so this counts milliseconds from the latest start and matches
// Exchange::ms.
uint32_t Emulator::Impl::Ms() const {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Callers hold mu. Once kMaxRecord entries are reached, Bound drops the older half first, so the
// record keeps the newest chunks.
void Emulator::Impl::Record(bool fromHost, const uint8_t* p, size_t n) {
  Bound(exchanges);
  exchanges.push_back(Exchange{Ms(), fromHost, std::vector<uint8_t>(p, p + n)});
}

// This is a byte-at-a-time parser: any reply lands in out for Run to send later. lastByte is
// stamped on every byte, so the pause that drops an unfinished frame counts from the latest byte,
// not the first.
void Emulator::Impl::Feed(uint8_t b, std::vector<Action>& out) {
  lastByte = Clock::now();
  switch (state) {
    case Parse::Idle:
      // In Idle, only the ping prefix, STX and the raw prefix open anything; every other byte is
      // dropped here.
      if (b == kPingPrefix) state = Parse::Ping;
      else if (b == kStx) StartFrame();
      else if (b == kRawPrefix) StartRaw();
      break;  // anything else is noise
    // After a ping prefix, a repeated prefix keeps waiting. STX or the raw prefix start their own
    // parse instead of being lost to the pending ping.
    case Parse::Ping:
      if (b == 0x04 || b == 0x05) {
        state = Parse::Idle;
        OnPing(b, out);
      } else if (b == kStx) {
        StartFrame();
      } else if (b == kRawPrefix) {
        StartRaw();
      } else if (b != kPingPrefix) {
        state = Parse::Idle;
      }
      break;
    case Parse::Frame:
      // frame[0] is STX and frame[1] is LEN, so the size check below can only fire once LEN is
      // known.
      frame.push_back(b);
      if (frame.size() == 2) {
        if (b < 0x23) {  // no room for SEQ and CMD: not a frame
          state = Parse::Idle;
          return;
        }
        // Each LEN step above 0x23 adds one byte to the kMinFrame bytes of a LEN 0x23 frame. For
        // example, LEN 0x25 gives kMinFrame + 2.
        frameSize = static_cast<size_t>(b) - 0x23 + kMinFrame;
      }
      // This is tested before the size check, so an STX '9' '7' 'L' or 'M' header is never handed
      // to OnFrame. 'L' needs no slot digit and gets slot -1.
      if (StartsLogo()) {
        state = Parse::Logo;
        logoSlot = frame[3] == kLogoCmd ? -1 : kSlotDigitDue;
        logo.clear();
        logoSize = 0;
        return;
      }
      if (frame.size() >= 2 && frame.size() == frameSize) {
        state = Parse::Idle;
        OnFrame(out);
      }
      break;
    case Parse::Logo:
      OnLogoByte(b, out);
      break;
    case Parse::Drop:
      // Bytes are swallowed until PauseMs' quiet period passes; then Run sets the state back to
      // Idle.
      break;  // until the line goes quiet
    case Parse::Raw:
      raw.push_back(static_cast<char>(b));
      // CompleteBeforeLast means the command ended one byte earlier. That byte is taken off, the
      // command runs, and the byte is fed again from Idle, where it may open a ping, frame or raw
      // command. The re-feed starts in Idle, so it recurses at most once.
      switch (printer.RawCommandProgress(raw)) {
        case RawProgress::More: break;
        case RawProgress::Complete: EndRaw(out); break;
        case RawProgress::CompleteBeforeLast:
          raw.pop_back();
          EndRaw(out);
          Feed(b, out);
          break;
        case RawProgress::NotRaw:
          // The byte did not belong to a raw command, so it is parsed again as if nothing were
          // under way.
          state = Parse::Idle;
          Feed(b, out);
          break;
      }
      break;
  }
}

void Emulator::Impl::StartRaw() {
  state = Parse::Raw;
  raw.clear();
}

// The parse returns to Idle even when the printer is absent. An absent printer neither executes
// nor answers, and an empty reply sends nothing.
void Emulator::Impl::EndRaw(std::vector<Action>& out) {
  state = Parse::Idle;
  if (!present) return;
  std::string reply = printer.ExecuteRaw(raw);
  if (!reply.empty()) out.push_back(Action{0, std::vector<uint8_t>(reply.begin(), reply.end())});
}

// This is true only at exactly four bytes, so the header is recognised once per frame.
bool Emulator::Impl::StartsLogo() const {
  return frame.size() == 4 && frame[1] == '9' && frame[2] == '7' &&
         (frame[3] == kLogoCmd || frame[3] == kSlotLogoCmd);
}

void Emulator::Impl::RefuseLogo(std::vector<Action>& out) {
  // Drop swallows the rest of the refused upload so its bytes are not read as frames or pings.
  state = Parse::Drop;
  if (present) out.push_back(Action{0, {kCannotDo}});
}

// For 'M', the first byte must be a digit and becomes the slot. After that, the header's first six
// bytes give logoSize, and the BMP is complete at the larger of 6 and logoSize. For example, with
// a size of 1078, it is taken at the 1078th byte.
void Emulator::Impl::OnLogoByte(uint8_t b, std::vector<Action>& out) {
  if (logoSlot == kSlotDigitDue) {
    if (b < '0' || b > '9') return RefuseLogo(out);
    logoSlot = b - '0';
    return;
  }
  logo.push_back(static_cast<char>(b));
  if (logo.size() == 6 && !Printer::LogoStart(logo, &logoSize)) return RefuseLogo(out);
  if (logo.size() < 6 || logo.size() < logoSize) return;
  state = Parse::Idle;
  // The printer keeps a good logo even when absent; only the answer depends on present.
  const bool kept = printer.TakeLogo(logoSlot, logo);
  logo.clear();
  if (!present) return;
  out.push_back(Action{0, kept ? ShortAnswer(0) : std::vector<uint8_t>{kCannotDo}});
}

// Idle and Ping return 0, so Run's poll then waits with no timeout.
int Emulator::Impl::PauseMs() const {
  if (state == Parse::Frame || state == Parse::Logo) return kPartialFrameMs;
  if (state == Parse::Raw) return kRawPauseMs;
  return state == Parse::Drop ? kRefusedLogoQuietMs : 0;
}

void Emulator::Impl::StartFrame() {
  state = Parse::Frame;
  frame.clear();
  frame.push_back(kStx);
  frameSize = 0;
}

// This is the serving thread: wait for host bytes or a wake-up, parse them under mu, expire
// stalled parses, then send the collected actions outside the lock.
void Emulator::Impl::Run() {
  // Paced pieces are due every line-time step; the default slack of 50 us
  // would add to each.
  prctl(PR_SET_TIMERSLACK, kPacingSlackNs, 0, 0, 0);
  uint8_t buf[kReadChunk];
  while (!stop) {
    int timeout = -1;
    if (PauseMs() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      lastByte + std::chrono::milliseconds(PauseMs()) - Clock::now())
                      .count();
      // The timeout is clamped to at least 1 ms, because 0 would make poll spin and a negative
      // value would wait forever.
      timeout = left < 1 ? 1 : static_cast<int>(left);
    }
    // The wake pipe lets Stop() break a poll that has no timeout.
    pollfd p[2] = {{master, POLLIN, 0}, {wake[0], POLLIN, 0}};
    int r = poll(p, 2, timeout);
    if (stop) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents & POLLIN) {
      char tmp[64];
      // The pipe is drained so it does not keep poll waking; its read end is non-blocking, so the
      // loop ends when it is empty.
      while (read(wake[0], tmp, sizeof tmp) > 0) {
      }
    }
    std::vector<Action> actions;
    // Actions made without a read, such as a raw command ended by its pause, take their timing
    // from now.
    Clock::time_point requestEnd = Clock::now();
    // POLLHUP and POLLERR make read report the state. The 50 ms naps keep the loop from spinning
    // while no slave side is open.
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        auto now = Clock::now();
        {
          std::lock_guard<std::mutex> l(mu);
          Record(true, buf, static_cast<size_t>(n));
          NoteIn(now);
        }
        // Napping until TakeIn's line-time end happens outside mu, so the public calls are not
        // blocked while pacing.
        requestEnd = delivery.TakeIn(now, static_cast<size_t>(n));
        Nap(requestEnd);  // paced: the bytes take their line time to arrive
        std::lock_guard<std::mutex> l(mu);
        for (ssize_t i = 0; i < n; ++i) Feed(buf[i], actions);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        Nap(Clock::now() + std::chrono::milliseconds(50));  // no slave side open
      } else if (n == 0) {
        Nap(Clock::now() + std::chrono::milliseconds(50));
      }
    }
    {
      std::lock_guard<std::mutex> l(mu);
      // An expired pause drops an unfinished frame or logo and ends Drop. A raw command has no end
      // marker, so it runs with what it has.
      if (PauseMs() > 0 && Clock::now() - lastByte >= std::chrono::milliseconds(PauseMs())) {
        if (state == Parse::Raw) EndRaw(actions);
        state = Parse::Idle;
      }
    }
    // After a stream line's write fails, the remaining stream lines are skipped; answers are still
    // sent.
    bool streamTaken = true;
    Clock::time_point ready = Clock::now();
    for (const Action& a : actions) {
      if (stop) break;
      if (a.stream && !streamTaken) continue;  // nobody reads the rest
      if (a.sleepMs > 0) {
        Nap(Clock::now() + std::chrono::milliseconds(a.sleepMs));
        // Moving ready past the action's sleep makes Send count from after the wait.
        ready = Clock::now();
      }
      const bool taken = Send(a.bytes, requestEnd, ready, !a.stream);
      if (a.stream) streamTaken = taken;
    }
  }
}

bool Emulator::Impl::Open() {
  // Each failure returns false without cleanup; Start() then calls Close(), which closes whatever
  // was opened.
  master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return false;
  if (grantpt(master) != 0 || unlockpt(master) != 0) return false;
  char name[128];
  if (ptsname_r(master, name, sizeof name) != 0) return false;
  ptsName = name;
  slave = open(name, O_RDWR | O_NOCTTY);
  if (slave < 0) return false;
  termios t;
  if (tcgetattr(slave, &t) != 0) return false;
  // Raw mode turns off echo and line editing, so binary frames pass unchanged.
  cfmakeraw(&t);
  // The port says the speed the line is paced at, as a real one does, unless
  // told to say another (as a bridge or a USB port does).
  const speed_t speed = SpeedCode(opt.ptyBaud > 0 ? opt.ptyBaud : opt.baud);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(slave, TCSANOW, &t) != 0) return false;
  // The master is non-blocking, so a read after poll never blocks. CLOEXEC keeps child processes
  // from inheriting the descriptors.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  // Both pipe ends are non-blocking, so Stop's write never blocks and the drain loop in Run ends.
  if (pipe(wake) != 0) return false;
  for (int fd : wake) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (opt.linkPath.empty()) {
    // The counter is shared by all emulators in the process, so two of them get distinct paths
    // such as /tmp/fpemu-<pid>-0 and -1.
    static std::atomic<int> counter{0};
    path = "/tmp/fpemu-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  } else {
    path = opt.linkPath;
  }
  struct stat st;
  // lstat examines the link itself rather than its target, so a stale link is replaced even when
  // its pty is gone.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) return false;  // never replace a real file
    unlink(path.c_str());
  }
  return symlink(ptsName.c_str(), path.c_str()) == 0;
}

void Emulator::Impl::Close() {
  if (!path.empty()) {
    // readlink does not terminate the string, so one byte is kept for the NUL.
    char target[256];
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n > 0) {
      target[n] = 0;
      // Only a link still pointing at this pty is removed, so a link another emulator has since
      // taken over stays.
      if (ptsName == target) unlink(path.c_str());
    }
  }
  // Each descriptor becomes -1, so a second Close() closes nothing.
  for (int* fd : {&master, &slave, &wake[0], &wake[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace fpemu
