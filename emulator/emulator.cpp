// The link side of the emulated printer: the pseudo-terminal, pings, frames,
// faults and the record of what went over the line.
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
  return B4000000;
}

}  // namespace

uint32_t Emulator::Impl::Ms() const {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

void Emulator::Impl::Record(bool fromHost, const uint8_t* p, size_t n) {
  Bound(exchanges);
  exchanges.push_back(Exchange{Ms(), fromHost, std::vector<uint8_t>(p, p + n)});
}

std::chrono::nanoseconds Emulator::Impl::ByteTime() const {
  return std::chrono::nanoseconds(opt.baud > 0 ? 10000000000LL / opt.baud : 0);
}

void Emulator::Impl::Nap(Clock::time_point until) {
  for (;;) {
    auto now = Clock::now();
    if (now >= until || stop) return;
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
    timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    pollfd p{wake[0], POLLIN, 0};
    if (ppoll(&p, 1, &ts, nullptr) > 0 && (p.revents & POLLIN)) return;
  }
}

bool Emulator::Impl::WriteSome(const uint8_t* p, size_t n, Clock::time_point* lastWrite) {
  auto deadline = Clock::now() + std::chrono::milliseconds(kWriteStallMs);
  while (n > 0) {
    const auto before = Clock::now();
    ssize_t w = write(master, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      if (n == 0 && lastWrite) *lastWrite = before;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) return false;
    if (Clock::now() >= deadline || stop) return false;
    pollfd pf{master, POLLOUT, 0};
    poll(&pf, 1, 50);
  }
  return true;
}

void Emulator::Impl::NoteReply(Clock::time_point requestEnd, Clock::time_point lineStart) {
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
    Record(false, bytes.data(), bytes.size());
  }
  Clock::time_point lastWrite{};
  bool taken = true;
  if (opt.pieceBytes > 0 && opt.pieceMs > 0) {
    taken = SendPieces(bytes, requestEnd, ready, answer, &lastWrite);
  } else if (opt.baud <= 0) {
    if (answer) NoteReply(requestEnd, Clock::now());
    taken = WriteSome(bytes.data(), bytes.size(), &lastWrite);
  } else {
    taken = SendFifo(bytes, requestEnd, answer, &lastWrite);
  }
  if (taken && !stop) NoteOut(lastWrite, bytes.size());
  return taken;
}

bool Emulator::Impl::SendFifo(const std::vector<uint8_t>& bytes, Clock::time_point requestEnd,
                              bool answer, Clock::time_point* lastWrite) {
  const auto bt = ByteTime();
  const size_t chunk = kUartFifoBytes;
  const auto from = std::max(requestEnd, lineFree);
  const auto start = std::max(Clock::now(), lineFree);
  bool taken = true;
  for (size_t sent = 0; sent < bytes.size();) {
    const size_t n = std::min(chunk, bytes.size() - sent);
    Nap(start + bt * static_cast<long>(sent + n));
    if (stop) break;
    if (sent == 0 && answer) NoteReply(from, Clock::now() - bt * static_cast<long>(n));
    if (!WriteSome(bytes.data() + sent, n, lastWrite)) {
      taken = false;
      break;
    }
    sent += n;
  }
  lineFree = start + bt * static_cast<long>(bytes.size());
  return taken;
}

bool Emulator::Impl::SendPieces(const std::vector<uint8_t>& bytes, Clock::time_point requestEnd,
                                Clock::time_point ready, bool answer,
                                Clock::time_point* lastWrite) {
  const int64_t tickNs = static_cast<int64_t>(opt.pieceMs) * 1000000;
  const size_t room = static_cast<size_t>(opt.pieceBytes);
  const bool paced = opt.baud > 0;
  const auto bt = ByteTime();
  const auto start = paced ? std::max(ready, lineFree) : ready;
  if (answer) NoteReply(paced ? std::max(requestEnd, lineFree) : requestEnd, start);
  bool taken = true;
  for (size_t sent = 0; sent < bytes.size();) {
    // The first tick at or after byte `sent` is in (on the line: its line
    // time passed) that still has room.
    const auto in = paced ? start + bt * static_cast<long>(sent + 1) : start;
    const int64_t due = std::chrono::duration_cast<std::chrono::nanoseconds>(in - t0).count();
    int64_t tick = std::max<int64_t>({1, (due + tickNs - 1) / tickNs, lastTick});
    if (tick == lastTick && tickBytes >= room) ++tick;
    const auto at = t0 + std::chrono::nanoseconds(tick * tickNs);
    size_t n = std::min(tick == lastTick ? room - tickBytes : room, bytes.size() - sent);
    if (paced) n = std::min(n, static_cast<size_t>((at - start) / bt) - sent);
    Nap(at);
    if (stop) break;
    if (!WriteSome(bytes.data() + sent, n, lastWrite)) {
      taken = false;
      break;
    }
    tickBytes = tick == lastTick ? tickBytes + n : n;
    lastTick = tick;
    sent += n;
  }
  if (paced) lineFree = start + bt * static_cast<long>(bytes.size());
  return taken;
}

