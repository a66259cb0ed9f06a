// "syncitems" and "syncclients" against the emulated printer: the frames,
// the database files byte for byte, karvo.conf, the progress on standard
// output, the result file and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "karvo_fixture.h"
#include "client_db.h"
#include "config.h"
#include "item_db.h"
#include "lumo_fp.h"
#include "run_state.h"
#include "sync_db.h"

namespace {

using karvo_test::CommandXml;
using karvo_test::Frame;
using karvo_test::Frames;
using test_support::RunResult;

// Returns n spaces; used for the blank fields the printer pads its records with.
std::string B(size_t n) { return std::string(n, ' '); }
// Appends spaces up to n, but never cuts: a string already n long or longer comes back as it is,
// and the guard keeps n - s.size() from wrapping round as a size_t.
std::string Pad(const std::string& s, size_t n) { return s + B(n > s.size() ? n - s.size() : 0); }

// An item line as the read writes it: the values the emulated printer
// keeps, and 0 for its sales counters.
std::string ItemLine(const std::string& number, const std::string& name, const std::string& price,
                     char vat, int department, const std::string& unit,
                     const std::string& quantity, int flag, const std::string& code) {
  // Thirteen tab-separated fields and a newline; the four sales counters after the flag are always
  // the fixed zero texts, so only the printer-kept values vary.
  return number + "\t" + name + "\t" + price + "\t" + std::string(1, vat) + "\t" +
         std::to_string(department) + "\t" + unit + "\t" + quantity + "\t" + std::to_string(flag) +
         "\t0.000\t0.00\t0.000\t0.00\t" + code + "\n";
}

// The 'K' request of a full item line and of its quantity.
Frame ItemFrame(const std::string& number, const std::string& name, const std::string& price,
                char vat, char department, const std::string& unit, const std::string& last) {
  // The name is padded to 20 and 12 blanks follow the unit, then last, which carries ";0" when the
  // source line had a flag field and is empty otherwise.
  return {'K', number + ";" + Pad(name, 20) + ";" + price + ";" + std::string(1, vat) + ";" +
                   std::string(1, department) + ";" + unit + ";" + B(12) + last};
}
Frame QuantityFrame(const std::string& number, const std::string& quantity) {
  // The quantity form has a blank name and the "#" in the VAT place; ProgrammingFailuresCaseTable
  // relies on that ";#;" to leave these frames out of its count of programming frames.
  return {'K', number + ";" + B(20) + ";0000001.00;#;\x81;  ;" + B(12) + ";" + quantity};
}

// The progress line karvo prints: h cells of '=' and a '>' at cell h while under 100, e.g. 33
// gives h = 16, so 16 '=', a '>' and 33 spaces; 100 gives h = 50, so all 50 cells are '=' and no
// '>'.
std::string Bar(int percent) {
  const int h = percent / 2;
  std::string cells;
  for (int i = 0; i < 50; ++i) cells += i == h && percent < 100 ? '>' : (i <= h ? '=' : ' ');
  char head[8];
  // "%3d%%" right-aligns the number in three columns, so 33 prints as " 33% ["; the six characters
  // and the terminator fit the 8-byte buffer.
  snprintf(head, sizeof head, "%3d%% [", percent);
  // The trailing '\r' returns the cursor, so each update overwrites the previous one on a
  // terminal, while r.out holds them all one after another.
  return head + cells + "]\r";
}

class SyncTest : public karvo_test::KarvoE2E {
 protected:
  // The printer starts without items: its item database is erased.
  void SetUp() override {
    // The erase runs after the base SetUp has the emulator up; ResetRecord then drops the erase's
    // own frames so no test sees them.
    KarvoE2E::SetUp();
    karvo_test::EraseItemDatabase(emu);
    ASSERT_EQ(emu.ItemCount(), 0);
    emu.ResetRecord();
  }
  // karvo.conf with the two database files in the folder, the stop file
  // there, and further keys.
  void Conf(const std::string& keys) {
    // Rewritten whole on every call, so keys from an earlier Conf do not survive into the next
    // run.
    dir.WriteConf(emu.Path(), "SyncItemDB=" + dir.PathOf("items.txt") + "\nSyncClientDB=" +
                                  dir.PathOf("clients.txt") + "\nStopSync=" + dir.PathOf("stop") +
                                  "\n" + keys);
  }
  // An empty type leaves out the Type attribute altogether, which is how the "mode 0 from a
  // command file" case is reached; the record is reset first so Sent() holds only this run's
  // frames.
  RunResult Sync(const std::string& word, const std::string& type, const std::string& file = "") {
    emu.ResetRecord();
    std::string root = "Command=\"" + word + "\"";
    if (!type.empty()) root += " Type=\"" + type + "\"";
    if (!file.empty()) root += " File=\"" + file + "\"";
    return dir.RunCommand(CommandXml(root));
  }
  std::vector<Frame> Sent() const { return Frames(emu.Requests()); }
  // Compares key plus '=' so that a shorter key such as "SyncItem" does not match "SyncItemID=";
  // "(none)" marks a key that is absent from karvo.conf.
  std::string Key(const std::string& key) const {
    for (const std::string& line : dir.ReadLines("karvo.conf"))
      if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    return "(none)";
  }
};

// A read (Type 1) asks for each record from 1 to SyncItemCount and replaces the old file: record
// 2, absent on the printer, still becomes a line of empty values, and TAB and CR in a name become
// spaces.
TEST_F(SyncTest, ReadAllItemsWritesThirteenFieldLines) {
  Conf("SyncItemCount=3\n");
  emu.AddItem(1, "Bread", 1.20, '2');
  // TAB and CR in a printer's text would shift the fields and lines.
  emu.AddItem(3, "Tab\tand\rCR", 2.5, '1');
  dir.WriteFile("items.txt", "old content\n");
  RunResult r = Sync("syncitems", "1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Sent(), (std::vector<Frame>{{'k', "00001"}, {'k', "00002"}, {'k', "00003"}}));
  EXPECT_EQ(dir.ReadFile("items.txt"),
            ItemLine("00001", "Bread", "1.20", '2', 0, "  ", "0.000", 0, " ") +
                ItemLine("00002", "", "0.00", '0', 0, "  ", "0.000", 0, " ") +
                ItemLine("00003", "Tab and CR", "2.50", '1', 0, "  ", "0.000", 0, " "));
  // Each record advances the bar by i * 100 / 3, truncated: 33, 66, 100; the final newline ends
  // the bar's line.
  EXPECT_EQ(r.out, "Reading 3 items from device\n" + Bar(33) + Bar(66) + Bar(100) + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.ResultFile(), "<?xml version=\"1.0\" ?>\n"
                              "<KalvexPellinOutput ErrorCode=\"0\" ErrorFP=\"0\" ErrorDescription=\"\" />\n");
  // No SyncItemID is written by this read, and the key stays absent.
  EXPECT_EQ(Key("SyncItemID"), "(none)");
}

TEST_F(SyncTest, ProgramThenReadCustomers) {
  // Only the first %d takes the count: "Clients: %d, 100%d" prints as "Clients: 3, 100%d".
  Conf("SyncClientCount=3\nTitleReadClients=Clients: %d, 100%d\n");
  dir.WriteFile("clients.txt",
                "0001\t123456789\tShop One\tSofia\tMain 1\tSofia\n"
                "\n"
                "0003\t1234567890123456\tA name longer than eighteen\tHQ\tAddr\tCity\n");
  RunResult p = Sync("syncclients", "3");
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out.substr(0, p.out.find('\n') + 1), "Programming clients into device\n");
  // The empty line sends nothing, and the 'R' frames carry fields padded or cut to 13 and 18
  // characters.
  EXPECT_EQ(Sent(), (std::vector<Frame>{
                        {'R', "P;0001;" + Pad("123456789", 13) + ";" + Pad("Shop One", 18) + ";" +
                                  Pad("Sofia", 18) + ";" + Pad("Main 1", 18) + ";" + Pad("Sofia", 18)},
                        {'R', "P;0003;1234567890123;A name longer than;" + Pad("HQ", 18) + ";" +
                                  Pad("Addr", 18) + ";" + Pad("City", 18)}}));
  // 5 is binary 101, so its low bits 01 make this the same read as Type 1.
  RunResult r = Sync("syncclients", "5");  // only the two low bits count
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Clients: 3, 100%d\n");
  // The read writes back the padded printer values, record 2 as blanks, and the number in four
  // digits.
  EXPECT_EQ(dir.ReadFile("clients.txt"),
            "0001\t123456789    \tShop One          \tSofia             \tMain 1            \tSofia             \n"
            "0002\t" + B(13) + "\t" + B(18) + "\t" + B(18) + "\t" + B(18) + "\t" + B(18) + "\n" +
            "0003\t1234567890123\tA name longer than\tHQ                \tAddr              \tCity              \n");
}

TEST_F(SyncTest, ProgramFromFileTakesRecordsAndGivesThemBack) {
  // 65535 plus the three items programmed gives 65538, which modulo 65536 is 2.
  Conf("SyncItemCount=5\nSyncItemID=65535\n");
  // Record 2 is taken; the line after the count is not the printer's.
  const std::string old = "00002\tOld\t3.00\t1\t1\t01\t0\n";
  dir.WriteFile("items.txt", "\n" + old + "\n\n\nextra line\n");
  dir.WriteFile("src.txt",
                "3\tCheese\t9.80\t2\t1\t02\t0.500\t0\t0\t0\t0\t0\t\n"
                "0\tMilk\t2.35\t1\t3\t03\t1.5\n"
                "\n"
                "9\tWater\t0.95\t1\t1\t01\t0\n"
                "passed over\n"
                "after the count\n");
  const uint16_t before = emu.ItemDatabaseId();
  RunResult r = Sync("syncitems", "2", "src.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  // One 'a' frame comes first, then each item sends its full frame and its quantity frame; the
  // price goes as ten characters ("9.80" as "0000009.80") and the quantity with three decimals
  // ("1.5" as "000001.500"). A source number of 0 takes the first record not taken (1 here); 9,
  // above the count of 5, goes to the next free one, 4.
  EXPECT_EQ(Sent(), (std::vector<Frame>{
                        {'a', ""},
                        ItemFrame("00003", "Cheese", "0000009.80", '2', '\x81', "02", ";0"),
                        QuantityFrame("00003", "000000.500"),
                        // a 7-field line has no flag digit
                        ItemFrame("00001", "Milk", "0000002.35", '1', '\x83', "03", ""),
                        QuantityFrame("00001", "000001.500"),
                        ItemFrame("00004", "Water", "0000000.95", '1', '\x81', "01", ""),
                        QuantityFrame("00004", "000000.000")}));
  // Only the number field is rewritten, to the five-digit record each line was given; empty lines
  // and the lines past the items are kept byte for byte.
  EXPECT_EQ(dir.ReadFile("src.txt"),
            "00003\tCheese\t9.80\t2\t1\t02\t0.500\t0\t0\t0\t0\t0\t\n"
            "00001\tMilk\t2.35\t1\t3\t03\t1.5\n"
            "\n"
            "00004\tWater\t0.95\t1\t1\t01\t0\n"
            "passed over\n"
            "after the count\n");
  EXPECT_EQ(dir.ReadFile("items.txt"),
            "00001\tMilk\t2.35\t1\t3\t03\t1.5\n" + old +
                "00003\tCheese\t9.80\t2\t1\t02\t0.500\t0\t0\t0\t0\t0\t\n"
                "00004\tWater\t0.95\t1\t1\t01\t0\n"
                "\n"
                "extra line\n");
  // One up for each item, modulo 65536, in step with the printer.
  EXPECT_EQ(Key("SyncItemID"), "2");
  EXPECT_EQ(emu.ItemDatabaseId(), static_cast<uint16_t>(before + 3));
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Programming items into device\n");
  EXPECT_NE(r.out.find(Bar(100) + "\n"), std::string::npos);
}

TEST_F(SyncTest, BarcodeGoesAsCodeFormInBA) {
  Conf("SyncItemCount=2\nCountry=BA\n");
  dir.WriteFile("items.txt", "1\tBread\t1.20\t2\t1\t01\t0\t0\t0\t0\t0\t0\t  12345678\n"
                             "2\tMilk\t2.00\t2\t1\t01\t0\t0\t0\t0\t0\t0\t12345678901234\n");
  RunResult r = Sync("syncitems", "3");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Frame> sent = Sent();
  ASSERT_EQ(sent.size(), 6u);  // status, then line 1 with its code, line 2 without (too long)
  EXPECT_EQ(sent[0], (Frame{' ', ""}));
  // The code's leading blanks become zeros, so "  12345678" goes as "0012345678" padded to 20, and
  // the marker in the VAT place is '&'.
  EXPECT_EQ(sent[3], (Frame{'K', "00001;0012345678" + B(10) + ";0000001.00;&;\x81"}));
  // The quantity form keeps a blank name, so eleven characters show the five-digit number, ';' and
  // blanks.
  EXPECT_EQ(sent[5].data.substr(0, 11), "00002;     ");  // the quantity form
}

// One row of the failure table: the keys, command and database file of a run, a hook to set
// emulator faults, and the exit status, error text and count of programming frames expected.
struct FailCase {
  const char* name;
  std::string conf;   // further keys
  std::string word, type;
  std::string source;  // the database file
  std::function<void(fpemu::Emulator&)> prepare;
  int status;
  std::string err;     // standard error
  size_t programmed;   // 'K'/'R' programming frames sent
};

TEST_F(SyncTest, ProgrammingFailuresCaseTable) {
  const std::string item = "1\tBread\t1.20\t2\t1\t01\t0\t0\t0\t0\t0\t0\t\n";
  const std::string item7 = "1\tBread\t1.20\t2\t1\t01\t0\n";
  const std::string client = "1\t123\tName\tHQ\tAddr\tCity\n";
  const auto none = [](fpemu::Emulator&) {};
  const std::string kReport =
      "3 (0x0003) - FP: OK; Command: Denied because of uncommitted report.\n";
  // Type 2 with no File takes the database file itself as the source. Status 38 is expected for
  // refused input and 39 for the printer's refusals; "programmed" counts the frames sent before
  // the run stopped.
  const std::vector<FailCase> cases = {
      {"item line of 6 fields", "SyncItemCount=2\n", "syncitems", "2",
       "1\tBread\t1.20\t2\t1\t01\n", none, 38, "Invalid number of fields at line 1\n", 0},
      {"7 fields in BA", "SyncItemCount=2\nCountry=BA\n", "syncitems", "2", item7, none, 38,
       "Invalid number of fields at line 1\n", 0},
      {"customer line of 7 fields", "SyncClientCount=2\n", "syncclients", "2",
       client.substr(0, client.size() - 1) + "\tmore\n", none, 38,
       "Invalid number of fields at line 1\n", 0},
      {"item database full", "SyncItemCount=2\n", "syncitems", "2", item + "0\tMore\t1\t1\t1\t01\t0\n",
       none, 38, "PLU database is full. Cannot add item line 2\n", 1},
      {"customer database full", "SyncClientCount=2\n", "syncclients", "2",
       client + "0\t456\tN\tH\tA\tC\n", none, 38,
       "Client database is full. Cannot add client line 2\n", 1},
      {"refused with command result 3", "SyncItemCount=2\n", "syncitems", "2", item,
       [](fpemu::Emulator& e) { e.RefuseItem(1); }, 39,
       kReport, 1},
      {"refused with command result 2", "SyncItemCount=2\n", "syncitems", "2", item,
       [](fpemu::Emulator& e) { e.AddFault(karvo_test::StatusFault('K', 1, 0x02)); }, 39,
       kReport, 1},
      {"customer refused otherwise", "SyncClientCount=2\n", "syncclients", "3", client,
       [](fpemu::Emulator& e) { e.AddFault(karvo_test::StatusFault('R', 1, 0x04)); }, 38,
       "Error programming client 1\n", 1},
      {"department beyond 99", "SyncItemCount=2\n", "syncitems", "3",
       "1\tBread\t1.20\t2\t100\t01\t0\n", none, 38, "Error programming PLU 1\n", 0},
      {"report bit set before programming by line", "SyncItemCount=2\n", "syncitems", "3", item,
       [](fpemu::Emulator& e) { e.SetReportUncommitted(true); }, 39,
       kReport, 0},
      {"no database file key", "", "syncitems", "1", "", none, 38,
       "Config key \"SyncItemDB\" is not defined.\n", 0},
      {"mode 0 from a command file", "SyncItemCount=2\n", "syncitems", "", item, none, 38,
       "Invalid sync_db parameter.\n", 0},
  };
  // Faults, the refused item and the report bit are cleared before each case, so one case's
  // emulator state never reaches the next.
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    emu.ClearFaults();
    emu.RefuseItem(1, false);
    emu.SetReportUncommitted(false);
    c.prepare(emu);
    // The missing-key case writes karvo.conf with none of the sync keys, so SyncItemDB is
    // undefined.
    if (c.err.find("SyncItemDB") != std::string::npos)
      dir.WriteConf(emu.Path());
    else
      Conf(c.conf);
    // The source goes into the database file because no File attribute is given.
    const std::string file = c.word == "syncitems" ? "items.txt" : "clients.txt";
    dir.WriteFile(file, c.source);
    RunResult r = Sync(c.word, c.type);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // Counts the 'K' frames that are not the quantity form and the 'R' frames whose data starts
    // with 'P'.
    size_t programmed = 0;
    for (const Frame& f : Sent())
      if ((f.cmd == 'K' && f.data.find(";#;") == std::string::npos) ||
          (f.cmd == 'R' && f.data[0] == 'P'))
        ++programmed;
    EXPECT_EQ(programmed, c.programmed);
    // The ErrorCode in the result file must equal the exit status.
    EXPECT_NE(dir.ResultFile().find("ErrorCode=\"" + std::to_string(c.status) + "\""),
              std::string::npos);
    // An error never carries a resume point.
    EXPECT_EQ(karvo_test::ResumePointOf(r.err), -1);
  }
  // Leaves the emulator without the report bit set by the last case.
  emu.SetReportUncommitted(false);
}

// An error part way through does not undo the lines already programmed: their rewritten numbers
// stay in the source and in the database file.
TEST_F(SyncTest, LinesDoneBeforeAnErrorAreGivenBack) {
  Conf("SyncItemCount=4\n");
  dir.WriteFile("items.txt", "");
  // The first line is passed over: the file is still given back.
  dir.WriteFile("src.txt", "\n0\tBread\t1.20\t2\t1\t01\t0\nbad\tline\n0\tMilk\t1\t1\t1\t01\t0\n");
  RunResult r = Sync("syncitems", "2", "src.txt");
  EXPECT_EQ(r.status, 38);
  EXPECT_EQ(r.err, "Invalid number of fields at line 3\n");
  EXPECT_EQ(dir.ReadFile("src.txt"),
            "\n00001\tBread\t1.20\t2\t1\t01\t0\nbad\tline\n0\tMilk\t1\t1\t1\t01\t0\n");
  EXPECT_EQ(dir.ReadFile("items.txt"), "00001\tBread\t1.20\t2\t1\t01\t0\n");
}

// The rebuilt line is over 600 bytes and the run may write at most 450, so the rewrite fails with
// status 35 and both files keep their old content.
TEST_F(SyncTest, RewriteThatFailsIsReportedAndKeepsTheFiles) {
  Conf("SyncItemCount=2\n");
  // The rebuilt line does not fit under the file size limit of the run.
  const std::string source =
      "0\tBread\t1.20\t2\t1\t01\t0\t0\t0\t0\t0\t0\t" + std::string(600, 'x') + "\n";
  dir.WriteFile("items.txt", "");
  dir.WriteFile("src.txt", source);
  emu.ResetRecord();
  const int status = test_support::WithFileSizeLimit(450, [&] {
    return dir.RunCommand(CommandXml("Command=\"syncitems\" Type=\"2\" File=\"src.txt\"")).status;
  });
  EXPECT_EQ(status, 35);
  EXPECT_EQ(dir.ReadFile("src.txt"), source);
  EXPECT_EQ(dir.ReadFile("items.txt"), "");
  EXPECT_NE(dir.ResultFile().find("ErrorDescription=\"File I/O error: src.txt\""), std::string::npos)
      << dir.ResultFile();
}

// Type 3 programs each line into the record of its line number and never rewrites the file.
TEST_F(SyncTest, ProgramByLineAdoptsThePrinterIdentifierWhenAllLinesAreIn) {
  // "0x10" is read as hexadecimal, 16: two items programmed make 18.
  Conf("SyncItemCount=3\nSyncItemID=0x10\n");
  const std::string file = "1\tA\t1.00\t1\t1\t01\t0\n\n3\tC\t3.00\t1\t1\t01\t0\n";
  dir.WriteFile("items.txt", file);
  emu.SetItemDatabaseId(100);
  RunResult r = Sync("syncitems", "3");
  ASSERT_EQ(r.status, 0) << r.err;
  // Line 2 passed over; records by line; the file is not written.
  std::string cmds = karvo_test::Commands(emu.Requests());
  EXPECT_EQ(cmds, "a KKKKa");
  EXPECT_EQ(Sent()[2].data.substr(0, 6), "00001;");
  EXPECT_EQ(Sent()[4].data.substr(0, 6), "00003;");
  EXPECT_EQ(dir.ReadFile("items.txt"), file);
  // 16 + 1 + 1 stored, then the printer's own: 102, its two items counted.
  EXPECT_EQ(emu.ItemDatabaseId(), 102);
  // Three lines were done but the printer holds two items, so karvo keeps its own count, 18,
  // instead of the printer's 102.
  EXPECT_EQ(Key("SyncItemID"), "18");  // three lines done, the printer holds two items
  // With lines done equal to the printer's items the identifier is adopted.
  dir.WriteFile("items.txt", "1\tA\t1.00\t1\t1\t01\t0\n2\tB\t2.00\t1\t1\t01\t0\n3\tC\t3.00\t1\t1\t01\t0\n");
  r = Sync("syncitems", "3");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(emu.ItemCount(), 3);
  EXPECT_EQ(Key("SyncItemID"), std::to_string(emu.ItemDatabaseId()));
}

// A read takes the number of items and the identifier from the printer, not from SyncItemCount=50
// and SyncItemID=7, and with a File attribute it writes there.
TEST_F(SyncTest, ReadTakesThePrinterCountAndIdentifier) {
  Conf("SyncItemCount=50\nSyncItemID=7\n");
  emu.AddItem(1, "One", 1, '1');
  emu.AddItem(2, "Two", 2, '1');
  emu.SetItemDatabaseId(4242);
  RunResult r = Sync("syncitems", "1", "copy.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  // Only two 'k' frames, one per item the printer holds, between the two 'a' frames.
  EXPECT_EQ(karvo_test::Commands(emu.Requests()), "akka");
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Reading 2 items from device\n");
  EXPECT_EQ(dir.ReadLines("copy.txt").size(), 2u);
  EXPECT_FALSE(dir.Exists("items.txt"));  // the database file is left alone
  EXPECT_EQ(Key("SyncItemID"), "4242");
}

// With no items the database file is still written, as an empty file, and the output has the title
// line and an empty line but no bar.
TEST_F(SyncTest, PrinterWithoutItemsEmptiesTheFile) {
  Conf("SyncItemCount=50\nSyncItemID=7\n");
  emu.SetItemDatabaseId(9);
  dir.WriteFile("items.txt", "00001\tOld\t1\t1\n");
  RunResult r = Sync("syncitems", "1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(karvo_test::Commands(emu.Requests()), "aa");
  EXPECT_EQ(r.out, "Reading 0 items from device\n\n");
  EXPECT_TRUE(dir.Exists("items.txt"));
  EXPECT_EQ(dir.ReadFile("items.txt"), "");
  EXPECT_EQ(Key("SyncItemID"), "9");
}

// A read that fails leaves the file and SyncItemID untouched; the next good read replaces the file
// but keeps its permission bits.
TEST_F(SyncTest, FailedReadKeepsTheOldFileAndAGoodOneItsMode) {
  Conf("SyncItemCount=3\nSyncItemID=5\n");
  emu.AddItem(1, "One", 1, '1');
  const std::string old = "the old file\nline 2\n";
  dir.WriteFile("items.txt", old);
  // A mode other than the default, so a rewrite that kept the file's mode can be told apart.
  ASSERT_EQ(chmod(dir.PathOf("items.txt").c_str(), 0640), 0);
  // The first 'k' is answered with status 0x04, giving exit status 39 and an error starting with
  // that code.
  emu.AddFault(karvo_test::StatusFault('k', 1, 0x04));
  RunResult r = Sync("syncitems", "1");
  EXPECT_EQ(r.status, 39);
  EXPECT_EQ(r.err.substr(0, 13), "4 (0x0004) - ");
  EXPECT_EQ(dir.ReadFile("items.txt"), old);
  EXPECT_EQ(Key("SyncItemID"), "5");
  r = Sync("syncitems", "1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.ReadLines("items.txt").size(), 1u);
  struct stat st;
  ASSERT_EQ(stat(dir.PathOf("items.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing is left beside it.
  EXPECT_EQ(system(("test $(ls '" + dir.Dir() + "' | grep -c '^items.txt') -eq 1").c_str()), 0);
}

// A 600-character name is refused with status 35 before any frame is sent; the error text is cut
// to 511 characters, and only the wording differs between read and program.
TEST_F(SyncTest, FileNameTooLongIsRefusedNotCut) {
  Conf("SyncItemCount=3\n");
  const std::string name = dir.PathOf(std::string(600, 'f'));
  for (const char* type : {"1", "2"}) {
    SCOPED_TRACE(type);
    RunResult r = Sync("syncitems", type, name);
    EXPECT_EQ(r.status, 35);
    const std::string text = std::string(type[0] == '1' ? "File I/O error: " : "Cannot open file: ") + name;
    EXPECT_EQ(r.err, text.substr(0, 511) + "\n");
    EXPECT_TRUE(emu.Requests().empty());
  }
}

// A directory in the database file's place stops the program run before any frame, and the source
// is not rewritten.
TEST_F(SyncTest, ProgramWithUnreadableDatabaseFileProgramsNothing) {
  Conf("SyncItemCount=3\n");
  ASSERT_EQ(mkdir(dir.PathOf("items.txt").c_str(), 0755), 0);  // exists, cannot be read
  dir.WriteFile("src.txt", "0\tBread\t1.20\t2\t1\t01\t0\n");
  RunResult r = Sync("syncitems", "2", "src.txt");
  EXPECT_EQ(r.status, 35);
  EXPECT_EQ(r.err, "Cannot open file: " + dir.PathOf("items.txt") + "\n");
  EXPECT_TRUE(emu.Requests().empty());
  EXPECT_EQ(dir.ReadFile("src.txt"), "0\tBread\t1.20\t2\t1\t01\t0\n");
}

TEST_F(SyncTest, StopFileEndsTheRunOneLineLater) {
  Conf("SyncItemCount=20\n");
  std::string file;
  for (int i = 1; i <= 20; ++i) file += std::to_string(i) + "\tItem\t1.00\t1\t1\t01\t0\n";
  dir.WriteFile("items.txt", file);
  // A stop file present at the start must not end the run: karvo removes it first.
  dir.WriteFile("stop", "\n");  // a stale one is removed at the start
  // Line 10's item is answered late; the stop file comes meanwhile.
  fpemu::Fault slow{fpemu::FaultKind::Delay};
  slow.command = 'K';
  slow.nth = 19;
  slow.delayMs = 400;
  emu.AddFault(slow);
  emu.ResetRecord();
  dir.WriteFile("cmd.xml", CommandXml("Command=\"syncitems\" Type=\"3\""));
  test_support::RunOptions here;
  here.cwd = dir.Dir();
  test_support::Child karvo(KARVO_BIN, {"-f", "cmd.xml", "-o", "cmd.out", "-l", "karvo.log"}, here);
  for (int i = 0; i < 500; ++i) {
    size_t k = 0;
    for (const Frame& f : Sent()) k += f.cmd == 'K';
    if (k >= 19) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(dir.WriteFile("stop", "\n"));
  RunResult r = karvo.Finish();
  EXPECT_EQ(r.status, 38);
  EXPECT_EQ(r.err, "User break at line 11\n");
  size_t k = 0;
  for (const Frame& f : Sent()) k += f.cmd == 'K';
  EXPECT_EQ(k, 22u);  // lines 1 to 11
  EXPECT_TRUE(dir.Exists("stop"));  // left in place
  // The first line of the log carries the same text as standard error.
  EXPECT_EQ(karvo_test::LogField(dir.LogLines().at(0), 1), "User break at line 11");
}

}  // namespace

namespace {

// The one-record refresh runs inside karvo only (a command file cannot ask
// for it), so it is driven here in-process against the emulated printer.
class SyncRefreshTest : public SyncTest {
 protected:
  // The globals are cleared first, record 5 is put on the printer, and the port is opened in this
  // process at 115200 baud.
  void SetUp() override {
    SyncTest::SetUp();
    g_deviceName.clear();
    g_errorText.clear();
    emu.AddItem(5, "Five", 5.5, '2');
    ASSERT_EQ(g_fiscalPrinter.OpenPort(emu.Path().c_str(), 115200), 0);
  }
  // The port, the item mirror and the configuration are released before the base fixture's
  // TearDown.
  void TearDown() override {
    g_fiscalPrinter.ClosePort();
    FreeItemMirror();
    ConfigFree();
    SyncTest::TearDown();
  }
  // Writes and loads karvo.conf, clears any earlier error text, and calls SyncDatabase with the
  // code and its "#n" parameter.
  int Refresh(int code, const std::string& parameter, const std::string& keys) {
    Conf(keys);
    EXPECT_EQ(ConfigLoad(dir.PathOf("karvo.conf")), 0);
    g_errorText.clear();
    return SyncDatabase(code, parameter);
  }
};

// One file shape for the refresh: whether items.txt exists beforehand, its content, and the
// content expected after.
struct RefreshCase {
  const char* name;
  bool present;
  std::string before;
  std::string after;
};

TEST_F(SyncRefreshTest, OneRecordIntoItsLine) {
  const std::string five = ItemLine("00005", "Five", "5.50", '2', 0, "  ", "0.000", 0, " ");
  const RefreshCase cases[] = {
      {"no file", false, "", "\n\n\n\n" + five},
      {"shorter file", true, "1\n2\n3\n", "1\n2\n3\n\n" + five},
      {"shorter file without its last line feed", true, "1\n2\n3", "1\n2\n3\n\n" + five},
      {"longer file", true, "1\n2\n3\n4\nold five\n6\n7\n", "1\n2\n3\n4\n" + five + "6\n7\n"},
      {"the last line, without line feed", true, "1\n2\n3\n4\nold five", "1\n2\n3\n4\n" + five},
  };
  for (const RefreshCase& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(dir.PathOf("items.txt").c_str());
    if (c.present) dir.WriteFile("items.txt", c.before);
    emu.ResetRecord();
    // The sum of the two codes asks for one item record, and "#5" names it; only that one 'k'
    // frame is sent.
    EXPECT_EQ(Refresh(SYNC_ITEMS + SYNC_REFRESH_ONE, "#5", "SyncItemCount=10\n"), 0);
    EXPECT_EQ(Sent(), (std::vector<Frame>{{'k', "00005"}}));
    EXPECT_EQ(dir.ReadFile("items.txt"), c.after);
    EXPECT_EQ(g_errorText, "");
  }
  // The mirror is reloaded from the refreshed file.
  EXPECT_EQ(ItemMirror()[4].itemName, std::string("Five"));
}

// SyncClientCount=10000 is taken as 9999, so "#10000" is out of range: status 38 before any frame
// is sent.
TEST_F(SyncRefreshTest, CustomerCountAbove9999ReadsAs9999) {
  // The printer numbers customers 1..9999: record 10000 is never asked for.
  dir.WriteFile("clients.txt", "first\n");
  EXPECT_EQ(Refresh(SYNC_CLIENTS + SYNC_REFRESH_ONE, "#10000", "SyncClientCount=10000\n"), 38);
  EXPECT_EQ(g_errorText, "Item number 10000 out of range.");
  EXPECT_TRUE(emu.Requests().empty());
  EXPECT_EQ(Refresh(SYNC_CLIENTS + SYNC_REFRESH_ONE, "#2", "SyncClientCount=10000\n"), 0);
  EXPECT_EQ(dir.ReadFile("clients.txt"),
            "first\n0002\t" + B(13) + "\t" + B(18) + "\t" + B(18) + "\t" + B(18) + "\t" + B(18) + "\n");
  EXPECT_EQ(ClientListSlots(), 9999);
}

struct RefusedCase {
  const char* name;
  std::string parameter;
  int status;
  std::string error;
  bool sends;
};

// Each file is refused with status 35 before any frame is sent, and keeps its size or stays a
// directory.
TEST_F(SyncRefreshTest, FilesThatCannotBeRefreshedAreLeftAlone) {
  const std::string path = dir.PathOf("items.txt");
  // A file of 50,000,000 bytes, then one that cannot be read.
  ASSERT_TRUE(dir.WriteFile("items.txt", ""));
  // Extends the empty file to 50,000,000 bytes of zeros.
  ASSERT_EQ(truncate(path.c_str(), 50000000), 0);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    if (i == 1) {
      ASSERT_EQ(unlink(path.c_str()), 0);
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    emu.ResetRecord();
    EXPECT_EQ(Refresh(SYNC_ITEMS + SYNC_REFRESH_ONE, "#5", "SyncItemCount=10\n"), 35);
    EXPECT_EQ(g_errorText, "File I/O error: " + path);
    EXPECT_TRUE(emu.Requests().empty());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    if (i == 0) {
      EXPECT_EQ(st.st_size, 50000000);
    } else {
      EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
  }
}

// A parameter without '#', record 0 or a record above SyncItemCount=10 is refused with 38 before
// any frame; a read answered with status 0x04 gives 39. In every case "kept" stays.
TEST_F(SyncRefreshTest, RefusedParametersAndAFailedRead) {
  const RefusedCase cases[] = {
      {"no #", "5", 38, "Invalid sync_db parameter.", false},
      {"record 0", "#0", 38, "Item number 0 out of range.", false},
      {"above the count", "#11", 38, "Item number 11 out of range.", false},
      {"the read fails", "#5", 39, "4 (0x0004) - ", true},
  };
  dir.WriteFile("items.txt", "kept\n");
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    emu.ResetRecord();
    emu.ClearFaults();
    if (c.sends) emu.AddFault(karvo_test::StatusFault('k', 1, 0x04));
    EXPECT_EQ(Refresh(SYNC_ITEMS + SYNC_REFRESH_ONE, c.parameter, "SyncItemCount=10\n"), c.status);
    // Only the start is compared, since a read failure's text goes on after the code.
    EXPECT_EQ(g_errorText.substr(0, c.error.size()), c.error);
    EXPECT_EQ(emu.Requests().empty(), !c.sends);
    EXPECT_EQ(dir.ReadFile("items.txt"), "kept\n");
  }
}

}  // namespace
