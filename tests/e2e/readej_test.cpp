// readej against the emulated printer: the request of each type, the export
// file byte for byte, the progress on standard output, refusals, the stop
// file and export paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "karvo_fixture.h"

namespace {

using karvo_test::CommandXml;
using karvo_test::Frame;
using karvo_test::Frames;

constexpr int kDocuments = 30;
constexpr unsigned kReportBytes = 257;  // a counter line each time 256 more came
const char kTitle[] = "Downloading EJ report\n";
constexpr size_t kCounterLine = 64;  // "%10u [", 50 cells, "]\r"

// Document n (1..30): three lines, printed on day 1..10 of February (1..10),
// March (11..20) or April (21..30) 2024.
fpemu::PrintedDocument Document(int n) {
  fpemu::PrintedDocument d;
  d.kind = "fiscal";
  d.number = n;
  char date[16];
  snprintf(date, sizeof date, "%02d%02d24", (n - 1) % 10 + 1, 2 + (n - 1) / 10);
  d.date = date;
  d.lines = {"Bread 1 x 1.20 = 1.20 " + std::to_string(n), "Milk 2 x 2.35 = 4.70",
             "TOTAL 5.90"};
  d.closed = true;
  return d;
}

// The journal lines of documents first..last, as the printer streams them.
std::vector<std::string> JournalLines(int first, int last) {
  std::vector<std::string> lines;
  for (int n = first; n <= last; ++n) {
    const fpemu::PrintedDocument d = Document(n);
    char head[64];
    snprintf(head, sizeof head, "DOC %07d fiscal %.2s-%.2s-%.2s", n, d.date.c_str(),
             d.date.c_str() + 2, d.date.c_str() + 4);
    lines.push_back(head);
    lines.insert(lines.end(), d.lines.begin(), d.lines.end());
  }
  return lines;
}

std::string ExportOf(const std::vector<std::string>& lines) {
  std::string file;
  for (const std::string& l : lines) file += l + "\r\n";
  return file;
}

// Bytes the download reads: every framed line, and the end line up to its '@'.
unsigned StreamBytes(const std::vector<std::string>& lines) {
  unsigned n = 4;
  for (const std::string& l : lines) n += static_cast<unsigned>(l.size()) + 7;
  return n;
}

// The counters of the progress lines between the title and the closing line feed.
std::vector<unsigned> Counters(const std::string& out) {
  std::vector<unsigned> values;
  size_t at = std::string(kTitle).size();
  for (size_t cr; (cr = out.find('\r', at)) != std::string::npos; at = cr + 1) {
    unsigned v = 0;
    if (sscanf(out.c_str() + at, "%10u [", &v) == 1) values.push_back(v);
  }
  return values;
}

std::vector<unsigned> CountersFor(unsigned bytes) {
  std::vector<unsigned> values;
  for (unsigned v = kReportBytes; v <= bytes; v += kReportBytes) values.push_back(v);
  return values;
}

class ReadEJTest : public karvo_test::KarvoE2E {
 protected:
  void SetUp() override {
    KarvoE2E::SetUp();
    for (int n = 1; n <= kDocuments; ++n) emu.AddPrintedDocument(Document(n));
  }
  std::string Xml(const std::string& attributes, const std::string& file) const {
    return CommandXml("Command=\"readej\" " + attributes + " File=\"" + file + "\"");
  }
};

TEST_F(ReadEJTest, EachRequestExportsItsDocuments) {
  const struct {
    const char* attributes;
    const char* request;
    int first, last;  // documents exported; first > last: none
  } cases[] = {
      {"Type=\"0\"", "J0;*", 1, kDocuments},
      {"Type=\"whole\"", "J0;*", 1, kDocuments},  // no digits reads as 0
      {"Type=\"1\" Start=\"2024-03-01\" End=\"2024-03-31\"", "J0;D;010324;310324", 11, 20},
      {"Type=\"1\" Start=\"050324\" End=\"070324\"", "J0;D;050324;070324", 15, 17},
      // only one of six characters: both read as dates
      {"Type=\"1\" Start=\"010324\" End=\"2024-03-31\"", "J0;D;000003;310324", 1, 20},
      {"Type=\"1\"", "J0;D;000000;000000", 1, 0},
      {"Type=\"1\" Start=\"2024-02-05\"", "J0;D;050224;000000", 1, 0},
      {"Type=\"2\" Start=\"15\" End=\"20\"", "J0;N;0000015;0000020", 15, 20},
      {"Type=\"2\" End=\"3\"", "J0;N;0000000;0000003", 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    emu.ResetRecord();
    karvo_test::RunResult r = dir.RunCommand(Xml(c.attributes, dir / "ej.txt"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Frames(emu.Requests()), (std::vector<Frame>{{'|', c.request}}));
    const std::vector<std::string> lines = JournalLines(c.first, c.last);
    EXPECT_EQ(dir.ReadFile("ej.txt"), ExportOf(lines));
    ASSERT_EQ(r.out.compare(0, std::string(kTitle).size(), kTitle), 0) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(Counters(r.out), CountersFor(StreamBytes(lines)));
    EXPECT_EQ(r.out.size(), std::string(kTitle).size() + kCounterLine * Counters(r.out).size() + 1);
    std::vector<std::string> log = dir.LogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(karvo_test::LogField(log.back(), 1), "readej");
  }
}

TEST_F(ReadEJTest, BadAttributesSendNothing) {
  const struct {
    const char* attributes;
    const char* message;
  } cases[] = {
      {"Type=\"3\"", "Wrong \"Type\" attribute for ReadEJ command."},
      {"Type=\"-1\"", "Wrong \"Type\" attribute for ReadEJ command."},
      {"Type=\"4294967296\"", "Wrong \"Type\" attribute for ReadEJ command."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    karvo_test::RunResult r = dir.RunCommand(Xml(c.attributes, dir / "ej.txt"));
    EXPECT_EQ(r.status, 37);
    EXPECT_EQ(r.err, std::string(c.message) + "\n");
  }
  for (const char* xml : {"<KalvexPellin Command=\"readej\" Type=\"0\"/>",
                          "<KalvexPellin Command=\"readej\" File=\"ej.txt\"/>"}) {
    SCOPED_TRACE(xml);
    karvo_test::RunResult r = dir.RunCommand(xml);
    EXPECT_EQ(r.status, 37);
    EXPECT_EQ(r.err, "Missing \"File\" or \"Type\" attribute for ReadEJ command.\n");
  }
  EXPECT_TRUE(emu.Requests().empty());
  EXPECT_FALSE(dir.Exists("ej.txt"));
}

TEST_F(ReadEJTest, RefusedRequestLeavesTheFileAlone) {
  ASSERT_TRUE(dir.WriteFile("old.txt", "an earlier export\r\n"));
  for (const char* name : {"old.txt", "new.txt"}) {
    SCOPED_TRACE(name);
    emu.AddFault(karvo_test::StatusFault('|', 1, 0x11));
    karvo_test::RunResult r = dir.RunCommand(Xml("Type=\"0\"", dir / name));
    EXPECT_EQ(r.status, 39);
    EXPECT_EQ(r.err.compare(0, 14, "17 (0x0011) - "), 0) << r.err;
    EXPECT_EQ(r.err.find('{'), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(dir.ReadFile("old.txt"), "an earlier export\r\n");
  EXPECT_FALSE(dir.Exists("new.txt"));
}

// A status packet that lost bytes, written with the journal request's
// answer, leaves the answer and the stream behind it whole, an empty one too.
TEST_F(ReadEJTest, ACutStatusPacketBeforeTheAnswerLeavesTheStreamWhole) {
  for (const int bytes : {1, 2, 4}) {
    for (const bool empty : {false, true}) {
      SCOPED_TRACE(std::to_string(bytes) + " packet bytes, " + (empty ? "empty" : "whole journal"));
      fpemu::Fault packet{fpemu::FaultKind::StatusPacket, '|', 1, 1};
      packet.packetBytes = bytes;
      emu.AddFault(packet);
      karvo_test::RunResult r =
          dir.RunCommand(Xml(empty ? "Type=\"1\"" : "Type=\"0\"", dir / "ej.txt"));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(dir.ReadFile("ej.txt"), ExportOf(JournalLines(1, empty ? 0 : kDocuments)));
    }
  }
}

TEST_F(ReadEJTest, ExportFileThatCannotBeOpened) {
  const std::string path = dir / "no/such/folder/ej.txt";
  karvo_test::RunResult r = dir.RunCommand(Xml("Type=\"0\"", path));
  EXPECT_EQ(r.status, 38);
  EXPECT_EQ(r.err, path + ": No such file or directory\n");
  EXPECT_EQ(Frames(emu.Requests()), (std::vector<Frame>{{'|', "J0;*"}}));
  EXPECT_EQ(karvo_test::LogField(dir.LogLines().back(), 1), path + ": No such file or directory");
}

TEST_F(ReadEJTest, PathIsTakenWhole) {
  const std::string tooLong = dir / std::string(520, 'x');
  karvo_test::RunResult r = dir.RunCommand(Xml("Type=\"0\"", tooLong));
  EXPECT_EQ(r.status, 38);
  EXPECT_EQ(r.err, tooLong + ": File name too long\n");
  EXPECT_TRUE(emu.Requests().empty());

  // A '>' is part of the name.
  r = dir.RunCommand(Xml("Type=\"2\" Start=\"1\" End=\"1\"", dir / "a&gt;b.txt"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Frames(emu.Requests()), (std::vector<Frame>{{'|', "J0;N;0000001;0000001"}}));
  EXPECT_EQ(dir.ReadFile("a>b.txt"), ExportOf(JournalLines(1, 1)));
  EXPECT_FALSE(dir.Exists("b.txt"));
}

// The stop file, created once the first progress came, ends the download
// one report later; the export keeps what came before.
TEST(ReadEJStop, StopFileEndsTheDownloadOneReportLater) {
  fpemu::Options paced;
  paced.baud = 38400;  // the journal takes about 1.5 s on the line
  fpemu::Emulator emu(paced);
  ASSERT_TRUE(emu.Start());
  constexpr int kMany = 60;
  for (int n = 1; n <= kMany; ++n) emu.AddPrintedDocument(Document((n - 1) % kDocuments + 1));
  karvo_test::KarvoDir dir;
  dir.WriteConf(emu.Path(), "StopSync=" + dir.PathOf("stop") + "\n");
  ASSERT_TRUE(dir.WriteFile("stop", "\n"));  // left from an earlier stop: removed at start
  ASSERT_TRUE(dir.WriteFile("cmd.xml", CommandXml("Command=\"readej\" Type=\"0\" File=\"" +
                                                  dir.PathOf("ej.txt") + "\"")));
  test_support::RunOptions here;
  here.cwd = dir.Dir();
  test_support::Child karvo(KARVO_BIN, {"-f", "cmd.xml", "-o", "cmd.out", "-l", "karvo.log"},
                            here);
  ASSERT_TRUE(karvo.ok());
  EXPECT_EQ(karvo.ReadLine(20000), "Downloading EJ report");
  ASSERT_TRUE(dir.WriteFile("stop", "\n"));
  const karvo_test::RunResult r = karvo.Finish();
  EXPECT_EQ(r.status, 38);
  EXPECT_EQ(r.err, "User break\n");
  // Counter lines up to the report that found the file, then its line feed.
  const std::vector<unsigned> counters = Counters(r.out);
  ASSERT_FALSE(counters.empty());
  EXPECT_EQ(counters, CountersFor(counters.back()));
  EXPECT_EQ(r.out, r.out.substr(0, std::string(kTitle).size() + kCounterLine * counters.size()) + "\n");
  // The lines that came before the next report, and no more.
  std::string whole;
  for (int n = 1; n <= kMany; ++n) {
    const int k = (n - 1) % kDocuments + 1;
    whole += ExportOf(JournalLines(k, k));
  }
  const std::string file = dir.ReadFile("ej.txt");
  ASSERT_LT(file.size(), whole.size());
  EXPECT_EQ(whole.compare(0, file.size(), file), 0);
  EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
  const unsigned breakAt = counters.back() + kReportBytes;
  const size_t lines = static_cast<size_t>(std::count(file.begin(), file.end(), '\n'));
  // every line written is 7 bytes longer on the line than its text and CR LF take
  EXPECT_LE(file.size() + 5 * lines, breakAt);
  EXPECT_GT(file.size() + 5 * lines + 7 + 220, breakAt);
  EXPECT_TRUE(dir.Exists("stop"));
  EXPECT_EQ(karvo_test::LogField(dir.LogLines().back(), 1), "User break");
}

// The same journal and items through the shapes ports hand bytes over in:
// karvo's files are those of a plain line, whatever the port says.
TEST(PortShapes, JournalAndItemsComeWholeThroughEveryShape) {
  struct Shape {
    const char* what;
    int baud, pieceBytes, pieceMs, ptyBaud, lenOver;
  };
  const Shape shapes[] = {
      {"plain", 0, 0, 0, 0, 0},
      {"USB packets, port says 9600", 0, 64, 1, 9600, 0},
      {"pty bridge at 115200, port says 9600", 115200, 0, 0, 9600, 0},
      {"16 ms chunks of 115200", 115200, 4096, 16, 9600, 0},
      {"LEN 60 over at 115200", 115200, 0, 0, 0, 60},
  };
  std::string journal, items;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    fpemu::Options o;
    o.baud = shape.baud;
    o.pieceBytes = shape.pieceBytes;
    o.pieceMs = shape.pieceMs;
    o.ptyBaud = shape.ptyBaud;
    o.lenOver = shape.lenOver;
    fpemu::Emulator emu(o);
    ASSERT_TRUE(emu.Start());
    for (int n = 1; n <= 5; ++n) {
      emu.AddPrintedDocument(Document(n));
      emu.AddItem(n, "Item " + std::to_string(n) + " of the shop", 1.25 * n);
    }
    karvo_test::KarvoDir dir;
    dir.WriteConf(emu.Path(), "SyncItemDB=" + dir.PathOf("items.txt") + "\nSyncItemCount=5\n");
    karvo_test::RunResult r = dir.RunCommand(
        CommandXml("Command=\"readej\" Type=\"0\" File=\"" + dir.PathOf("ej.txt") + "\""));
    EXPECT_EQ(r.status, 0) << r.err;
    r = dir.RunCommand(CommandXml("Command=\"syncitems\" Type=\"1\""));
    EXPECT_EQ(r.status, 0) << r.err;
    if (journal.empty()) {
      journal = dir.ReadFile("ej.txt");
      items = dir.ReadFile("items.txt");
      EXPECT_EQ(journal, ExportOf(JournalLines(1, 5)));
      EXPECT_EQ(std::count(items.begin(), items.end(), '\n'), 5);
    } else {
      EXPECT_EQ(dir.ReadFile("ej.txt"), journal);
      EXPECT_EQ(dir.ReadFile("items.txt"), items);
    }
  }
}

}  // namespace