void Emulator::Impl::NoteOut(Clock::time_point lastWrite, size_t bytes) {
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(lastWrite.time_since_epoch()).count();
  std::lock_guard<std::mutex> l(mu);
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
  if (!replyOpen || answerTimings.empty()) return;
  answerTimings.back().nextRequestIn =
      std::chrono::duration_cast<std::chrono::nanoseconds>(firstRead.time_since_epoch()).count();
  replyOpen = false;
}

void Emulator::Impl::AddStream(uint8_t seq, uint8_t cmd, const std::vector<std::string>& texts,
                               const std::vector<Fault>& hit, std::vector<Action>& out) {
  const size_t lines = texts.size() + 1;
  for (size_t i = 0; i < lines; ++i) {
    const int number = static_cast<int>(i) + 1;
    const Fault* stall = nullptr;
    bool badLen = false, badCs = false, at = false;
    for (const Fault& h : hit) {
      if (h.line != number) continue;
      if (h.kind == FaultKind::StreamStall) stall = &h;
      badLen |= h.kind == FaultKind::StreamBadLen;
      badCs |= h.kind == FaultKind::StreamBadChecksum;
      at |= h.kind == FaultKind::StreamAtInText;
    }
    std::vector<uint8_t> line;
    if (i < texts.size() || opt.streamEndAt == 4) {
      std::string text = i < texts.size() ? texts[i] : std::string(1, kEndMark);
      if (at) text.insert(text.empty() ? 0 : 1, text.empty() ? " @" : "@");
      line = StreamLine(seq, cmd, text, badLen);
    } else {
      line = StreamLine(seq, kEndMark, at ? " @" : "", badLen);
    }
    if (badCs) line[line.size() - 2] ^= 0x01;
    if (!stall) {
      out.push_back(Action{0, line, true});
      continue;
    }
    const auto half = line.begin() + static_cast<long>(line.size() / 2);
    out.push_back(Action{0, std::vector<uint8_t>(line.begin(), half), true});
    if (stall->delayMs <= 0) return;  // the rest never comes
    out.push_back(Action{stall->delayMs, std::vector<uint8_t>(half, line.end()), true});
  }
}

std::vector<Fault> Emulator::Impl::Match(bool ping, uint8_t code) {
  std::vector<Fault> hit;
  for (auto& af : faults) {
    bool isPing = af.fault.kind == FaultKind::PingReply;
    if (isPing != ping) continue;
    if (af.fault.command != 0 && af.fault.command != code) continue;
    ++af.seen;
    if (af.seen >= af.fault.nth && af.seen < af.fault.nth + std::max(1, af.fault.count))
      hit.push_back(af.fault);
  }
  return hit;
}

void Emulator::Impl::OnPing(uint8_t b, std::vector<Action>& out) {
  if (!present) return;
  auto hit = Match(true, b);
  if (!hit.empty()) {
    out.push_back(Action{0, {hit.front().status}});
    return;
  }
  if (b == 0x04) {
    out.push_back(Action{0, {0x04}});
    return;
  }
  // ready ping
  if (busyPingsLeft > 0) {
    --busyPingsLeft;
    return;
  }
  if (Clock::now() < busyUntil) return;
  if (printer.PaperOut()) {
    out.push_back(Action{0, {0x07}});
    if (paperPingsLeft > 0 && --paperPingsLeft == 0) printer.SetPaperOut(false);
    return;
  }
  out.push_back(Action{0, {0x05}});
}

