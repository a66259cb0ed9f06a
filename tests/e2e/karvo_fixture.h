// End-to-end helpers: a temp folder with karvo.conf and a command file, the
// karvo program run there as a child, and what it left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fp_emulator.h"
#include "lumo_fp.h"
#include "process.h"
#include "scratch_dir.h"

namespace karvo_test {

using test_support::RunResult;

// A scratch folder for one run of karvo (or a few in a row).
class KarvoDir : public test_support::ScratchDir {
 public:
  KarvoDir() : ScratchDir("karvo_e2e_") {}

  // karvo.conf with one device section: Port, the operation log "op.log" in
  // this folder, and any further "Key=Value\n" lines.
  void WriteConf(const std::string& port, const std::string& extraKeys = std::string(),
                 const std::string& device = "KalvexFP") const {
    WriteFile("karvo.conf", "[" + device + "]\nPort=" + port + "\nOpLogFile=" + PathOf("op.log") +
                                "\n" + extraKeys);
  }

  // Writes cmd.xml and runs karvo -f cmd.xml -o cmd.out -l karvo.log, then
  // the extra arguments (e.g. {"-c", "2"}).
  RunResult RunCommand(const std::string& xml,
                       const std::vector<std::string>& extraArgs = {}) const {
    WriteFile("cmd.xml", xml);
    std::vector<std::string> args = {"-f", "cmd.xml", "-o", "cmd.out", "-l", "karvo.log"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    KeepAsFuzzSeed(xml, extraArgs);
    test_support::RunOptions inHere;
    inHere.cwd = Dir();
    return test_support::RunProgram(KARVO_BIN, args, inHere);
  }

  // With KARVO_SEED_DIR set, each command file run is also written there in
  // the command fuzz target's form, with the resume point, the karvo.conf
  // keys that name no path and the database files' lines (scripts/fuzz.sh).
  void KeepAsFuzzSeed(const std::string& xml, const std::vector<std::string>& extraArgs) const {
    const char* seeds = getenv("KARVO_SEED_DIR");
    if (!seeds) return;
    std::string seed;
    if (extraArgs.size() == 2 && extraArgs[0] == "-c") seed = "@c=" + extraArgs[1] + "\n";
    for (const std::string& line : ReadLines("karvo.conf"))
      if (line.find('=') != std::string::npos && line.find('/') == std::string::npos)
        seed += "@conf=" + line + "\n";
    for (const char* file : {"items", "clients"})
      for (const std::string& line : ReadLines(std::string(file) + ".txt"))
        seed += "@" + std::string(file) + "=" + line + "\n";
    seed += xml;
    char name[32];
    snprintf(name, sizeof name, "/%016zx.xml", std::hash<std::string>()(seed));
    test_support::WriteFile(seeds + std::string(name), seed);
  }

  // Result file and logs of RunCommand.
  std::string ResultFile() const { return ReadFile("cmd.out"); }
  std::vector<std::string> LogLines() const { return ReadLines("karvo.log"); }
  // Operation log lines without their timestamp and device fields.
  std::vector<std::string> OpLogMessages() const {
    std::vector<std::string> out;
    for (const std::string& line : ReadLines("op.log")) {
      size_t a = line.find('\t');
      size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
      out.push_back(b == std::string::npos ? line : line.substr(b + 1));
    }
    return out;
  }
};

// A command file: the root element with the given attributes and children.
inline std::string CommandXml(const std::string& rootAttributes, const std::string& children = "",
                              const std::string& declaration = "<?xml version=\"1.0\"?>\n") {
  return declaration + "<KalvexPellin " + rootAttributes + ">\n" + children + "</KalvexPellin>\n";
}

// The field of a log line (0 timestamp, 1 result text, 2 file, 3 device).
inline std::string LogField(const std::string& line, int field) {
  size_t start = 0;
  for (int i = 0; i < field; ++i) {
    start = line.find('\t', start);
    if (start == std::string::npos) return std::string();
    ++start;
  }
  size_t end = line.find('\t', start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The result file of a run: its status, error description and output lines
// (each a whole line with its line feed).
inline std::string ResultText(int status, const std::string& description,
                              const std::vector<std::string>& outputs = {}, int errorFP = 0) {
  std::string text = "<?xml version=\"1.0\" ?>\n<KalvexPellinOutput ErrorCode=\"" +
                     std::to_string(status) + "\" ErrorFP=\"" + std::to_string(errorFP) +
                     "\" ErrorDescription=\"" + description + "\"";
  if (outputs.empty()) return text + " />\n";
  text += ">\n";
  for (const std::string& line : outputs) text += line;
  return text + "</KalvexPellinOutput>\n";
}

// Erases the printer's item database through the driver, as a shop does
// before its first synchronisation.
inline void EraseItemDatabase(const fpemu::Emulator& emu) {
  CLumoFP fp;
  ASSERT_EQ(fp.OpenPort(emu.Path().c_str(), 115200), 0);
  const std::string erase = "00000;Q907MW" + std::string(14, ' ') + ";0000000.00;$";
  ASSERT_EQ(fp.SendCommand('K', true, erase.data(), erase.size()), 0);
  fp.ClosePort();
}

struct HeldItem {
  int number;
  const char* name;
  double price;
};
// The printer holding these items (VAT group '1') and no other, as a test's
// item file says; its identifier 0 and its record of requests empty.
inline void HoldItems(fpemu::Emulator& emu, const std::vector<HeldItem>& items) {
  EraseItemDatabase(emu);
  for (const HeldItem& i : items) emu.AddItem(i.number, i.name, i.price);
  emu.ResetRecord();
}

// A test with the emulated printer started and karvo.conf pointing at it.
class KarvoE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emu.Start());
    dir.WriteConf(emu.Path());
  }
  void TearDown() override { emu.Stop(); }
  fpemu::Emulator emu;
  KarvoDir dir;
};

// The same, with the printer's item database erased before the test.
class NoItemsE2E : public KarvoE2E {
 protected:
  void SetUp() override {
    KarvoE2E::SetUp();
    EraseItemDatabase(emu);
    emu.ResetRecord();
  }
};

// The number in braces of the printer error line; -1 when there is none.
inline int ResumePointOf(const std::string& err) {
  size_t open = err.find('{');
  size_t close = err.find('}', open);
  if (open == std::string::npos || close == std::string::npos) return -1;
  return std::stoi(err.substr(open + 1, close - open - 1));
}

// A run that a printer fault stops and the rerun that resumes it: a printer
// of its own with the fault set, and a folder whose karvo.conf points at it
// (with any further "Key=Value\n" lines).
class FailThenResume {
 public:
  explicit FailThenResume(const fpemu::Fault& fault, const std::string& confKeys = "") : fault_(fault) {
    started_ = emu.Start();
    dir.WriteConf(emu.Path(), confKeys);
    emu.AddFault(fault);
  }
  ~FailThenResume() { emu.Stop(); }
  bool started() const { return started_; }

