// The link side of the emulated printer: the pseudo-terminal, pings, frames,
// checksums, faults and the record of what went over the line.
#include "fp_emulator.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "printer.h"

namespace fpemu {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kPingPrefix = 0x03;
constexpr uint8_t kRawPrefix = 0x1D;             // an unframed command follows
constexpr int kRawPauseMs = 20;                  // a pause ends an unframed command
constexpr uint8_t kCannotDo = 0x0E;
constexpr size_t kMinFrame = 7;                  // STX LEN SEQ CMD CS1 CS2 LF
constexpr size_t kMaxAnswerData = 248;           // what the host can take in one answer
constexpr size_t kMaxStreamText = 0xFF - 0x23;   // a stream line's LEN must fit its byte
constexpr uint8_t kEndMark = '@';
constexpr int kPartialFrameMs = 1000;            // a frame left half-sent is dropped
constexpr int kRefusedLogoQuietMs = 100;         // the rest of a refused logo ends at a pause
constexpr size_t kReadChunk = 512;
constexpr size_t kMaxRecord = 200000;            // exchanges / requests kept (oldest half dropped)
constexpr int kWriteStallMs = 2000;              // give up a write the host does not drain
// A paced answer reaches the host in pieces of about this much line time, as
// a USB serial adapter hands them over; never less than one byte.
constexpr std::chrono::microseconds kChunkLineTime{1000};
constexpr unsigned long kPacingSlackNs = 1000;  // timer slack of the serving thread

uint8_t Checksum(const uint8_t* p, size_t n) {
  uint8_t c = 0;
  for (size_t i = 0; i < n; ++i) c ^= p[i];
  return c;
}

std::vector<uint8_t> ShortAnswer(uint8_t status) {
  std::vector<uint8_t> a(7);
  a[0] = kAck;
  a[1] = 'A';
  uint8_t hi = status >> 4;
  a[2] = static_cast<uint8_t>(hi < 10 ? '0' + hi : 'A' + hi - 10);
  a[3] = static_cast<uint8_t>(0x30 | (status & 0x0F));
  uint8_t cs = Checksum(&a[1], 3);
  a[4] = static_cast<uint8_t>(0x30 | (cs >> 4));
  a[5] = static_cast<uint8_t>(0x30 | (cs & 0x0F));
  a[6] = kLf;
  return a;
}

std::vector<uint8_t> DataAnswer(uint8_t seq, uint8_t cmd, std::string data) {
  if (data.size() > kMaxAnswerData) data.resize(kMaxAnswerData);
  for (char& c : data)
    if (c == '\n') c = ' ';  // the first LF ends an answer
  std::vector<uint8_t> a;
  a.reserve(data.size() + 7);
  a.push_back(kStx);
  size_t len = data.size() + 0x23;
  a.push_back(static_cast<uint8_t>(len > 0xFF ? 0xFF : len));
  a.push_back(seq);
  a.push_back(cmd);
  a.insert(a.end(), data.begin(), data.end());
  uint8_t cs = Checksum(&a[1], a.size() - 1);
  a.push_back(static_cast<uint8_t>(0x30 | (cs >> 4)));
  a.push_back(static_cast<uint8_t>(0x30 | (cs & 0x0F)));
  a.push_back(kLf);
  return a;
}

bool IsStreamFault(FaultKind k) {
  return k == FaultKind::StreamStall || k == FaultKind::StreamBadLen ||
         k == FaultKind::StreamBadChecksum || k == FaultKind::StreamAtInText;
}

// One line of a stream, laid out as a data answer: STX LEN SEQ CMD text CS1 CS2 LF.
std::vector<uint8_t> StreamLine(uint8_t seq, uint8_t cmd, std::string text, bool badLen) {
  if (text.size() > kMaxStreamText) text.resize(kMaxStreamText);
  std::vector<uint8_t> line = DataAnswer(seq, cmd, text);
  if (badLen) {
    ++line[1];
    uint8_t cs = Checksum(&line[1], line.size() - 4);
    line[line.size() - 3] = static_cast<uint8_t>(0x30 | (cs >> 4));
    line[line.size() - 2] = static_cast<uint8_t>(0x30 | (cs & 0x0F));
  }
  return line;
}

bool ReplacesAnswer(FaultKind k) {
  return k == FaultKind::Status || k == FaultKind::Nak || k == FaultKind::CannotDo ||
         k == FaultKind::Incompatible || k == FaultKind::Silence;
}

void AppendJournalFile(const std::string& path, const PrintedDocument& d) {
  std::ofstream out(path, std::ios::app | std::ios::binary);
  if (!out) return;
  out << "=== " << d.kind << ' ' << d.number;
  if (!d.title.empty()) out << ' ' << d.title;
  if (d.cancelled) out << " CANCELLED";
  out << " ===\n";
  for (const auto& l : d.lines) out << l << '\n';
  out << "=== end ===\n";
}

}  // namespace

