// The sample command files: with the sample karvo.conf and the generated
// tables each one gets through every check of the run up to the serial port,
// and against the emulated printer each one does what it says.
#include <gtest/gtest.h>
#include <dirent.h>
#include <iconv.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fp_emulator.h"
#include "process.h"
#include "scratch_dir.h"

using test_support::ReadFile;
using test_support::ScratchDir;
using test_support::WriteFile;

namespace {

const std::string kExamples = std::string(SOURCE_DIR) + "/examples";

std::vector<std::string> SampleFiles() {
  std::vector<std::string> files;
  if (DIR* d = opendir(kExamples.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".xml") == 0) files.push_back(n);
    }
    closedir(d);
  }
  return files;
}

// The sample karvo.conf with every "Key=" line of keys given here replaced
// by "Key=value", and the commented-out database keys switched on.
std::string SampleConf(const std::vector<std::pair<std::string, std::string>>& keys) {
  std::string conf = ReadFile(kExamples + "/karvo.conf");
  std::string out;
  size_t at = 0;
  while (at < conf.size()) {
    size_t end = conf.find('\n', at);
    if (end == std::string::npos) end = conf.size();
    std::string line = conf.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, 5, "#Sync") == 0) line.erase(0, 1);
    for (const auto& kv : keys)
      if (line.compare(0, kv.first.size() + 1, kv.first + "=") == 0) line = kv.first + "=" + kv.second;
    out += line + "\n";
  }
  return out;
}

void CopyTables(const ScratchDir& dir) {
  for (const char* table : {"UTF-8.1251", "UTF-8.1250"})
    WriteFile(dir / table, ReadFile(std::string(DATA_BUILD_DIR) + "/" + table));
}

