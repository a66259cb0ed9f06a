// The fault spec of fpemu's command line.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fp_emulator.h"

namespace fpemu {
namespace {

// The number is taken either as a quoted character or by strtol with base 0 (decimal, 0x hex,
// leading-0 octal). For example, "'1'" and "0x31" both give 49. Bounds are inclusive.
bool Number(const std::string& s, long lo, long hi, long* out) {
  if (s.empty()) return false;
  if (s.size() == 3 && s[0] == '\'' && s[2] == '\'') {  // 'c': a command by its character
    *out = static_cast<unsigned char>(s[1]);
    return *out >= lo && *out <= hi;
  }
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 0);
  // errno catches overflow, and *end rejects trailing text such as "12ms".
  if (errno != 0 || *end != 0 || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// A valued kind carries its value in the first token, as in "delay=100".
struct KindName {
  const char* name;
  FaultKind kind;
  bool takesValue;  // "name=value"
};

// Names are matched exactly against the whole key; a kind not listed here is refused as unknown.
const KindName kKinds[] = {
    {"status", FaultKind::Status, true},       {"nak", FaultKind::Nak, false},
    {"cannotdo", FaultKind::CannotDo, false},  {"incompatible", FaultKind::Incompatible, false},
    {"silence", FaultKind::Silence, false},    {"badchecksum", FaultKind::BadChecksum, false},
    {"wrongseq", FaultKind::WrongSeq, false},  {"nolinefeed", FaultKind::NoLineFeed, false},
    {"tooshort", FaultKind::TooShort, false},  {"delay", FaultKind::Delay, true},
    {"statuspacket", FaultKind::StatusPacket, false},
    {"paperout", FaultKind::PaperOutAfter, false},
    {"pingreply", FaultKind::PingReply, true}, {"busy", FaultKind::BusyAfter, true},
    {"executed", FaultKind::ExecutedStatus, true}, {"lost", FaultKind::LostAnswer, false},
    {"stall", FaultKind::StreamStall, false},  {"badlen", FaultKind::StreamBadLen, false},
    {"linechecksum", FaultKind::StreamBadChecksum, false},
    {"atintext", FaultKind::StreamAtInText, false},
};

// These caps keep every parsed count and millisecond value within an int; kMaxMs is ten minutes.
constexpr long kMaxCount = 1000000;
constexpr long kMaxMs = 600000;

}  // namespace

const char* FaultSpecHelp() {
  return "Fault SPEC: KIND[,KEY=VALUE]... ; numbers are decimal, 0x hex, or 'c' for a character.\n"
         "  KIND: status=S      answer status byte S, command not executed\n"
         "        nak | cannotdo | incompatible | silence   answer 0x15 / 0x0E / 0x03 / nothing\n"
         "        badchecksum | wrongseq | nolinefeed | tooshort   corrupt the answer\n"
         "        delay=MS      answer after MS milliseconds\n"
         "        statuspacket  send a 0x1D status packet before the answer (bytes=B: only\n"
         "                      its first B bytes, 1 a lone 0x1D; packet=HHHHHHHH: its four\n"
         "                      status bytes in hex; ms=MS: the answer MS later, 0: in the\n"
         "                      same write)\n"
         "        paperout      execute, then answer 0x07 to the next ready ping(s)\n"
         "        busy=MS       execute, then leave ready pings unanswered for MS ms (or pings=P)\n"
         "        pingreply=B   reply byte B to a ping (cmd= the ping byte 0x04 or 0x05)\n"
         "        executed=S    execute, then answer status byte S (0x10: done, paper out)\n"
         "        lost          execute, then answer nothing\n"
         "        stall | badlen | linechecksum | atintext   on line L of the stream after\n"
         "                      '|' J0;... or 'u' (give cmd=): stop halfway through it for\n"
         "                      ms=MS (0: for good), LEN one too many, wrong checksum\n"
         "                      characters, an '@' after its first text character\n"
         "  KEY:  cmd=C (command byte, default any)  nth=N (Nth matching request, default 1)\n"
         "        count=K (K requests in a row, default 1)  line=L (stream line, default 1;\n"
         "        the end line is the last)\n"
         "        pings=P (paperout: the paper is back after P ready pings, default 1; 0: only\n"
         "        when fpemu gets SIGUSR1)  status=S  ms=MS  bytes=B (statuspacket, 1..5)\n"
         "  Counting starts when fpemu starts; each fault applies once unless count says more.\n"
         "  e.g.  status=0x11,cmd=0x31,nth=2   paperout,cmd=0x35,nth=1   nak,count=3\n"
         "        status=0x12,cmd=0x33,nth=2 (the second total read refused, paper out)\n";
}

// The first non-empty token names the kind, and every later token is KEY=VALUE. For example,
// "nak,count=3" sets kind Nak, then count 3, then leaves the loop when pos passes the end.
bool ParseFaultSpec(const std::string& spec, Fault* fault, std::string* error) {
  Fault f{};
  bool haveKind = false, havePings = false;
  size_t pos = 0;
  // Using <= lets the text after the last comma be read as a token. Empty tokens are skipped, so
  // ",nak,,count=3," parses.
  while (pos <= spec.size()) {
    size_t comma = spec.find(',', pos);
    if (comma == std::string::npos) comma = spec.size();
    std::string tok = spec.substr(pos, comma - pos);
    pos = comma + 1;
    if (tok.empty()) {
      if (comma == spec.size()) break;
      continue;
    }
    size_t eq = tok.find('=');
    std::string key = tok.substr(0, eq);
    // A key without '=' gets an empty value, which Number refuses, so a bare "cmd" is a "bad
    // value" error.
    std::string val = eq == std::string::npos ? "" : tok.substr(eq + 1);
    long v = 0;
    if (!haveKind) {
      const KindName* k = nullptr;
      for (const auto& kn : kKinds)
        if (key == kn.name) k = &kn;
      if (!k) {
        *error = "unknown fault kind \"" + key + "\"";
        return false;
      }
      f.kind = k->kind;
      haveKind = true;
      if (k->takesValue) {
        // Delay and BusyAfter take milliseconds into delayMs; every other valued kind takes a byte
        // into status. For example, "busy=200" sets delayMs 200 and "status=0x11" sets status 17.
        bool ms = k->kind == FaultKind::Delay || k->kind == FaultKind::BusyAfter;
        if (!Number(val, 0, ms ? kMaxMs : 255, &v)) {
          *error = "bad value for " + key;
          return false;
        }
        if (ms) f.delayMs = static_cast<int>(v);
        else f.status = static_cast<uint8_t>(v);
      } else if (eq != std::string::npos) {
        *error = key + " takes no value";
        return false;
      }
      continue;
    }
    bool ok = true;
    // Each key overwrites its field, so a repeated key keeps its last value. A later status= also
    // replaces the kind's own value.
    if (key == "cmd") {
      ok = Number(val, 0, 255, &v);
      f.command = static_cast<uint8_t>(v);
    } else if (key == "nth") {
      ok = Number(val, 1, kMaxCount, &v);
      f.nth = static_cast<int>(v);
    } else if (key == "count") {
      ok = Number(val, 1, kMaxCount, &v);
      f.count = static_cast<int>(v);
    } else if (key == "pings") {
      ok = Number(val, 0, kMaxCount, &v);
      f.readyPings = static_cast<int>(v);
      havePings = true;
    } else if (key == "status") {
      ok = Number(val, 0, 255, &v);
      f.status = static_cast<uint8_t>(v);
    } else if (key == "line") {
      ok = Number(val, 1, kMaxCount, &v);
      f.line = static_cast<int>(v);
    } else if (key == "bytes") {
      ok = Number(val, 1, 5, &v);
      f.packetBytes = static_cast<int>(v);
    } else if (key == "packet") {
      // Exactly eight hex digits are read in pairs from the left. For example, "0110FF00" gives
      // 0x01, 0x10, 0xFF, 0x00.
      ok = val.size() == 8 && val.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
      f.packetStatus.clear();
      for (size_t i = 0; ok && i < val.size(); i += 2)
        f.packetStatus.push_back(static_cast<uint8_t>(std::strtol(val.substr(i, 2).c_str(), nullptr, 16)));
    } else if (key == "ms") {
      ok = Number(val, 0, kMaxMs, &v);
      f.delayMs = static_cast<int>(v);
    } else {
      *error = "unknown key \"" + key + "\"";
      return false;
    }
    if (!ok) {
      *error = "bad value for " + key;
      return false;
    }
  }
  // A spec of only commas, or an empty one, reaches here.
  if (!haveKind) {
    *error = "empty fault spec";
    return false;
  }
  // one-shot by default, so that a rerun succeeds
  if (f.kind == FaultKind::PaperOutAfter && !havePings) f.readyPings = 1;
  *fault = f;
  return true;
}

}  // namespace fpemu