struct Emulator::Impl {
  struct ActiveFault {
    Fault fault;
    int seen = 0;
  };
  // One step of a reply: wait, then write.
  struct Action {
    int sleepMs = 0;
    std::vector<uint8_t> bytes;
    bool stream = false;  // a line of a stream: not an answer; dropped once a write fails
  };
  // Logo: an unframed transfer being read; Drop: the rest of a refused one;
  // Raw: an unframed 0x1D command.
  enum class Parse { Idle, Ping, Frame, Logo, Drop, Raw };

  Options opt;
  mutable std::mutex mu;
  Printer printer;
  int master = -1, slave = -1;
  int wake[2] = {-1, -1};
  std::string path, ptsName;
  std::thread thread;
  std::atomic<bool> stop{false};
  bool running = false;
  Clock::time_point t0 = Clock::now();

  std::vector<Exchange> exchanges;
  std::vector<std::vector<uint8_t>> requests;
  std::vector<ActiveFault> faults;
  bool present = true;
  int paperPingsLeft = 0;      // > 0: paper comes back after that many 0x07 replies
  Clock::time_point busyUntil{};
  int busyPingsLeft = 0;

  Parse state = Parse::Idle;
  std::vector<uint8_t> frame;
  size_t frameSize = 0;
  static constexpr int kSlotDigitDue = -2;
  int logoSlot = 0;
  std::string logo;
  uint32_t logoSize = 0;
  std::string raw;  // the unframed command so far, without its 0x1D
  Clock::time_point lastByte{};
  Clock::time_point lineFree{};  // paced line: when the last byte in or out has passed
  ReplyTimes replies;

  uint32_t Ms() const {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
  }

  template <class T>
  static void Bound(std::vector<T>& v) {
    if (v.size() >= kMaxRecord) v.erase(v.begin(), v.begin() + static_cast<long>(v.size() / 2));
  }

  void Record(bool fromHost, const uint8_t* p, size_t n) {
    Bound(exchanges);
    exchanges.push_back(Exchange{Ms(), fromHost, std::vector<uint8_t>(p, p + n)});
  }

  std::chrono::nanoseconds ByteTime() const {
    return std::chrono::nanoseconds(opt.baud > 0 ? 10000000000LL / opt.baud : 0);
  }

  // Sleeps until an absolute time, waking early only for Stop().
  void Nap(Clock::time_point until) {
    for (;;) {
      auto now = Clock::now();
      if (now >= until || stop) return;
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
      timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
      pollfd p{wake[0], POLLIN, 0};
      if (ppoll(&p, 1, &ts, nullptr) > 0 && (p.revents & POLLIN)) return;
    }
  }