// HOME for the scope, so that "~/" of the samples lands in a scratch folder.
class ScopedHome {
 public:
  explicit ScopedHome(const std::string& home) {
    if (const char* h = getenv("HOME")) old_ = h, had_ = true;
    setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (had_) {
      setenv("HOME", old_.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  std::string old_;
  bool had_ = false;
};

// A UTF-8 text as the printer's code page has it.
std::string Cp1251(const std::string& utf8) {
  std::string out(utf8.size(), '\0');
  iconv_t cd = iconv_open("CP1251", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "no iconv";
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size(), outLeft = out.size();
  char* to = &out[0];
  const size_t rc = iconv(cd, &in, &inLeft, &to, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return "not in CP1251";
  out.resize(out.size() - outLeft);
  return out;
}

// What the printer (or the scratch home) shows after a sample ran.
using Seen = std::function<std::string(const fpemu::Emulator&, const ScratchDir& home)>;

std::string LastDocument(const fpemu::Emulator& emu) {
  std::vector<fpemu::PrintedDocument> journal = emu.Journal();
  if (journal.empty()) return "no document";
  const fpemu::PrintedDocument& d = journal.back();
  std::string text = d.kind + " " + std::to_string(d.number) + " " + d.title + (d.closed ? "" : " open") +
                     (d.cancelled ? " cancelled" : "") + ":";
  for (const std::string& line : d.lines) text += " [" + line + "]";
  return text;
}

struct SampleCase {
  const char* file;
  std::string result;  // the result file of a run that exits 0
  Seen seen;
  std::string expectSeen;
};

const std::string kOk = "<?xml version=\"1.0\" ?>\n"
                        "<KalvexPellinOutput ErrorCode=\"0\" ErrorFP=\"0\" ErrorDescription=\"\"";

std::string OkWith(const std::string& outputs) {
  return kOk + ">\n" + outputs + "</KalvexPellinOutput>\n";
}

// The first line of a file and how many lines it has.
std::string FirstLineAndCount(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return text.substr(0, text.find('\n')) + " (" + std::to_string(lines) + " lines)";
}

Seen Document() {
  return [](const fpemu::Emulator& e, const ScratchDir&) { return LastDocument(e); };
}

const SampleCase kSamples[] = {
    {"daily_x_report.xml", kOk + " />\n", Document(),
     "report 0 DAILY X REPORT: [TOTAL 0.00] [RECEIPTS 0] [REFUNDS 0 0.00] [CASH IN 0.00] [CASH OUT 0.00]"},
    {"directio.xml",
     OkWith("\t<Output Data=\"0\" Object=\"0000000001;0000009999\" ID=\"range\" />\n"
            "\t<Output Data=\"0\" Object=\"808080808080\" ID=\"status\" />\n"),
     nullptr, ""},
    // Set, not read: a read would add its Output.
    {"invoicerange.xml", kOk + " />\n", nullptr, ""},
    {"linedisplay.xml", kOk + " />\n",
     [](const fpemu::Emulator& e, const ScratchDir&) { return e.DisplayLine(1) + "|" + e.DisplayLine(2); },
     Cp1251("Добре дошли!|Каса 2")},
    {"printduplicate.xml", kOk + " />\n", Document(), "duplicate 125 fiscal: [DUPLICATE] [Coffee 1.50]"},
    {"read_items.xml", kOk + " />\n",
     [](const fpemu::Emulator&, const ScratchDir& home) {
       return FirstLineAndCount(home.ReadFile("kalvex/items.txt"));
     },
     "00001\tBread\t1.20\t2\t0\t  \t0.000\t0\t0.000\t0.00\t0.000\t0.00\t  (1000 lines)"},
    {"readej_march.xml", kOk + " />\n",
     [](const fpemu::Emulator&, const ScratchDir& home) { return home.ReadFile("ej-2024-03.txt"); },
     "DOC 0000126 fiscal 15-03-24\r\nTea 2.00\r\n"},
    {"refund.xml", OkWith("\t<Output Total=\"2.35\" Change=\"0.00\" ReceiptNumber=\"000001\" />\n"),
     Document(), Cp1251("refund 1 : [REFUND OF RECEIPT 000123] [Мляко 3% 1.000 x 2.35 = 2.35 2] [TOTAL 2.35] [Cash 2.35]")},
    {"sale.xml", OkWith("\t<Output Total=\"4.75\" Change=\"15.25\" ReceiptNumber=\"000001\" />\n"),
     Document(),
     Cp1251("fiscal 1 : [Хляб бял 2.000 x 1.20 = 2.40 2] [Мляко 3% 1.000 x 2.60 = 2.60 2] [DISCOUNT = -0.25] "
            "[TOTAL 4.75] [Cash 20.00] [Благодарим Ви!] [CHANGE 15.25]")},
};

}  // namespace

TEST(FrameExamples, SampleCommandFilesReachThePort) {
  const std::vector<std::string> files = SampleFiles();
  ASSERT_GE(files.size(), 3u);
  ScratchDir dir;
  std::string conf = ReadFile(kExamples + "/karvo.conf");
  // The same file with a port that cannot exist.
  size_t port = conf.find("\nPort=");
  ASSERT_NE(port, std::string::npos);
  conf.insert(port + 6, "/nonexistent");
  WriteFile(dir / "karvo.conf", conf);
  CopyTables(dir);
  for (const std::string& f : files) {
    test_support::RunResult r =
        test_support::RunProgram(KARVO_BIN, {"-f", kExamples + "/" + f, "-o", "r.out"}, {dir.Dir()});
    EXPECT_EQ(r.status, 35) << f;
    EXPECT_EQ(r.err, "265 (0x0109) - Fiscal Printer device cannot be found.\n") << f;
  }
}

// Each sample against a printer of its own that holds receipt 125 of
// 5 March 2017, a receipt of 15 March 2024 and its 1000 items, the first
// one "Bread"; "~" is a scratch home with the console's folder, as an
// installation has it.
TEST(FrameExamples, SampleCommandFilesDoWhatTheySay) {
  std::set<std::string> covered;
  for (const SampleCase& c : kSamples) covered.insert(c.file);
  for (const std::string& f : SampleFiles()) EXPECT_TRUE(covered.count(f)) << f << " has no case";

  for (const SampleCase& c : kSamples) {
    SCOPED_TRACE(c.file);
    fpemu::Emulator emu;
    ASSERT_TRUE(emu.Start());
    fpemu::PrintedDocument old;
    old.kind = "fiscal";
    old.number = 125;
    old.closed = true;
    old.date = "050317";
    old.lines = {"Coffee 1.50"};
    emu.AddPrintedDocument(old);
    fpemu::PrintedDocument march = old;
    march.number = 126;
    march.date = "150324";
    march.lines = {"Tea 2.00"};
    emu.AddPrintedDocument(march);
    emu.AddItem(1, "Bread", 1.20, '2');

    ScratchDir dir;
    ScratchDir home;
    ASSERT_EQ(0, mkdir((home / "kalvex").c_str(), 0700));
    ScopedHome scoped(home.Dir());
    // The stop file in the scratch folder: a test elsewhere may create the
    // shared one while this runs.
    WriteFile(dir / "karvo.conf", SampleConf({{"Port", emu.Path()}, {"StopSync", dir / "stop"}}));
    CopyTables(dir);
    test_support::RunResult r =
        test_support::RunProgram(KARVO_BIN, {"-f", kExamples + "/" + c.file, "-o", "r.out"}, {dir.Dir()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.ReadFile("r.out"), c.result);
    if (c.seen) {
      EXPECT_EQ(c.seen(emu, home), c.expectSeen);
    }
    emu.Stop();
  }
}
