// A scripted printer on a pseudo-terminal for the command-family tests:
// it echoes pings, records every request frame and answers each one from a
// script (a data answer, a refusal) or with status 0.
#pragma once

#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pty_pair.h"

namespace cmdtest {

struct Request {
  uint8_t cmd;
  std::string data;
};

class ScriptedPrinter {
 public:
  ScriptedPrinter() : master_(pty_.master()) {
    if (pty_.ok()) thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedPrinter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::string& Path() const { return pty_.Path(); }

  // The next request with command cmd gets this data answer.
  void Answer(uint8_t cmd, const std::string& data) { Push(cmd, {true, 0, data}); }
  // The next request with command cmd gets a short answer with status.
  void Status(uint8_t cmd, uint8_t status) { Push(cmd, {false, status, ""}); }

  // Logo transfers (STX "97L", or "97M" and a slot digit, then a BMP read
  // by its size field) are taken chunk bytes at a time, pauseMs apart, as a
  // slow line would; each is one request of command 'L' or 'M' whose data
  // is the slot digit (for 'M') and the BMP.
  void ReadLogosSlowly(size_t chunk, int pauseMs) {
    logoChunk_ = chunk;
    logoPauseMs_ = pauseMs;
  }

  std::vector<Request> Requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  std::string Commands() const {  // the command bytes in order
    std::string s;
    for (const Request& r : Requests()) s += static_cast<char>(r.cmd);
    return s;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
  }
  // Every command byte taken since the start, Clear or not, each once.
  std::string CommandsEverTaken() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::string s;
    for (int c = 0; c < 256; ++c)
      if (taken_[c]) s += static_cast<char>(c);
    return s;
  }

 private:
  struct Reply {
    bool data;
    uint8_t status;
    std::string bytes;
  };

  void Push(uint8_t cmd, Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    script_.push_back({cmd, reply});
  }

  bool ReadByte(uint8_t* b, int timeoutMs) {
    const std::string got = test_support::ReadFor(master_, 1, timeoutMs);
    if (got.empty()) return false;
    *b = static_cast<uint8_t>(got[0]);
    return true;
  }

  void Send(const std::string& bytes) { test_support::WriteAll(master_, bytes); }

  static void AddChecksum(std::string& frame, size_t from) {
    uint8_t x = 0;
    for (size_t i = from; i < frame.size(); ++i) x ^= static_cast<uint8_t>(frame[i]);
    frame += static_cast<char>(0x30 | (x >> 4));
    frame += static_cast<char>(0x30 | (x & 0x0F));
    frame += '\n';
  }

  void Serve() {
    uint8_t b;
    while (!stop_) {
      if (!ReadByte(&b, 20)) continue;
      if (b == 0x03) {  // ping: echo the ping byte
        if (ReadByte(&b, 200) && (b == 0x04 || b == 0x05)) Send(std::string(1, static_cast<char>(b)));
        continue;
      }
      if (b != 0x02) continue;
      uint8_t len, seq, cmd;
      if (!ReadByte(&len, 500) || !ReadByte(&seq, 500) || !ReadByte(&cmd, 500)) continue;
      std::string data;
      if (logoChunk_ > 0 && len == '9' && seq == '7' && (cmd == 'L' || cmd == 'M')) {
        if (!ReadLogo(cmd, &data)) continue;
        Reply reply = Take(cmd, data);
        Send(ShortAnswerOf(reply.status));
        continue;
      }
      int n = len - 0x23;
      bool ok = true;
      for (int i = 0; i < n + 3 && ok; ++i) {  // data, CS1, CS2, LF
        ok = ReadByte(&b, 500);
        if (i < n) data += static_cast<char>(b);
      }
      if (!ok) continue;
      Reply reply = Take(cmd, data);
      std::string out;
      if (reply.data) {
        out += '\x02';
        out += static_cast<char>(reply.bytes.size() + 0x23);
        out += static_cast<char>(seq);
        out += static_cast<char>(cmd);
        out += reply.bytes;
        AddChecksum(out, 1);
      } else {
        out = ShortAnswerOf(reply.status);
      }
      Send(out);
    }
  }

  // Records the request and takes its scripted reply (status 0 if none).
  Reply Take(uint8_t cmd, const std::string& data) {
    Reply reply{false, 0, ""};
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back({cmd, data});
    taken_.set(cmd);
    for (auto it = script_.begin(); it != script_.end(); ++it) {
      if (it->first == cmd) {
        reply = it->second;
        script_.erase(it);
        break;
      }
    }
    return reply;
  }

  static std::string ShortAnswerOf(uint8_t status) {
    std::string out = "\x06" "0";
    out += static_cast<char>(0x30 | (status >> 4));
    out += static_cast<char>(0x30 | (status & 0x0F));
    AddChecksum(out, 1);
    return out;
  }

  bool ReadLogo(uint8_t cmd, std::string* data) {
    if (cmd == 'M') {
      std::string slot = test_support::ReadFor(master_, 1, 500);
      if (slot.empty()) return false;
      *data += slot;
    }
    std::string head = test_support::ReadFor(master_, 6, 500);
    if (head.size() != 6) return false;
    size_t size = 0;
    for (int i = 5; i >= 2; --i) size = size << 8 | static_cast<uint8_t>(head[i]);
    std::string bmp = head;
    while (bmp.size() < size && !stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(logoPauseMs_));
      std::string piece = test_support::ReadFor(master_, std::min<size_t>(logoChunk_, size - bmp.size()), 500);
      if (piece.empty()) return false;
      bmp += piece;
    }
    *data += bmp;
    return bmp.size() == size;
  }

  test_support::Pty pty_;
  const int master_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::deque<std::pair<uint8_t, Reply>> script_;
  std::vector<Request> requests_;
  std::bitset<256> taken_;
  std::atomic<size_t> logoChunk_{0};
  std::atomic<int> logoPauseMs_{0};
};

}  // namespace cmdtest
