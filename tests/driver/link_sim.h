// A scripted printer line for driver tests: a pty whose far end answers with
// bytes scheduled on a virtual clock. It is also the driver's clock, so
// waits of seconds pass at once and every test runs the same way each time.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "pty_pair.h"

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Repeat(const Bytes& b, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), b.begin(), b.end());
  return out;
}

inline std::string Hex(const Bytes& b) {
  std::string s;
  char cell[4];
  for (uint8_t x : b) {
    snprintf(cell, sizeof cell, "%02x ", x);
    s += cell;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

class ScriptedLine : public LinkClock {
 public:
  // Virtual time starts just below the 2^32 wrap so every wait crosses it.
  static constexpr uint32_t kBase = 0xFFFFF000u;

  ScriptedLine() : master_(pty_.master()) { previous_ = SetLinkClock(this); }
  ~ScriptedLine() override { SetLinkClock(previous_); }

  bool ok() const { return pty_.ok(); }
  const char* Path() const { return pty_.Path().c_str(); }
  uint32_t Elapsed() const { return static_cast<uint32_t>(now_ / 1000); }
  uint64_t ElapsedUs() const { return now_; }

  // The printer sends bytes at ms after the line was made (or at once).
  void At(uint32_t ms, const Bytes& bytes) { AtUs(uint64_t{ms} * 1000, bytes); }
  void AtUs(uint64_t us, const Bytes& bytes) { schedule_.emplace(us < now_ ? now_ : us, bytes); }
  void Now(const Bytes& bytes) { AtUs(now_, bytes); }
  // A byte every step ms from first up to last.
  void Every(uint32_t first, uint32_t step, uint32_t last, const Bytes& bytes) {
    for (uint32_t t = first; t <= last; t += step) At(t, bytes);
  }

  // Everything the host wrote, waiting (briefly, real time) for at least
  // expect bytes to come through the pty.
  Bytes HostBytes(size_t expect = 0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    Drain(0);
    while (host_.size() < expect && std::chrono::steady_clock::now() < until) Drain(10);
    Drain(10);
    return host_;
  }
  void ForgetHost() {
    Drain(10);
    host_.clear();
  }

  const std::vector<unsigned>& Sleeps() const { return sleeps_; }
  // Bytes the printer had sent that the driver never read.
  int Unread() { return test_support::Unread(pty_.slave()); }

  // LinkClock
  uint32_t TickMs() override {
    Deliver();
    return kBase + Elapsed();
  }
  void SleepMs(unsigned ms) override {
    sleeps_.push_back(ms);
    now_ += uint64_t{ms} * 1000;
    Deliver();
  }
  bool WaitReadable(int fd, unsigned ms) override {
    Deliver();
    if (test_support::Readable(fd, 0)) return true;
    if (!schedule_.empty() && schedule_.begin()->first <= now_ + uint64_t{ms} * 1000) {
      now_ = schedule_.begin()->first;
      Deliver();
      return test_support::Readable(fd, 0);
    }
    now_ += ms ? uint64_t{ms} * 1000 : 1000;  // time passes even for a zero wait, as on a real line
    return false;
  }

 private:
  void Drain(int waitMs) { test_support::ReadWhileArriving(master_, waitMs, &host_); }

  // Puts every byte due by now on the line and waits until the driver's
  // side can read all of it.
  void Deliver() {
    Drain(0);
    while (!schedule_.empty() && schedule_.begin()->first <= now_) {
      Bytes b = schedule_.begin()->second;
      schedule_.erase(schedule_.begin());
      int before = Unread();
      if (!b.empty() && write(master_, b.data(), b.size()) != static_cast<ssize_t>(b.size()))
        continue;
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (Unread() < before + static_cast<int>(b.size()) &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      Drain(0);
    }
  }

  test_support::Pty pty_;
  const int master_;
  uint64_t now_ = 0;  // microseconds since the line was made
  std::multimap<uint64_t, Bytes> schedule_;
  Bytes host_;
  std::vector<unsigned> sleeps_;
  LinkClock* previous_ = nullptr;
};

// Frames and answers as a printer writes them.
inline Bytes Checksum(const Bytes& body) {
  uint8_t x = 0;
  for (uint8_t b : body) x ^= b;
  return {static_cast<uint8_t>(0x30 | (x >> 4)), static_cast<uint8_t>(0x30 | (x & 0x0F))};
}

inline Bytes ShortAnswer(uint8_t s1, uint8_t s2, uint8_t a = 0x20) {
  Bytes body = {a, s1, s2};
  return Cat({{0x06}, body, Checksum(body), {0x0A}});
}

inline Bytes DataAnswer(uint8_t seq, uint8_t cmd, const std::string& data) {
  Bytes body = {static_cast<uint8_t>(data.size() + 0x23), seq, cmd};
  body.insert(body.end(), data.begin(), data.end());
  return Cat({{0x02}, body, Checksum(body), {0x0A}});
}

inline Bytes RequestFrame(uint8_t seq, uint8_t cmd, const Bytes& data = {}) {
  Bytes body = {static_cast<uint8_t>(data.size() + 0x23), seq, cmd};
  body.insert(body.end(), data.begin(), data.end());
  return Cat({{0x02}, body, Checksum(body), {0x0A}});
}

inline const Bytes kPingPresent = {0x03, 0x04};
inline const Bytes kPingReady = {0x03, 0x05};
inline const Bytes kPresent = {0x04};
inline const Bytes kReady = {0x05};
// Replies to the two pings before a frame.
inline const Bytes kPingsOk = {0x04, 0x05};

// SEQ of the next frame after seq.
inline uint8_t NextSeq(uint8_t seq) { return static_cast<uint8_t>((seq + 1) % 223 + 0x20); }
