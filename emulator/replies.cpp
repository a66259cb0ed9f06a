// The printer's replies to pings and frames, and the faults that hit them.
#include <algorithm>
#include <string>

#include "emulator_impl.h"

namespace fpemu {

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
    // With opt.streamEndAt 4 the end line keeps the command byte and carries kEndMark as its text.
    // Otherwise kEndMark takes the command byte's place and the text is empty.
    if (i < texts.size() || opt.streamEndAt == 4) {
      std::string text = i < texts.size() ? texts[i] : std::string(1, kEndMark);
      // The '@' goes after the first character, so it is never the first byte of the text. An
      // empty text gets " @" for the same reason.
      if (at) text.insert(text.empty() ? 0 : 1, text.empty() ? " @" : "@");
      line = StreamLine(seq, cmd, text, badLen);
    } else {
      line = StreamLine(seq, kEndMark, at ? " @" : "", badLen);
    }
    // The byte before LF is CS2. Flipping bit 0 keeps it in the 0x30..0x3F range but makes it
    // disagree with the frame.
    if (badCs) line[line.size() - 2] ^= 0x01;
    if (!stall) {
      out.push_back(Action{0, line, true});
      continue;
    }
    // The split rounds down: a 9-byte line goes out as 4 bytes, then 5.
    const auto half = line.begin() + static_cast<long>(line.size() / 2);
    out.push_back(Action{0, std::vector<uint8_t>(line.begin(), half), true});
    // Returning here also drops every later line of the stream, not just the rest of this one.
    if (stall->delayMs <= 0) return;  // the rest never comes
    out.push_back(Action{stall->delayMs, std::vector<uint8_t>(half, line.end()), true});
  }
}

// Each fault counts every ping or frame it could apply to (command 0 matches any code), even
// outside its window. It hits while seen is in [nth, nth + max(1, count)): nth 2 and count 3 hit
// the 2nd, 3rd and 4th match, and count 0 hits the nth only.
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
    // A matching ping fault answers with its status byte in place of everything below, the 0x04
    // echo included.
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
    // With paperPingsLeft 2, the first two ready pings get 0x07 and the second clears paper-out,
    // so the third gets 0x05. With 0, paper stays out until set otherwise.
    if (paperPingsLeft > 0 && --paperPingsLeft == 0) printer.SetPaperOut(false);
    return;
  }
  out.push_back(Action{0, {0x05}});
}

// Sorts the frame's hits into one FrameFaults. For replacing faults, status packets and executed
// statuses the first hit wins, while delays add up. PaperOutAfter and BusyAfter keep the last hit.
// Stream faults are kept for AddStream.
Emulator::Impl::FrameFaults Emulator::Impl::FaultsFor(uint8_t cmd) {
  FrameFaults f;
  for (const Fault& h : Match(false, cmd)) {
    if (ReplacesAnswer(h.kind)) {
      if (!f.replace) f.replace = h;
      continue;
    }
    if (IsStreamFault(h.kind)) {
      f.stream.push_back(h);
      continue;
    }
    switch (h.kind) {
      case FaultKind::Delay: f.delayMs += h.delayMs; break;
      case FaultKind::StatusPacket: if (!f.packet) f.packet = h; break;
      case FaultKind::BadChecksum: f.badCs = true; break;
      case FaultKind::WrongSeq: f.wrongSeq = true; break;
      case FaultKind::NoLineFeed: f.noLf = true; break;
      case FaultKind::TooShort: f.tooShort = true; break;
      case FaultKind::PaperOutAfter: f.paperAfter = h; break;
      case FaultKind::BusyAfter: f.busyAfter = h; break;
      case FaultKind::ExecutedStatus: if (!f.executedStatus) f.executedStatus = h; break;
      case FaultKind::LostAnswer: f.lost = true; break;
      default: break;
    }
  }
  return f;
}