void Emulator::Impl::OnFrame(std::vector<Action>& out) {
  const std::vector<uint8_t>& f = frame;
  size_t n = f.size();
  uint8_t cs = Checksum(&f[1], n - 4);
  bool ok = f[n - 1] == kLf && f[n - 3] == (0x30 | (cs >> 4)) && f[n - 2] == (0x30 | (cs & 0x0F));
  if (!present) return;
  if (!ok) {
    out.push_back(Action{0, {kNak}});
    return;
  }
  Bound(requests);
  requests.push_back(f);
  uint8_t seq = f[2], cmd = f[3];
  std::string data(f.begin() + 4, f.end() - 3);

  auto hit = Match(false, cmd);
  const Fault* replace = nullptr;
  int delay = 0;
  bool packet = false, badCs = false, wrongSeq = false, noLf = false, tooShort = false;
  bool paperAfter = false, busyAfter = false, lost = false;
  const Fault* executedStatus = nullptr;
  Fault paperFault{}, busyFault{};
  std::vector<Fault> streamFaults;
  Answer a;
  for (const Fault& h : hit) {
    if (ReplacesAnswer(h.kind)) {
      if (!replace) replace = &h;
      continue;
    }
    if (IsStreamFault(h.kind)) {
      streamFaults.push_back(h);
      continue;
    }
    switch (h.kind) {
      case FaultKind::Delay: delay += h.delayMs; break;
      case FaultKind::StatusPacket: packet = true; break;
      case FaultKind::BadChecksum: badCs = true; break;
      case FaultKind::WrongSeq: wrongSeq = true; break;
      case FaultKind::NoLineFeed: noLf = true; break;
      case FaultKind::TooShort: tooShort = true; break;
      case FaultKind::PaperOutAfter: paperAfter = true; paperFault = h; break;
      case FaultKind::BusyAfter: busyAfter = true; busyFault = h; break;
      case FaultKind::ExecutedStatus: if (!executedStatus) executedStatus = &h; break;
      case FaultKind::LostAnswer: lost = true; break;
      default: break;
    }
  }

  std::vector<uint8_t> answer;
  if (replace) {
    switch (replace->kind) {
      case FaultKind::Status: answer = ShortAnswer(replace->status); break;
      case FaultKind::Nak: answer = {kNak}; break;
      case FaultKind::CannotDo: answer = {0x0E}; break;
      case FaultKind::Incompatible: answer = {0x03}; break;
      default: break;  // silence
    }
  } else {
    a = printer.Execute(cmd, data);
    if (paperAfter) {
      printer.SetPaperOut(true);
      paperPingsLeft = paperFault.readyPings;
    }
    if (busyAfter) {
      busyPingsLeft = busyFault.readyPings;
      if (busyFault.readyPings <= 0)
        busyUntil = Clock::now() + std::chrono::milliseconds(busyFault.delayMs);
    }
    if (executedStatus) {
      answer = ShortAnswer(executedStatus->status);
    } else if (wrongSeq) {
      uint8_t other = static_cast<uint8_t>(seq >= 0xFE ? 0x20 : seq + 1);
      answer = DataAnswer(other, cmd, a.isData ? a.data : std::string());
    } else if (a.isData) {
      answer = DataAnswer(seq, cmd, a.data);
    } else {
      answer = ShortAnswer(a.status);
    }
    if (opt.lenOver > 0 && answer[0] == kStx)
      SetLen(answer, static_cast<uint8_t>(std::min(0xFF, answer[1] + opt.lenOver)));
    if (tooShort) answer = {kStx, 0x23, seq, kLf};
    if (badCs && answer.size() >= 3) answer[answer.size() - 2] ^= 0x01;
    if (noLf && !answer.empty()) answer.back() = 0x0D;
    if (lost) answer.clear();
  }
  if (packet) {
    std::string s = printer.StatusBytes();
    std::vector<uint8_t> p{0x1D};
    for (size_t i = 0; i < 4; ++i) p.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0x80);
    out.push_back(Action{delay, p});
    delay = 0;
  }
  out.push_back(Action{delay, answer});
  if (a.stream) AddStream(seq, cmd, a.lines, streamFaults, out);
}

