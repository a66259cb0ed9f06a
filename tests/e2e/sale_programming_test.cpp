// Country BA: items and invoice buyers found in the database files or
// programmed into the printer during the receipt, and the sold price kept in
// the item file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "item_records.h"
#include "karvo_fixture.h"
#include "lumo_fp.h"
#include "receipt_frames.h"

namespace {

using namespace karvo_test;

constexpr uint16_t kDbId = 100;

// A line of the item file as the synchronisation writes it.
std::string ItemLine(int number, const std::string& name, double price, char vat = '1') {
  char line[256];
  snprintf(line, sizeof line, "%05d\t%s\t%.2lf\t%c\t1\t01\t0.000\t0\t0.000\t0.00\t0.000\t0.00\t\n", number,
           name.c_str(), price, vat);
  return line;
}
std::string ClientLine(int number, const std::string& id) {
  char head[8];
  snprintf(head, sizeof head, "%04d\t", number);
  return head + Pad(id, 13) + "\t" + Pad("Acme", 18) + "\t" + Pad("", 18) + "\t" + Pad("", 18) + "\t" + Pad("", 18) +
         "\n";
}

// The frames of a run without the item-database reads ('a') and the record
// reads ('k', 'R' with "R;") that the line refresh makes.
std::vector<Frame> Sent(const std::vector<std::vector<uint8_t>>& requests) {
  std::vector<Frame> out;
  for (const Frame& f : Frames(requests)) {
    if (f.cmd == 'a' || f.cmd == 'k' || (f.cmd == 'R' && f.data.compare(0, 2, "R;") == 0)) continue;
    out.push_back(f);
  }
  return out;
}
std::vector<Frame> Only(char cmd, const std::vector<Frame>& frames) {
  std::vector<Frame> out;
  for (const Frame& f : frames)
    if (f.cmd == cmd) out.push_back(f);
  return out;
}

Frame SellNumber(int number, const char* price) {
  char data[64];
  snprintf(data, sizeof data, "+%05d$%s*000001.000", number, price);
  return {'2', data};
}
std::string Sale(const std::string& items, const std::string& root = "") {
  return CommandXml("Command=\"receipt\"" + root, items + "<Payment Amount=\"100\"/>");
}

class BaSaleTest : public karvo_test::KarvoE2E {
 protected:
  void SetUp() override {
    KarvoE2E::SetUp();
    HoldItems(emu, {{1, "Bread", 1.20}, {3, "Milk", 2.00}});
    emu.SetItemDatabaseId(kDbId);
    Conf(std::to_string(kDbId));
    dir.WriteFile("items.txt", ItemLine(1, "Bread", 1.20) + ItemLine(2, "", 0, '0') + ItemLine(3, "Milk", 2.00));
    dir.WriteFile("clients.txt", ClientLine(1, "111") + "\n");
  }
  void Conf(const std::string& syncItemId, const std::string& more = "", int clientCount = 2) {
    dir.WriteConf(emu.Path(), "Country=BA\nSyncItemDB=" + dir.PathOf("items.txt") +
                                  "\nSyncItemCount=4\nSyncClientDB=" + dir.PathOf("clients.txt") +
                                  "\nSyncClientCount=" + std::to_string(clientCount) +
                                  "\nSyncItemID=" + syncItemId + "\n" + more);
  }
  std::string SyncItemIdLine() {
    const std::string conf = dir.ReadFile("karvo.conf");
    size_t at = conf.find("\nSyncItemID=");
    return at == std::string::npos ? std::string() : conf.substr(at + 1, conf.find('\n', at + 1) - at - 1);
  }
};

TEST_F(BaSaleTest, ItemFoundWithItsPriceIsSoldWithoutProgramming) {
  const std::string before = dir.ReadFile("items.txt");
  // The printer keeps 32 characters of a name: a longer description is found by them.
  dir.WriteFile("items.txt", before + ItemLine(4, "Cheese with a very long name 012", 4.10));
  emu.AddItem(4, "Cheese with a very long name 012", 4.10);
  Conf(std::to_string(kDbId), "DescriptionLength=45\n");
  karvo_test::RunResult r = dir.RunCommand(
      Sale("<Item Description=\"Milk\" Price=\"2.00\"/>"
           "<Item Description=\"Cheese with a very long name 0123456789\" Price=\"4.10\"/>"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Sent(emu.Requests()), Full(OpenSale(), {SellNumber(3, "0000002.00"), SellNumber(4, "0000004.10"),
                                                    kTotal, kTotal, Pay("0;0;0000100.00;0"), kTotal}));
  EXPECT_EQ(SyncItemIdLine(), "SyncItemID=100");
  EXPECT_EQ(dir.ReadFile("items.txt"), before + ItemLine(4, "Cheese with a very long name 012", 4.10));
}

TEST_F(BaSaleTest, VatGroupOtherThanTheFilesIsRefused) {
  karvo_test::RunResult r = dir.RunCommand(Sale("<Item Description=\"Milk\" Price=\"2\" VatInfo=\"2\"/>"));
  EXPECT_EQ(r.status, 37);
  EXPECT_EQ(r.err, "VatInfo (tax group) mismatch for Item \"Milk\".\n");
  EXPECT_TRUE(Only('K', Sent(emu.Requests())).empty());
  EXPECT_TRUE(Only('2', Sent(emu.Requests())).empty());
  EXPECT_NE(dir.ResultFile().find("ErrorCode=\"37\""), std::string::npos);
}

struct PriceCase {
  const char* name;
  int code;
  const char* price;
  std::string file;  // the item file afterwards
};

TEST_F(BaSaleTest, SoldPriceIsWrittenIntoTheItemLine) {
  const std::string tail = ItemLine(2, "", 0, '0') + ItemLine(3, "Milk", 2.00);
  const PriceCase cases[] = {
      {"same price: unchanged", 1, "1.2", ItemLine(1, "Bread", 1.20) + tail},
      {"same length", 1, "1.35", ItemLine(1, "Bread", 1.35) + tail},
      {"shorter", 3, "0.5", ItemLine(1, "Bread", 1.20) + ItemLine(2, "", 0, '0') + ItemLine(3, "Milk", 0.50)},
      {"longer", 1, "12.75", ItemLine(1, "Bread", 12.75) + tail},
      {"an empty line changes nothing", 2, "3", ItemLine(1, "Bread", 1.20) + "\n" + ItemLine(3, "Milk", 2.00)},
  };
  emu.AddItem(2, "Juice", 1.90);  // the file's line 2 is empty
  for (const PriceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string old = c.code == 2 ? ItemLine(1, "Bread", 1.20) + "\n" + ItemLine(3, "Milk", 2.00)
                                        : ItemLine(1, "Bread", 1.20) + tail;
    dir.WriteFile("items.txt", old);
    chmod(dir.PathOf("items.txt").c_str(), 0640);
    karvo_test::RunResult r = dir.RunCommand(
        Sale("<Item Code=\"" + std::to_string(c.code) + "\" Price=\"" + c.price + "\"/>"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.ReadFile("items.txt"), c.file);
    struct stat st;
    ASSERT_EQ(stat(dir.PathOf("items.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
}

struct NothingRecordedCase {
  const char* name;
  std::string conf;  // replaces the database keys
  std::string root;
  std::string items;
  int status;
  std::string err;
};

// What the files cannot record is not programmed: a retry would program it again.
TEST_F(BaSaleTest, NothingIsProgrammedThatTheFilesCannotRecord) {
  const NothingRecordedCase cases[] = {
      {"item file not set", "Country=BA\nSyncItemCount=4\n", "", "<Item Description=\"Cheese\" Price=\"3\"/>", 38,
       "Config key \"SyncItemDB\" is not defined.\n"},
      {"customer file not set", "Country=BA\nSyncClientCount=3\nSyncItemID=100\n", " CompanyID=\"222\"",
       "<Item Code=\"1\"/>", 38, "Config key \"SyncClientDB\" is not defined.\n"},
      {"printer's customer count not read", "Country=BA\nSyncClientDB=" + dir.PathOf("clients.txt") + "\n",
       " CompanyID=\"222\"", "<Item Code=\"1\"/>", 38, "Client database full.\n"},
      {"buyer of six fields", "", " CompanyID=\"222\" CompanyName=\"A&#9;B\"", "<Item Code=\"1\"/>", 38,
       "Cannot program new client.\n"},
  };
  for (const NothingRecordedCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.conf.empty()) {
      Conf(std::to_string(kDbId));
    } else {
      dir.WriteConf(emu.Path(), c.conf);
    }
    emu.ResetRecord();
    karvo_test::RunResult r = dir.RunCommand(Sale(c.items, c.root));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(Only('K', Sent(emu.Requests())).empty());
    EXPECT_TRUE(Only('R', Sent(emu.Requests())).empty());
  }
}

TEST_F(BaSaleTest, BuyerFoundAddedAndOneTooMany) {
  const std::string fields = ";" + Pad("Acme", 18) + ";" + Pad("HQ", 18) + ";" + Pad("1 Main St", 18) + ";" +
                             Pad("Town", 18);
  const std::string buyer = " CompanyName=\"Acme\" CompanyHQ=\"HQ\" CompanyAddress=\"1 Main St\" CompanyCity=\"Town\"";
  struct Step {
    const char* name;
    std::string id;  // CompanyID
    std::string programmed;  // the 'R' frame's number and identifier
    std::string client;      // the client reference of the opening
  };
  const Step steps[] = {
      // 13 characters are compared, without trailing blanks.
      {"found", "111  ", "P;0001;111          ", "#1"},
      {"found by 13 characters", "1234567890123XYZ", "P;0002;1234567890123", "#2"},
      {"added into the first free slot", "222", "P;0003;222          ", "#3"},
  };
  dir.WriteFile("clients.txt", ClientLine(1, "111") + ClientLine(2, "1234567890123") + "\n");
  Conf(std::to_string(kDbId), "", 3);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    emu.ResetRecord();
    karvo_test::RunResult r =
        dir.RunCommand(Sale("<Item Code=\"1\"/>", " CompanyID=\"" + s.id + "\"" + buyer));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Frame> sent = Sent(emu.Requests());
    EXPECT_EQ(Only('R', sent), (std::vector<Frame>{{'R', s.programmed + fields}}));
    EXPECT_EQ(Only('0', sent), (std::vector<Frame>{OpenSale("0;" + Pad(s.client, 13))}));
  }
  // Each programmed buyer's line was read back from the printer.
  auto line = [](const std::string& number, const std::string& id) {
    return number + "\t" + Pad(id, 13) + "\t" + Pad("Acme", 18) + "\t" + Pad("HQ", 18) + "\t" + Pad("1 Main St", 18) +
           "\t" + Pad("Town", 18) + "\n";
  };
  EXPECT_EQ(dir.ReadFile("clients.txt"), line("0001", "111") + line("0002", "1234567890123") + line("0003", "222"));
  // The file says three customers; the printer holds three: a fourth has no record.
  dir.WriteFile("clients.txt", ClientLine(1, "111") + ClientLine(2, "1234567890123") + ClientLine(3, "222"));
  emu.ResetRecord();
  karvo_test::RunResult r = dir.RunCommand(Sale("<Item Code=\"1\"/>", " CompanyID=\"444\"" + buyer));
  EXPECT_EQ(r.status, 38);
  EXPECT_EQ(r.err, "Item number 4 out of range.\n");
  EXPECT_TRUE(Only('R', Sent(emu.Requests())).empty());
}

const std::string kCheese = "<Item Description=\"Cheese\" Price=\"3.50\" VatInfo=\"2\" UnitName=\"kg\"/>";
// Record 2 is the first free one; the current department is 1.
const Frame kProgramCheese{'K', "00002;Cheese              ;0000003.50;2;\x81;03;            ;0"};

struct FileCase {
  const char* name;
  std::string itemDb;  // SyncItemDB
  std::string items;
  int status;
  std::vector<Frame> programmed;  // the 'K' frames
};

// An item file the refresh after a programming could not load or write
// leaves the copy empty: the item would go over record 1. Such a sale is
// refused before the printer is asked anything; a missing file is made.
// A customer file is checked before the buyer is programmed.
TEST_F(BaSaleTest, SaleThatWouldProgramNeedsAnItemFileTheRefreshCanTake) {
  HoldItems(emu, {{3, "Milk", 2.00}});  // record 1 free for the missing file's item
  ASSERT_EQ(mkfifo(dir.PathOf("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.PathOf("folder").c_str(), 0755), 0);
  ASSERT_EQ(truncate(dir.PathOf("items.txt").c_str(), 50000000), 0);
  Frame intoFirst = kProgramCheese;
  intoFirst.data[4] = '1';
  const FileCase cases[] = {
      {"50,000,000 bytes", dir.PathOf("items.txt"), kCheese, 35, {}},
      {"/dev/null", "/dev/null", kCheese, 35, {}},
      {"a FIFO", dir.PathOf("fifo"), kCheese, 35, {}},
      {"a folder", dir.PathOf("folder"), kCheese, 35, {}},
      {"in a folder that is not there", dir.PathOf("gone/items.txt"), kCheese, 35, {}},
      {"a FIFO, the item sold by its code", dir.PathOf("fifo"), "<Item Description=\"Cheese\" Code=\"3\"/>", 0, {}},
      {"missing", dir.PathOf("new.txt"), kCheese, 0, {intoFirst}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir.WriteConf(emu.Path(), "Country=BA\nSyncItemCount=4\nSyncItemID=" + std::to_string(emu.ItemDatabaseId()) +
                                  "\nSyncItemDB=" + c.itemDb + "\n");
    emu.ResetRecord();
    karvo_test::RunResult r = dir.RunCommand(Sale(c.items));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(Only('K', Sent(emu.Requests())), c.programmed);
    if (c.status != 0) {
      EXPECT_EQ(r.err, "File I/O error: " + c.itemDb + "\n");
      EXPECT_TRUE(emu.Requests().empty());
    }
  }
  // The customer file likewise: the buyer is not programmed, no document opened.
  dir.WriteConf(emu.Path(), "Country=BA\nSyncClientCount=2\nSyncClientDB=" + dir.PathOf("fifo") + "\n");
  emu.ResetRecord();
  karvo_test::RunResult r = dir.RunCommand(Sale("<Item Code=\"1\"/>", " CompanyID=\"222\""));
  EXPECT_EQ(r.status, 35);
  EXPECT_EQ(r.err, "File I/O error: " + dir.PathOf("fifo") + "\n");
  EXPECT_TRUE(Only('R', Sent(emu.Requests())).empty());
  EXPECT_TRUE(Only('0', Sent(emu.Requests())).empty());

  struct stat st;
  ASSERT_EQ(stat(dir.PathOf("items.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 50000000);
  ASSERT_EQ(lstat(dir.PathOf("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir.ReadLines("new.txt").size(), 1u);
}

TEST_F(BaSaleTest, NewItemIsProgrammedIntoTheFirstFreeRecordAndSoldByIt) {
  emu.AddItem(2, "Old", 0);  // a price of 0 is free, whatever name the record keeps
  karvo_test::RunResult r = dir.RunCommand(Sale(kCheese));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Sent(emu.Requests()), Full(OpenSale(), {kProgramCheese, SellNumber(2, "0000003.50"), kTotal, kTotal,
                                                    Pay("0;0;0000100.00;0"), kTotal}));
  EXPECT_EQ(emu.ItemDatabaseId(), kDbId + 1);
  EXPECT_EQ(SyncItemIdLine(), "SyncItemID=101");
  EXPECT_EQ(dir.OpLogMessages()[1], "_ProgItem\tCode=2, Name \"Cheese\", Price 3.50, UnitCode 03, Subgroup 1");
  const std::vector<std::string> lines = dir.ReadLines("items.txt");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(0, 25), "00002\tCheese\t3.50\t2\t1\t03\t");
  std::vector<fpemu::PrintedDocument> journal = emu.Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].lines[0], "Cheese 1.000 x 3.50 = 3.50 2");

  // The next sale finds it: nothing is programmed, and the identifiers still agree.
  emu.ResetRecord();
  r = dir.RunCommand(Sale(kCheese));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Only('K', Sent(emu.Requests())).empty());
  EXPECT_EQ(Only('2', Sent(emu.Requests())), (std::vector<Frame>{SellNumber(2, "0000003.50")}));
  EXPECT_EQ(SyncItemIdLine(), "SyncItemID=101");
}

TEST_F(BaSaleTest, LargestConfiguredIdentifierWrapsToZero) {
  // Above 65536 no check is made, but each programmed item still counts.
  Conf("2147483647");
  karvo_test::RunResult r = dir.RunCommand(Sale(kCheese));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SyncItemIdLine(), "SyncItemID=0");
}

TEST_F(BaSaleTest, RecordWithSalesToReportGivesWayToTheNextFreeOne) {
  emu.RefuseItem(2);
  karvo_test::RunResult r = dir.RunCommand(Sale(kCheese));
  ASSERT_EQ(r.status, 0) << r.err;
  Frame next = kProgramCheese;
  next.data[4] = '4';
  EXPECT_EQ(Only('K', Sent(emu.Requests())), (std::vector<Frame>{kProgramCheese, next}));
  EXPECT_EQ(Only('2', Sent(emu.Requests())), (std::vector<Frame>{SellNumber(4, "0000003.50")}));
  EXPECT_EQ(dir.ReadLines("items.txt").size(), 4u);
  EXPECT_EQ(SyncItemIdLine(), "SyncItemID=101");
}

TEST(BaSaleResume, RerunAfterAFaultNeitherProgramsNorSellsTwice) {
  // Paper out at the sale: the item is programmed, not sold.
  karvo_test::FailThenResume run(karvo_test::StatusFault('2', 1, 0x11));
  ASSERT_TRUE(run.started());
  run.HoldItems({{1, "Bread", 1.20}});
  run.emu.SetItemDatabaseId(kDbId);
  run.dir.WriteConf(run.emu.Path(), "Country=BA\nSyncItemDB=" + run.dir.PathOf("items.txt") +
                                        "\nSyncItemCount=4\nSyncItemID=100\n");
  run.dir.WriteFile("items.txt", ItemLine(1, "Bread", 1.20));
  const std::string xml = Sale(kCheese);
  karvo_test::RunResult failed = run.Fail(xml);
  ASSERT_EQ(failed.status, 39) << failed.err;
  const int point = karvo_test::ResumePointOf(failed.err);
  ASSERT_GT(point, 0) << failed.err;
  EXPECT_EQ(Only('K', Sent(run.emu.Requests())), (std::vector<Frame>{kProgramCheese}));

  karvo_test::RunResult resumed = run.Resume(xml, point);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_TRUE(Only('K', Sent(run.emu.Requests())).empty());
  EXPECT_EQ(Only('2', Sent(run.emu.Requests())), (std::vector<Frame>{SellNumber(2, "0000003.50")}));
  EXPECT_EQ(run.emu.ItemDatabaseId(), kDbId + 1);
  EXPECT_NE(run.dir.ReadFile("karvo.conf").find("\nSyncItemID=101\n"), std::string::npos);
  std::vector<fpemu::PrintedDocument> journal = run.emu.Journal();
  ASSERT_EQ(journal.size(), 1u);
  int cheese = 0;
  for (const std::string& line : journal[0].lines) cheese += line.find("Cheese") != std::string::npos;
  EXPECT_EQ(cheese, 1);
}

// Records 1..count of the printer as the driver reads them: the items'
// names, or the customers' identifiers.
std::vector<std::string> PrinterRecords(const fpemu::Emulator& emu, bool clients, int count) {
  std::vector<std::string> out;
  CLumoFP fp;
  if (fp.OpenPort(emu.Path().c_str(), 115200) != 0) return out;
  for (int n = 1; n <= count; ++n) {
    ItemRecord item;
    ClientRecord client;
    if (clients ? fp.ReadClient(n, &client) != FP_OK : fp.ReadItem(n, &item) != FP_OK) break;
    std::string text = clients ? client.identifier : item.name;
    text.erase(text.find_last_not_of(' ') + 1);
    out.push_back(text);
  }
  fp.ClosePort();
  return out;
}

// Programming frames of records: items ('K' with a VAT group) and customers ('R' with "P;").
std::vector<Frame> ProgrammedRecords(const std::vector<std::vector<uint8_t>>& requests) {
  std::vector<Frame> out;
  for (const Frame& f : Frames(requests)) {
    const bool item = f.cmd == 'K' && f.data.size() > 38 && f.data[38] != '#' && f.data[38] != '&';
    if (item || (f.cmd == 'R' && f.data.compare(0, 2, "P;") == 0)) out.push_back(f);
  }
  return out;
}

std::vector<std::string> LineHeads(const std::vector<std::string>& lines, size_t length) {
  std::vector<std::string> heads;
  for (const std::string& line : lines) heads.push_back(line.substr(0, length));
  return heads;
}

struct RemovedCase {
  const char* name;
  const char* file;  // the database file removed
  char command;      // while the printer holds the answer to this request
  int nth;
  std::string openKind;  // the document the first run leaves open
  int point;             // the rerun's -c
  std::vector<std::string> programmed;  // both runs' programming frames, their first 12 bytes
};

// One printer for each case: the items given and customer 0001, both files
// saying so.
class BaPrinter {
 public:
  BaPrinter(const std::vector<HeldItem>& items, const std::string& client) {
    started_ = emu.Start();
    if (!started_) return;
    HoldItems(emu, items);
    emu.SetItemDatabaseId(kDbId);
    CLumoFP fp;
    started_ = fp.OpenPort(emu.Path().c_str(), 115200) == 0 &&
               fp.ProgramClient(1, client.c_str(), "Acme", "", "", "") == FP_OK;
    fp.ClosePort();
    emu.ResetRecord();
    dir.WriteConf(emu.Path(), "Country=BA\nSyncItemDB=" + dir.PathOf("items.txt") +
                                  "\nSyncItemCount=4\nSyncClientDB=" + dir.PathOf("clients.txt") +
                                  "\nSyncClientCount=3\nSyncItemID=" + std::to_string(kDbId) + "\n");
    std::string lines;
    for (const HeldItem& i : items) lines += ItemLine(i.number, i.name, i.price);
    dir.WriteFile("items.txt", lines);
    dir.WriteFile("clients.txt", ClientLine(1, client));
  }
  ~BaPrinter() { emu.Stop(); }
  bool started() const { return started_; }

  // Lines that contain text of the one document closed; the others, as
  // many as `cancelled`, were cancelled.
  int PrintedLinesWith(const std::string& text, size_t cancelled = 0) const {
    const std::vector<fpemu::PrintedDocument> journal = emu.Journal();
    EXPECT_EQ(journal.size(), cancelled + 1);
    int n = 0;
    for (const fpemu::PrintedDocument& d : journal) {
      if (cancelled > 0 && d.cancelled) continue;
      EXPECT_TRUE(d.closed && !d.cancelled);
      for (const std::string& line : d.lines) n += line.find(text) != std::string::npos;
    }
    return n;
  }
  std::string SyncItemId() const {
    for (const std::string& line : dir.ReadLines("karvo.conf"))
      if (line.compare(0, 11, "SyncItemID=") == 0) return line.substr(11);
    return "(none)";
  }

  fpemu::Emulator emu;
  KarvoDir dir;

 private:
  bool started_ = false;
};

// A database file removed while a sale runs (a POS that writes a new one by
// delete and create) is one the run cannot read, not an empty one: its free
// records would hide records the printer holds. Bread in item record 1,
// customer 0001 "111".
class FileRemovedRun : public BaPrinter {
 public:
  explicit FileRemovedRun(const RemovedCase& c) : BaPrinter({{1, "Bread", 1.20}}, "111"), case_(c) {}

  // The run with the file removed at the case's request, then the file put
  // back and the rerun with -c; the programming frames of both runs.
  std::vector<std::string> RemoveThenResume(const std::string& xml) {
    const std::string path = dir.PathOf(case_.file);
    const std::string kept = dir.ReadFile(case_.file);
    emu.AtRequest(static_cast<uint8_t>(case_.command), case_.nth, [path] { unlink(path.c_str()); });
    RunResult failed = dir.RunCommand(xml);
    EXPECT_EQ(failed.status, 35);
    EXPECT_EQ(failed.err, "File I/O error: " + path + "\n");
    EXPECT_EQ(emu.CurrentDocument().kind, case_.openKind);
    EXPECT_EQ(SyncItemId(), std::to_string(emu.ItemDatabaseId()));
    std::vector<Frame> programmed = ProgrammedRecords(emu.Requests());

    dir.WriteFile(case_.file, kept);
    emu.ResetRecord();
    RunResult resumed = dir.RunCommand(xml, {"-c", std::to_string(case_.point)});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(SyncItemId(), std::to_string(emu.ItemDatabaseId()));
    for (const Frame& f : ProgrammedRecords(emu.Requests())) programmed.push_back(f);
    std::vector<std::string> heads;
    for (const Frame& f : programmed) heads.push_back(std::string(1, f.cmd) + f.data.substr(0, 11));
    return heads;
  }

 private:
  RemovedCase case_;
};

TEST(BaFileRemoved, ItemFileRemovedMidSaleStopsItAndTheRerunEndsIt) {
  // Steps: 0 cancel, 1 open, 2 and 3 Bread found and sold, 4 and 5 Milk.
  const std::string sale = Sale(
      "<Item Description=\"Bread\" Price=\"1.20\"/><Item Description=\"Milk\" Price=\"2.00\"/>"
      "<Item Description=\"Tea\" Price=\"0.80\"/><Item Code=\"1\"/>");
  const RemovedCase cases[] = {
      // Bread's price goes into its line, which reloads the copy.
      {"at the reload after Bread's sale", "items.txt", '2', 1, "fiscal", 4, {"K00002;Milk ", "K00003;Tea  "}},
      // The line refresh after Milk's programming; the rerun finds Milk in its record.
      {"right after Milk's programming", "items.txt", 'K', 1, "fiscal", 4, {"K00002;Milk ", "K00003;Tea  "}},
  };
  for (const RemovedCase& c : cases) {
    SCOPED_TRACE(c.name);
    FileRemovedRun run(c);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.RemoveThenResume(sale), c.programmed);
    EXPECT_EQ(PrinterRecords(run.emu, false, 4), (std::vector<std::string>{"Bread", "Milk", "Tea", ""}));
    EXPECT_EQ(run.PrintedLinesWith("Bread"), 2);  // Code="1" is Bread
    EXPECT_EQ(run.PrintedLinesWith("Milk"), 1);
    EXPECT_EQ(LineHeads(run.dir.ReadLines("items.txt"), 11),
              (std::vector<std::string>{"00001\tBread", "00002\tMilk\t", "00003\tTea\t0"}));
  }
}

TEST(BaFileRemoved, CustomerFileRemovedMidInvoiceStopsItAndTheRerunEndsIt) {
  // Steps: 0 cancel, 1 the buyer's programming, 2 open.
  const std::string invoice = Sale("<Item Code=\"1\"/>", " CompanyID=\"222\" CompanyName=\"Beta\"");
  const RemovedCase cases[] = {
      // Before the run first reads the file.
      {"at the cancel before the buyer", "clients.txt", ' ', 1, "", 1, {"RP;0002;222 "}},
      // The line refresh after the programming; the rerun programs the same buyer again.
      {"right after the buyer's programming", "clients.txt", 'R', 1, "", 1, {"RP;0002;222 ", "RP;0002;222 "}},
  };
  for (const RemovedCase& c : cases) {
    SCOPED_TRACE(c.name);
    FileRemovedRun run(c);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.RemoveThenResume(invoice), c.programmed);
    EXPECT_EQ(PrinterRecords(run.emu, true, 3), (std::vector<std::string>{"111", "222", ""}));
    EXPECT_EQ(run.PrintedLinesWith("CLIENT #2"), 1);
    EXPECT_EQ(LineHeads(run.dir.ReadLines("clients.txt"), 9),
              (std::vector<std::string>{"0001\t111 ", "0002\t222 "}));
  }
}

struct OutOfStepCase {
  const char* name;
  char paperOutAt;  // the first run stops here with paper out, the file then
                    // changes and the rerun with -c meets it; 0: no such run
  char changedAt;   // else the file changes while the printer holds the
                    // answer to this request
  int nth;          // of that request
  const char* content;  // what the file then holds; nullptr: removed
  std::string held;     // the record the stop names and what it holds
};

// A file out of step with the printer stops the run (35) before any record
// is programmed over or named, the document left as it was. The file then
// read from the printer as the stop says, the command file from its start
// prints one document; the printer ends with records `records`.
void StopThenPutRight(BaPrinter& run, const OutOfStepCase& c, bool clients, const std::string& xml,
                      const std::string& openKind, const std::vector<std::string>& records) {
  const std::string file = clients ? "clients.txt" : "items.txt";
  const std::string path = run.dir.PathOf(file);
  auto change = [&c, path] {
    if (c.content == nullptr) unlink(path.c_str());
    else test_support::WriteFile(path, c.content);
  };
  RunResult stopped;
  if (c.paperOutAt != 0) {
    run.emu.AddFault(StatusFault(c.paperOutAt, c.nth, 0x11));
    RunResult failed = run.dir.RunCommand(xml);
    ASSERT_EQ(failed.status, 39) << failed.err;
    change();
    run.emu.ClearFaults();
    run.emu.ResetRecord();
    stopped = run.dir.RunCommand(xml, {"-c", std::to_string(ResumePointOf(failed.err))});
  } else {
    run.emu.AtRequest(static_cast<uint8_t>(c.changedAt), c.nth, change);
    stopped = run.dir.RunCommand(xml);
  }
  EXPECT_EQ(stopped.status, 35);
  EXPECT_EQ(stopped.err, std::string(clients ? "Customer" : "Item") + " file " + path +
                             " is out of step with the printer: " + c.held + ". Read the " +
                             (clients ? "customers" : "items") + " from the printer (" +
                             (clients ? "syncclients" : "syncitems") + " Type=\"1\") and run the command file again.\n");
  EXPECT_TRUE(ProgrammedRecords(run.emu.Requests()).empty());
  EXPECT_EQ(run.emu.CurrentDocument().kind, openKind);
  EXPECT_EQ(run.SyncItemId(), std::to_string(run.emu.ItemDatabaseId()));

  run.emu.ResetRecord();
  RunResult read = run.dir.RunCommand(CommandXml(clients ? "Command=\"syncclients\" Type=\"1\""
                                                         : "Command=\"syncitems\" Type=\"1\""));
  ASSERT_EQ(read.status, 0) << read.err;
  RunResult rerun = run.dir.RunCommand(xml);
  ASSERT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(PrinterRecords(run.emu, clients, static_cast<int>(records.size())), records);
  EXPECT_EQ(run.SyncItemId(), std::to_string(run.emu.ItemDatabaseId()));
}

TEST(BaOutOfStep, ItemRecordTheFileCallsFreeIsNeverProgrammedOver) {
  // Steps: 0 cancel, 1 open, then each item's programming step and its sale.
  const std::string sale = Sale(
      "<Item Description=\"Bread\" Price=\"1.20\"/><Item Description=\"Milk\" Price=\"2.00\"/>"
      "<Item Description=\"Tea\" Price=\"0.80\"/><Item Code=\"1\" Price=\"1.30\"/>");
  const OutOfStepCase cases[] = {
      // Milk and Tea went into records 3 and 4; the rerun takes record 1 as
      // Bread's and would program Milk over Juice.
      {"removed before the rerun with -c", '2', 0, 3, nullptr, "record 2 holds \"Juice\""},
      // Bread is sold, then the file is rewritten by truncate and write.
      {"truncated to 0 bytes", 0, '2', 1, "", "record 1 holds \"Bread\""},
      {"truncated to a header line", 0, '2', 1, "Number\tName\tPrice\tVAT\n", "record 1 holds \"Bread\""},
  };
  for (const OutOfStepCase& c : cases) {
    SCOPED_TRACE(c.name);
    BaPrinter run({{1, "Bread", 1.20}, {2, "Juice", 1.90}}, "111");
    ASSERT_TRUE(run.started());
    StopThenPutRight(run, c, false, sale, "fiscal", {"Bread", "Juice", "Milk", "Tea"});
    EXPECT_EQ(run.PrintedLinesWith("Bread", 1), 2);  // Code="1" is Bread
    EXPECT_EQ(run.PrintedLinesWith("Milk", 1), 1);
    EXPECT_EQ(run.PrintedLinesWith("Tea", 1), 1);
    EXPECT_EQ(run.PrintedLinesWith("Juice", 1), 0);
  }
}

TEST(BaOutOfStep, InvoiceIsNeverIssuedToAnotherBuyer) {
  // Steps: 0 cancel, 1 the buyer's programming, 2 open.
  const std::string invoice = Sale("<Item Code=\"1\"/>", " CompanyID=\"222\" CompanyName=\"Beta\"");
  const OutOfStepCase cases[] = {
      // The buyer went into customer 2; the rerun skips its programming and
      // would name customer 1.
      {"removed before the rerun with -c", '0', 0, 1, nullptr, "record 1 holds \"987654321\""},
      {"emptied at the cancel before the buyer", 0, ' ', 1, "", "record 1 holds \"987654321\""},
  };
  for (const OutOfStepCase& c : cases) {
    SCOPED_TRACE(c.name);
    BaPrinter run({{1, "Bread", 1.20}}, "987654321");
    ASSERT_TRUE(run.started());
    StopThenPutRight(run, c, true, invoice, "", {"987654321", "222", ""});
    EXPECT_EQ(run.PrintedLinesWith("CLIENT #2"), 1);
    EXPECT_EQ(run.PrintedLinesWith("CLIENT"), 1);
  }
}

// A record the file calls free that holds the very item: a line the file
// lost. It is sold by that record, not programmed again.
TEST(BaOutOfStep, ItemTheRecordHoldsIsSoldByItAndItsLineRefreshed) {
  BaPrinter run({{1, "Bread", 1.20}, {2, "Juice", 1.90}}, "111");
  ASSERT_TRUE(run.started());
  run.dir.WriteFile("items.txt", ItemLine(1, "Bread", 1.20));
  RunResult r = run.dir.RunCommand(Sale("<Item Description=\"Juice\" Price=\"1.90\"/>"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ProgrammedRecords(run.emu.Requests()).empty());
  EXPECT_EQ(Only('2', Sent(run.emu.Requests())), (std::vector<Frame>{SellNumber(2, "0000001.90")}));
  EXPECT_EQ(run.emu.ItemDatabaseId(), kDbId);
  EXPECT_EQ(run.SyncItemId(), std::to_string(kDbId));
  EXPECT_EQ(LineHeads(run.dir.ReadLines("items.txt"), 11),
            (std::vector<std::string>{"00001\tBread", "00002\tJuice"}));
}

// A record that cannot be read is not programmed on a guess.
TEST_F(BaSaleTest, RecordThatCannotBeReadIsNeitherProgrammedNorNamed) {
  struct ReadCase {
    const char* name;
    char read;  // the record's read, the first request of its command
    std::string root;
  };
  const ReadCase cases[] = {
      {"item record", 'k', ""},
      {"customer record", 'R', " CompanyID=\"222\""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    emu.ClearFaults();
    emu.ResetRecord();
    emu.AddFault(StatusFault(c.read, 1, 0x02));
    karvo_test::RunResult r = dir.RunCommand(Sale(kCheese, c.root));
    EXPECT_EQ(r.status, 39);
    EXPECT_EQ(r.err.compare(0, 13, "2 (0x0002) - "), 0) << r.err;
    EXPECT_TRUE(ProgrammedRecords(emu.Requests()).empty());
    EXPECT_EQ(Only('0', Sent(emu.Requests())).size(), c.read == 'k' ? 1u : 0u);
  }
}

// The record read that decides a BA programming step, met by a fault.
struct DecidingRead {
  const char* id;
  bool clients;
  // The run before the one the fault meets, stopped by paper out (0x11) at
  // this command and rerun with its resume point; 0: the fault meets the
  // first run.
  char stopAt;
  bool lineLost;  // then the item file loses the line of the item that run programmed
  char before;    // the request just before the read, in the run the fault meets
  int point;      // the step's resume point
};

// Invoice: 0 cancel, 1 the buyer's programming, 2 open, 3 sale. Sale of
// Milk, new to both: 0 cancel, 1 open, 2 Milk's programming, 3 its sale.
const DecidingRead kDecidingReads[] = {
    {"BuyerBeforeItsProgramming", true, 0, false, ' ', 1},
    {"BuyerWhenTheRerunSkipsItsProgramming", true, '0', false, 'd', 2},
    {"ItemBeforeItsProgramming", false, 0, false, '0', 2},
    {"ItemWhenTheRerunFindsItsLineLost", false, '2', true, 'd', 3},
};

enum class ReadFault { kPaperOutDone, kBusy, kNak, kNoAnswer, kDoneAnswerLost, kHangUp };
struct ReadFaultCase {
  const char* id;
  ReadFault kind;
  const char* code;  // the error line's code; nullptr: any
  bool resumable;    // the error line carries a resume point
};
const ReadFaultCase kReadFaults[] = {
    {"PaperOutCommandOk", ReadFault::kPaperOutDone, "16 (0x0010)", true},
    {"Busy", ReadFault::kBusy, "266 (0x010a)", true},
    {"Nak", ReadFault::kNak, "259 (0x0103)", false},
    {"NoAnswer", ReadFault::kNoAnswer, "258 (0x0102)", false},
    {"DoneAnswerLost", ReadFault::kDoneAnswerLost, "258 (0x0102)", false},
    {"HangUp", ReadFault::kHangUp, nullptr, false},
};

fpemu::Fault FaultAtRead(const DecidingRead& read, const ReadFaultCase& c) {
  const char cmd = read.clients ? 'R' : 'k';
  fpemu::Fault f{fpemu::FaultKind::Silence, static_cast<uint8_t>(cmd)};
  switch (c.kind) {
    case ReadFault::kPaperOutDone:
      return ExecutedStatusFault(cmd, 1, 0x10);
    case ReadFault::kBusy:
      // Out of paper for the one ready ping before the read: 266.
      f = {fpemu::FaultKind::PaperOutAfter, static_cast<uint8_t>(read.before)};
      f.readyPings = 1;
      break;
    case ReadFault::kNak:
      f.kind = fpemu::FaultKind::Nak;
      f.count = 4;  // and the three resends
      break;
    case ReadFault::kDoneAnswerLost:
      f.kind = fpemu::FaultKind::LostAnswer;
      break;
    case ReadFault::kNoAnswer:
    case ReadFault::kHangUp:
      break;
  }
  return f;
}

bool IsTheRead(const Frame& f, bool clients) {
  return clients ? f.cmd == 'R' && f.data.compare(0, 2, "R;") == 0 : f.cmd == 'k';
}

// karvo runs the command file until the printer has taken the read, and the
// printer hangs up (its end of the line closed) while karvo waits for the
// answer; then the printer is back on a line of its own.
RunResult HangUpAtTheRead(BaPrinter& run, const std::string& xml, const std::vector<std::string>& extra,
                          bool clients) {
  EXPECT_TRUE(run.dir.WriteFile("cmd.xml", xml));
  std::vector<std::string> args = {"-f", "cmd.xml", "-o", "cmd.out", "-l", "karvo.log"};
  args.insert(args.end(), extra.begin(), extra.end());
  test_support::RunOptions here;
  here.cwd = run.dir.Dir();
  test_support::Child karvo(KARVO_BIN, args, here);
  EXPECT_TRUE(karvo.ok());
  bool taken = false;
  for (int waited = 0; !taken && waited < 20000; waited += 5) {
    usleep(5000);
    const std::vector<Frame> frames = Frames(run.emu.Requests());
    taken = !frames.empty() && IsTheRead(frames.back(), clients);
  }
  EXPECT_TRUE(taken);
  const std::string port = "Port=" + run.emu.Path() + "\n";
  run.emu.Stop();
  RunResult r = karvo.Finish();
  EXPECT_TRUE(run.emu.Start());
  std::string conf = run.dir.ReadFile("karvo.conf");
  const size_t at = conf.find(port);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) conf.replace(at, port.size(), "Port=" + run.emu.Path() + "\n");
  EXPECT_TRUE(run.dir.WriteFile("karvo.conf", conf));
  return r;
}

void PrintTo(const DecidingRead& read, std::ostream* os) { *os << read.id; }
void PrintTo(const ReadFaultCase& fault, std::ostream* os) { *os << fault.id; }

class DecidingReadFault : public ::testing::TestWithParam<std::tuple<DecidingRead, ReadFaultCase>> {};

// The read is part of its step's attempt, whatever it ends with: the error
// line gives the step's own resume point (where the code allows one), and
// the rerun it points at (from the start without one) reads the record again
// and programs it. One document is printed, the record programmed and named,
// never an invoice without its buyer.
TEST_P(DecidingReadFault, RerunTheErrorLinePointsAtProgramsTheRecordAndPrintsOneDocument) {
  const DecidingRead& read = std::get<0>(GetParam());
  const ReadFaultCase& fault = std::get<1>(GetParam());
  BaPrinter run({{1, "Bread", 1.20}}, "111");
  ASSERT_TRUE(run.started());
  const std::string xml = read.clients
                              ? Sale("<Item Code=\"1\"/>", " CompanyID=\"222\" CompanyName=\"Beta\"")
                              : Sale("<Item Description=\"Milk\" Price=\"2.00\"/>");
  std::vector<std::string> args;
  if (read.stopAt != 0) {
    run.emu.AddFault(StatusFault(read.stopAt, 1, 0x11));
    RunResult stopped = run.dir.RunCommand(xml);
    ASSERT_EQ(stopped.status, 39) << stopped.err;
    ASSERT_EQ(ResumePointOf(stopped.err), read.point) << stopped.err;
    args = {"-c", std::to_string(read.point)};
    if (read.lineLost) run.dir.WriteFile("items.txt", ItemLine(1, "Bread", 1.20));
    run.emu.ClearFaults();
    run.emu.ResetRecord();
  }

  run.emu.AddFault(FaultAtRead(read, fault));
  const RunResult failed = fault.kind == ReadFault::kHangUp ? HangUpAtTheRead(run, xml, args, read.clients)
                                                            : run.dir.RunCommand(xml, args);
  ASSERT_EQ(failed.status, 39) << failed.err;
  // The run ended at the read: the last request (busy: the one before it).
  const std::vector<Frame> sent = Frames(run.emu.Requests());
  ASSERT_FALSE(sent.empty());
  if (fault.kind == ReadFault::kBusy) {
    EXPECT_EQ(sent.back().cmd, read.before);
  } else {
    EXPECT_TRUE(IsTheRead(sent.back(), read.clients)) << sent.back();
  }
  const int point = ResumePointOf(failed.err);
  EXPECT_EQ(point, fault.resumable ? read.point : -1) << failed.err;
  if (fault.code != nullptr) {
    EXPECT_EQ(failed.err.substr(0, failed.err.find(" - ")),
              fault.code + (fault.resumable ? " {" + std::to_string(read.point) + "}" : std::string()));
  }
  // The console offers the Retry the line gives, and files the command file
  // as failed without one: it is then run again from its start.
  run.emu.ClearFaults();
  run.emu.ResetRecord();
  const RunResult rerun =
      point >= 0 ? run.dir.RunCommand(xml, {"-c", std::to_string(point)}) : run.dir.RunCommand(xml);
  ASSERT_EQ(rerun.status, 0) << rerun.err;

  EXPECT_EQ(run.emu.CurrentDocument().kind, "");
  int closed = 0, named = 0, buyers = 0, milk = 0;
  for (const fpemu::PrintedDocument& d : run.emu.Journal()) {
    if (d.cancelled) continue;
    closed += d.closed;
    for (const std::string& line : d.lines) {
      named += line.find("CLIENT #2") != std::string::npos;
      buyers += line.find("CLIENT") != std::string::npos;
      milk += line.find("Milk") != std::string::npos;
    }
  }
  EXPECT_EQ(closed, 1);
  if (read.clients) {
    EXPECT_EQ(named, 1);
    EXPECT_EQ(buyers, 1);
    EXPECT_EQ(PrinterRecords(run.emu, true, 3), (std::vector<std::string>{"111", "222", ""}));
    EXPECT_EQ(LineHeads(run.dir.ReadLines("clients.txt"), 9),
              (std::vector<std::string>{"0001\t111 ", "0002\t222 "}));
  } else {
    EXPECT_EQ(milk, 1);
    EXPECT_EQ(PrinterRecords(run.emu, false, 4), (std::vector<std::string>{"Bread", "Milk", "", ""}));
    EXPECT_EQ(LineHeads(run.dir.ReadLines("items.txt"), 11),
              (std::vector<std::string>{"00001\tBread", "00002\tMilk\t"}));
  }
  EXPECT_EQ(run.SyncItemId(), std::to_string(run.emu.ItemDatabaseId()));
}

INSTANTIATE_TEST_SUITE_P(
    BaRecordRead, DecidingReadFault,
    ::testing::Combine(::testing::ValuesIn(kDecidingReads), ::testing::ValuesIn(kReadFaults)),
    [](const ::testing::TestParamInfo<DecidingReadFault::ParamType>& info) {
      return std::string(std::get<0>(info.param).id) + "_" + std::get<1>(info.param).id;
    });

}  // namespace