std::vector<uint8_t> Emulator::Impl::BuildAnswer(const FrameFaults& f, uint8_t seq, uint8_t cmd,
                                                 const std::string& data, Answer* done) {
  // A replacing fault skips Execute, so the printer state does not change and *done stays a plain
  // short answer with no stream.
  if (f.replace) {
    switch (f.replace->kind) {
      case FaultKind::Status: return ShortAnswer(f.replace->status);
      case FaultKind::Nak: return {kNak};
      case FaultKind::CannotDo: return {kCannotDo};
      case FaultKind::Incompatible: return {0x03};
      default: return {};  // silence
    }
  }
  *done = printer.Execute(cmd, data);
  const Answer& a = *done;
  if (f.paperAfter) {
    printer.SetPaperOut(true);
    paperPingsLeft = f.paperAfter->readyPings;
  }
  if (f.busyAfter) {
    // A positive readyPings makes the printer busy for that many ready pings. Otherwise it stays
    // busy for delayMs of wall time.
    busyPingsLeft = f.busyAfter->readyPings;
    if (f.busyAfter->readyPings <= 0)
      busyUntil = Clock::now() + std::chrono::milliseconds(f.busyAfter->delayMs);
  }
  std::vector<uint8_t> answer;
  if (f.executedStatus) {
    answer = ShortAnswer(f.executedStatus->status);
  } else if (f.wrongSeq) {
    // The wrong sequence is the next one, wrapping from 0xFE or 0xFF to 0x20. It always goes out
    // as a data answer, with empty data when the printer gave a short answer.
    uint8_t other = static_cast<uint8_t>(seq >= 0xFE ? 0x20 : seq + 1);
    answer = DataAnswer(other, cmd, a.isData ? a.data : std::string());
  } else if (a.isData) {
    answer = DataAnswer(seq, cmd, a.data);
  } else {
    answer = ShortAnswer(a.status);
  }
  // Only data answers (starting with STX) get the longer LEN, capped at 0xFF. SetLen then makes
  // the checksum match, so only the length is off.
  if (opt.lenOver > 0 && answer[0] == kStx)
    SetLen(answer, static_cast<uint8_t>(std::min(0xFF, answer[1] + opt.lenOver)));
  // The later faults apply to whatever answer stands by then. A lost answer has still been
  // executed.
  if (f.tooShort) answer = {kStx, 0x23, seq, kLf};
  if (f.badCs && answer.size() >= 3) answer[answer.size() - 2] ^= 0x01;
  if (f.noLf && !answer.empty()) answer.back() = 0x0D;
  if (f.lost) answer.clear();
  return answer;
}

// A status packet is 0x1D, then four status bytes (the printer's own or the fault's), padded with
// 0x80, then cut or zero-filled to packetBytes. With delay 0 it goes in front of the answer in the
// same action. Otherwise it gets the frame's delay and the answer takes the packet's delayMs.
void Emulator::Impl::HandOut(const FrameFaults& f, uint8_t seq, uint8_t cmd, const Answer& done,
                             std::vector<uint8_t> answer, std::vector<Action>& out) {
  int delay = f.delayMs;
  if (f.packet) {
    std::string s = printer.StatusBytes();
    if (!f.packet->packetStatus.empty())
      s.assign(f.packet->packetStatus.begin(), f.packet->packetStatus.end());
    std::vector<uint8_t> p{kRawPrefix};
    for (size_t i = 0; i < 4; ++i) p.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0x80);
    p.resize(static_cast<size_t>(f.packet->packetBytes));
    if (f.packet->delayMs == 0) {
      answer.insert(answer.begin(), p.begin(), p.end());
    } else {
      out.push_back(Action{delay, p});
      delay = f.packet->delayMs;
    }
  }
  out.push_back(Action{delay, std::move(answer)});
  if (done.stream) AddStream(seq, cmd, done.lines, f.stream, out);
}

// Each registered action counts down on frames of its command and fires once, when nth reaches 0,
// then it is removed. With nth 2 it runs on the second such frame. It runs after Execute but
// before the answer is handed out.
void Emulator::Impl::RunRequestActions(uint8_t cmd) {
  for (auto it = requestActions.begin(); it != requestActions.end();) {
    if (it->command == cmd && --it->nth <= 0) {
      it->action();
      it = requestActions.erase(it);
    } else {
      ++it;
    }
  }
}

void Emulator::Impl::OnFrame(std::vector<Action>& out) {
  const std::vector<uint8_t>& f = frame;
  size_t n = f.size();
  // The checksum covers LEN through the last data byte: n - 4 bytes, leaving out STX, CS1, CS2 and
  // LF. Each nibble is sent as 0x30 | nibble.
  uint8_t cs = Checksum(&f[1], n - 4);
  bool ok = f[n - 1] == kLf && f[n - 3] == (0x30 | (cs >> 4)) && f[n - 2] == (0x30 | (cs & 0x0F));
  // An absent printer stays silent even for a bad frame. A present one answers a bad frame with
  // NAK, and nothing is executed or recorded.
  if (!present) return;
  if (!ok) {
    out.push_back(Action{0, {kNak}});
    return;
  }
  Bound(requests);
  requests.push_back(f);
  const uint8_t seq = f[2], cmd = f[3];
  const FrameFaults hit = FaultsFor(cmd);
  Answer done;
  std::vector<uint8_t> answer =
      BuildAnswer(hit, seq, cmd, std::string(f.begin() + 4, f.end() - 3), &done);
  RunRequestActions(cmd);
  HandOut(hit, seq, cmd, done, std::move(answer), out);
}

}  // namespace fpemu