void Emulator::Impl::Feed(uint8_t b, std::vector<Action>& out) {
  lastByte = Clock::now();
  switch (state) {
    case Parse::Idle:
      if (b == kPingPrefix) state = Parse::Ping;
      else if (b == kStx) StartFrame();
      else if (b == kRawPrefix) StartRaw();
      break;  // anything else is noise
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
      frame.push_back(b);
      if (frame.size() == 2) {
        if (b < 0x23) {  // no room for SEQ and CMD: not a frame
          state = Parse::Idle;
          return;
        }
        frameSize = static_cast<size_t>(b) - 0x23 + kMinFrame;
      }
      if (StartsLogo()) {
        state = Parse::Logo;
        logoSlot = frame[3] == 'L' ? -1 : kSlotDigitDue;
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
      break;  // until the line goes quiet
    case Parse::Raw:
      raw.push_back(static_cast<char>(b));
      switch (printer.RawCommandProgress(raw)) {
        case RawProgress::More: break;
        case RawProgress::Complete: EndRaw(out); break;
        case RawProgress::CompleteBeforeLast:
          raw.pop_back();
          EndRaw(out);
          Feed(b, out);
          break;
        case RawProgress::NotRaw:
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

void Emulator::Impl::EndRaw(std::vector<Action>& out) {
  state = Parse::Idle;
  if (!present) return;
  std::string reply = printer.ExecuteRaw(raw);
  if (!reply.empty()) out.push_back(Action{0, std::vector<uint8_t>(reply.begin(), reply.end())});
}

bool Emulator::Impl::StartsLogo() const {
  return frame.size() == 4 && frame[1] == '9' && frame[2] == '7' &&
         (frame[3] == 'L' || frame[3] == 'M');
}

void Emulator::Impl::RefuseLogo(std::vector<Action>& out) {
  state = Parse::Drop;
  if (present) out.push_back(Action{0, {kCannotDo}});
}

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
  const bool kept = printer.TakeLogo(logoSlot, logo);
  logo.clear();
  if (!present) return;
  out.push_back(Action{0, kept ? ShortAnswer(0) : std::vector<uint8_t>{kCannotDo}});
}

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
      timeout = left < 1 ? 1 : static_cast<int>(left);
    }
    pollfd p[2] = {{master, POLLIN, 0}, {wake[0], POLLIN, 0}};
    int r = poll(p, 2, timeout);
    if (stop) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents & POLLIN) {
      char tmp[64];
      while (read(wake[0], tmp, sizeof tmp) > 0) {
      }
    }
    std::vector<Action> actions;
    Clock::time_point requestEnd = Clock::now();
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        auto now = Clock::now();
        {
          std::lock_guard<std::mutex> l(mu);
          Record(true, buf, static_cast<size_t>(n));
          NoteIn(now);
        }
        requestEnd = now;
        if (opt.baud > 0) {  // the bytes take their line time to arrive
          lineFree = std::max(lineFree, now) + ByteTime() * n;
          requestEnd = lineFree;
          Nap(lineFree);
        }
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
      if (PauseMs() > 0 && Clock::now() - lastByte >= std::chrono::milliseconds(PauseMs())) {
        if (state == Parse::Raw) EndRaw(actions);
        state = Parse::Idle;
      }
    }
    bool streamTaken = true;
    Clock::time_point ready = Clock::now();
    for (const Action& a : actions) {
      if (stop) break;
      if (a.stream && !streamTaken) continue;  // nobody reads the rest
      if (a.sleepMs > 0) {
        Nap(Clock::now() + std::chrono::milliseconds(a.sleepMs));
        ready = Clock::now();
      }
      const bool taken = Send(a.bytes, requestEnd, ready, !a.stream);
      if (a.stream) streamTaken = taken;
    }
  }
}

bool Emulator::Impl::Open() {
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
  cfmakeraw(&t);
  // The port says the speed the line is paced at, as a real one does, unless
  // told to say another (as a bridge or a USB port does).
  const speed_t speed = SpeedCode(opt.ptyBaud > 0 ? opt.ptyBaud : opt.baud);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(slave, TCSANOW, &t) != 0) return false;
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  if (pipe(wake) != 0) return false;
  for (int fd : wake) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (opt.linkPath.empty()) {
    static std::atomic<int> counter{0};
    path = "/tmp/fpemu-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  } else {
    path = opt.linkPath;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) return false;  // never replace a real file
    unlink(path.c_str());
  }
  return symlink(ptsName.c_str(), path.c_str()) == 0;
}

void Emulator::Impl::Close() {
  if (!path.empty()) {
    char target[256];
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n > 0) {
      target[n] = 0;
      if (ptsName == target) unlink(path.c_str());
    }
  }
  for (int* fd : {&master, &slave, &wake[0], &wake[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace fpemu