  // The printer holding these items and no other, the fault still to come.
  void HoldItems(const std::vector<HeldItem>& items) {
    emu.ClearFaults();
    karvo_test::HoldItems(emu, items);
    emu.AddFault(fault_);
  }
  RunResult Fail(const std::string& xml) const { return dir.RunCommand(xml); }
  // The printer is well again and has forgotten the requests it saw; xml
  // runs with -c point.
  RunResult Resume(const std::string& xml, int point) {
    emu.ClearFaults();
    emu.ResetRecord();
    return dir.RunCommand(xml, {"-c", std::to_string(point)});
  }

  fpemu::Emulator emu;
  KarvoDir dir;

 private:
  fpemu::Fault fault_;
  bool started_ = false;
};

// One request frame as command byte and data (STX LEN SEQ CMD DATA CS CS LF).
struct Frame {
  char cmd;
  std::string data;
  bool operator==(const Frame& o) const { return cmd == o.cmd && data == o.data; }
};

inline std::vector<Frame> Frames(const std::vector<std::vector<uint8_t>>& requests) {
  std::vector<Frame> frames;
  for (const std::vector<uint8_t>& r : requests) {
    if (r.size() < 7) continue;
    frames.push_back({static_cast<char>(r[3]), std::string(r.begin() + 4, r.end() - 3)});
  }
  return frames;
}

// Command bytes only, e.g. " .7;/" for status, open, text, cash, close.
inline std::string Commands(const std::vector<std::vector<uint8_t>>& requests) {
  std::string cmds;
  for (const Frame& f : Frames(requests)) cmds += f.cmd;
  return cmds;
}

// The printer answers the nth request of command cmd with status (not executing it).
inline fpemu::Fault StatusFault(char cmd, int nth, uint8_t status) {
  fpemu::Fault f{fpemu::FaultKind::Status};
  f.command = static_cast<uint8_t>(cmd);
  f.nth = nth;
  f.status = status;
  return f;
}

// The printer executes the nth request of command cmd and answers status
// instead of its answer (0x10: done, but the paper ran out).
inline fpemu::Fault ExecutedStatusFault(char cmd, int nth, uint8_t status) {
  fpemu::Fault f = StatusFault(cmd, nth, status);
  f.kind = fpemu::FaultKind::ExecutedStatus;
  return f;
}

inline std::ostream& operator<<(std::ostream& os, const Frame& f) {
  return os << "'" << f.cmd << "' \"" << f.data << "\"";
}

}  // namespace karvo_test