  bool WriteSome(const uint8_t* p, size_t n) {
    auto deadline = Clock::now() + std::chrono::milliseconds(kWriteStallMs);
    while (n > 0) {
      ssize_t w = write(master, p, n);
      if (w > 0) {
        p += w;
        n -= static_cast<size_t>(w);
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

  // Counts the time from the request's end to the answer going on the line.
  void NoteReply(Clock::time_point requestEnd, Clock::time_point lineStart) {
    const int64_t ns = std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(lineStart - requestEnd).count());
    std::lock_guard<std::mutex> l(mu);
    ++replies.answers;
    replies.totalNs += ns;
    replies.maxNs = std::max(replies.maxNs, ns);
  }

  // Writes an answer to a request that ended (last byte arrived) at requestEnd.
  // Paced, each piece is released once its last byte's line time has passed,
  // on deadlines counted from the answer's start, so a late wake-up delays one
  // piece and never the ones after it.
  // Stream lines are not answers and leave the reply times alone. False when
  // the host did not take the bytes.
  bool Send(const std::vector<uint8_t>& bytes, Clock::time_point requestEnd, bool answer = true) {
    if (bytes.empty()) return true;
    {
      std::lock_guard<std::mutex> l(mu);
      Record(false, bytes.data(), bytes.size());
    }
    if (opt.baud <= 0) {
      if (answer) NoteReply(requestEnd, Clock::now());
      return WriteSome(bytes.data(), bytes.size());
    }
    const auto bt = ByteTime();
    const size_t chunk = std::max<size_t>(
        1, static_cast<size_t>(std::chrono::nanoseconds(kChunkLineTime).count() / bt.count()));
    const auto from = std::max(requestEnd, lineFree);
    const auto start = std::max(Clock::now(), lineFree);
    bool taken = true;
    for (size_t sent = 0; sent < bytes.size();) {
      const size_t n = std::min(chunk, bytes.size() - sent);
      Nap(start + bt * static_cast<long>(sent + n));
      if (stop) break;
      if (sent == 0 && answer) NoteReply(from, Clock::now() - bt * static_cast<long>(n));
      if (!WriteSome(bytes.data() + sent, n)) {
        taken = false;
        break;
      }
      sent += n;
    }
    lineFree = start + bt * static_cast<long>(bytes.size());
    return taken;
  }

  // The lines of a stream and its end line, with the stream faults that hit them.
  void AddStream(uint8_t seq, uint8_t cmd, const std::vector<std::string>& texts,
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

  // Faults that match this event; counts it for every fault that looks at it.
  std::vector<Fault> Match(bool ping, uint8_t code) {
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

  void OnPing(uint8_t b, std::vector<Action>& out) {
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

  void OnFrame(std::vector<Action>& out) {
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

  void Feed(uint8_t b, std::vector<Action>& out) {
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

  void StartRaw() {
    state = Parse::Raw;
    raw.clear();
  }

  void EndRaw(std::vector<Action>& out) {
    state = Parse::Idle;
    if (!present) return;
    std::string reply = printer.ExecuteRaw(raw);
    if (!reply.empty()) out.push_back(Action{0, std::vector<uint8_t>(reply.begin(), reply.end())});
  }

  // STX "97L" (the logo) or STX "97M" and a slot digit start the logo
  // transfer; this printer has no framed command 'L' or 'M' to mistake.
  bool StartsLogo() const {
    return frame.size() == 4 && frame[1] == '9' && frame[2] == '7' &&
           (frame[3] == 'L' || frame[3] == 'M');
  }

  void RefuseLogo(std::vector<Action>& out) {
    state = Parse::Drop;
    if (present) out.push_back(Action{0, {kCannotDo}});
  }

  // The BMP is read by its size field, kept by the printer when it is good,
  // and answered with a short answer or refused with 0x0E.
  void OnLogoByte(uint8_t b, std::vector<Action>& out) {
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

  // A frame or a logo is under way: it is dropped after a pause of this
  // length; a raw command ends at its pause (0: nothing under way).
  int PauseMs() const {
    if (state == Parse::Frame || state == Parse::Logo) return kPartialFrameMs;
    if (state == Parse::Raw) return kRawPauseMs;
    return state == Parse::Drop ? kRefusedLogoQuietMs : 0;
  }

  void StartFrame() {
    state = Parse::Frame;
    frame.clear();
    frame.push_back(kStx);
    frameSize = 0;
  }

  void Run() {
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
      for (const Action& a : actions) {
        if (stop) break;
        if (a.stream && !streamTaken) continue;  // nobody reads the rest
        if (a.sleepMs > 0) Nap(Clock::now() + std::chrono::milliseconds(a.sleepMs));
        const bool taken = Send(a.bytes, requestEnd, !a.stream);
        if (a.stream) streamTaken = taken;
      }
    }
  }

  bool Open() {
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
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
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

  void Close() {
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
};

Emulator::Emulator(Options options) : impl_(new Impl) {
  impl_->opt = options;
  impl_->printer.SetLastReceipt(options.lastReceipt);
  impl_->printer.SetServiceCode(options.serviceCode);
  if (!options.journalPath.empty()) {
    std::string p = options.journalPath;
    impl_->printer.OnPrinted([p](const PrintedDocument& d) { AppendJournalFile(p, d); });
  }
}

Emulator::~Emulator() { Stop(); }

bool Emulator::Start() {
  Impl& m = *impl_;
  if (m.running) return true;
  if (!m.Open()) {
    m.Close();
    return false;
  }
  m.t0 = Clock::now();
  m.stop = false;
  m.running = true;
  m.thread = std::thread([&m] { m.Run(); });
  return true;
}

void Emulator::Stop() {
  Impl& m = *impl_;
  if (!m.running) return;
  m.stop = true;
  if (write(m.wake[1], "x", 1) < 0) {
  }
  m.thread.join();
  m.running = false;
  m.Close();
}

const std::string& Emulator::Path() const { return impl_->path; }

void Emulator::AddFault(const Fault& fault) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->faults.push_back(Impl::ActiveFault{fault, 0});
}

void Emulator::ClearFaults() {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->faults.clear();
  impl_->busyPingsLeft = 0;
  impl_->busyUntil = Clock::time_point{};
}

void Emulator::SetPaperOut(bool out) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->printer.SetPaperOut(out);
  impl_->paperPingsLeft = 0;
}

void Emulator::SetPresent(bool present) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->present = present;
}

void Emulator::AddItem(int number, const std::string& name, double price, char vatGroup) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->printer.AddItem(number, name, std::llround(price * 100), vatGroup);
}

void Emulator::SetPaymentName(int type, const std::string& name) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->printer.SetPaymentName(type, name);
}

void Emulator::SetParameterFlagCount(int count) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->printer.SetParameterFlagCount(count);
}

std::string Emulator::RawText() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->printer.RawText();
}

void Emulator::SetItemDatabaseId(uint16_t id) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->printer.SetItemDatabaseId(id);
}

uint16_t Emulator::ItemDatabaseId() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->printer.ItemDatabaseId();
}

int Emulator::ItemCount() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->printer.ItemCount();
}

void Emulator::RefuseItem(int number, bool refused) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->printer.SetItemRefused(number, refused);
}

void Emulator::SetReportUncommitted(bool on) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->printer.SetReportUncommitted(on);
}

void Emulator::AddPrintedDocument(const PrintedDocument& document) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->printer.AddPrinted(document);
}

std::vector<Exchange> Emulator::Exchanges() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->exchanges;
}

std::vector<std::vector<uint8_t>> Emulator::Requests() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->requests;
}

std::vector<PrintedDocument> Emulator::Journal() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->printer.Journal();
}

PrintedDocument Emulator::CurrentDocument() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->printer.Current();
}

int Emulator::CountDocuments(const std::string& kind) const {
  std::lock_guard<std::mutex> l(impl_->mu);
  int n = 0;
  for (const auto& d : impl_->printer.Journal())
    if (d.kind == kind && d.closed && !d.cancelled) ++n;
  return n;
}

Totals Emulator::GetTotals() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->printer.GetTotals();
}

std::string Emulator::DisplayLine(int line) const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->printer.Display(line);
}

std::string Emulator::Logo(int slot) const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->printer.Logo(slot);
}

std::string Emulator::NamedData(const std::string& name) const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->printer.NamedData(name);
}

void Emulator::ResetRecord() {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->exchanges.clear();
  impl_->requests.clear();
  impl_->replies = ReplyTimes();
}

ReplyTimes Emulator::GetReplyTimes() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->replies;
}

}  // namespace fpemu
