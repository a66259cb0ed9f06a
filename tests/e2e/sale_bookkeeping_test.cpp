// Country BA: an item programmed during a sale stays in step with the item
// file and SyncItemID, whatever happens to the answers and reads around it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "karvo_fixture.h"
#include "receipt_frames.h"

namespace {

using namespace karvo_test;

constexpr uint16_t kDbId = 100;

std::string ItemLine(int number, const std::string& name, double price) {
  char line[256];
  snprintf(line, sizeof line, "%05d\t%s\t%.2lf\t1\t1\t01\t0.000\t0\t0.000\t0.00\t0.000\t0.00\t\n", number,
           name.c_str(), price);
  return line;
}

// Item programming frames ('K' with a VAT group), and sales by number.
std::vector<Frame> Programmed(const std::vector<std::vector<uint8_t>>& requests) {
  std::vector<Frame> out;
  for (const Frame& f : Frames(requests))
    if (f.cmd == 'K' && f.data.size() > 38 && f.data[38] != '#' && f.data[38] != '&') out.push_back(f);
  return out;
}
std::vector<std::string> SoldNumbers(const std::vector<std::vector<uint8_t>>& requests) {
  std::vector<std::string> out;
  for (const Frame& f : Frames(requests))
    if (f.cmd == '2' && f.data.size() > 6 && f.data[0] == '+') out.push_back(f.data.substr(1, 5));
  return out;
}

const std::string kMilk = "<Item Description=\"Milk\" Price=\"2.50\"/>";
const Frame kProgramMilk{'K', "00002;Milk                ;0000002.50;1;\x81;01;            ;0"};

std::string Sale(const std::string& items) {
  return CommandXml("Command=\"receipt\"", items + "<Payment Amount=\"100\"/>");
}

class BaBookkeeping : public KarvoE2E {
 protected:
  void SetUp() override {
    KarvoE2E::SetUp();
    HoldItems(emu, {{1, "Bread", 1.20}});
    emu.SetItemDatabaseId(kDbId);
    dir.WriteConf(emu.Path(), "Country=BA\nSyncItemDB=" + dir.PathOf("items.txt") +
                                  "\nSyncItemCount=4\nSyncClientDB=" + dir.PathOf("clients.txt") +
                                  "\nSyncClientCount=3\nSyncItemID=100\n");
    dir.WriteFile("items.txt", ItemLine(1, "Bread", 1.20));
    dir.WriteFile("clients.txt", "");
  }
  std::string Key() const {
    for (const std::string& line : dir.ReadLines("karvo.conf"))
      if (line.compare(0, 11, "SyncItemID=") == 0) return line.substr(11);
    return "(none)";
  }
};

TEST_F(BaBookkeeping, FailedDatabaseReadOfTheRefreshStillCountsTheItem) {
  // The first 'a' is the receipt's check, the second the refresh's.
  fpemu::Fault nak{fpemu::FaultKind::Nak};
  nak.command = 'a';
  nak.nth = 2;
  nak.count = 4;
  emu.AddFault(nak);
  RunResult r = dir.RunCommand(Sale(kMilk));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Programmed(emu.Requests()), (std::vector<Frame>{kProgramMilk}));
  EXPECT_EQ(emu.ItemDatabaseId(), kDbId + 1);
  EXPECT_EQ(Key(), "101");
}

TEST_F(BaBookkeeping, ItemFileNotRewrittenStillCountsTheItem) {
  // The refreshed file would not fit under the run's file size limit.
  std::string file = ItemLine(1, "Bread", 1.20);
  file.insert(file.size() - 1, std::string(800, 'x'));
  dir.WriteFile("items.txt", file);
  const int status = test_support::WithFileSizeLimit(700, [&] { return dir.RunCommand(Sale(kMilk)).status; });
  EXPECT_EQ(status, 35);
  EXPECT_EQ(dir.ReadFile("items.txt"), file);
  EXPECT_EQ(emu.ItemDatabaseId(), kDbId + 1);
  // SyncItemID follows the printer, so the next receipt is not refused.
  EXPECT_EQ(Key(), "101");
  emu.ResetRecord();
  RunResult next = dir.RunCommand(Sale(kMilk));
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(SoldNumbers(emu.Requests()), (std::vector<std::string>{"00002"}));
  EXPECT_EQ(Key(), std::to_string(emu.ItemDatabaseId()));
}

TEST_F(BaBookkeeping, ItemFileTheRefreshPushesOverTheLimitStopsTheSale) {
  // Just under the load limit; blank lines after the records are free ones.
  const std::string bread = ItemLine(1, "Bread", 1.20);
  ASSERT_TRUE(dir.WriteFile("items.txt", bread + std::string(49999999 - bread.size(), '\n')));
  RunResult r = dir.RunCommand(
      Sale("<Item Description=\"Bread\"/>" + kMilk + "<Item Description=\"Tea\" Price=\"0.80\"/>"));
  EXPECT_EQ(r.status, 35);
  EXPECT_EQ(r.err, "File I/O error: " + dir.PathOf("items.txt") + "\n");
  // Tea would have gone over Bread, already sold in this receipt.
  EXPECT_EQ(Programmed(emu.Requests()), (std::vector<Frame>{kProgramMilk}));
  EXPECT_EQ(SoldNumbers(emu.Requests()), (std::vector<std::string>{"00001", "00002"}));
  EXPECT_EQ(emu.CurrentDocument().kind, "fiscal");
  EXPECT_EQ(Key(), std::to_string(emu.ItemDatabaseId()));
  struct stat st;
  ASSERT_EQ(stat(dir.PathOf("items.txt").c_str(), &st), 0);
  EXPECT_GT(st.st_size, 50000000);
}

// A BA sale of Milk, new to the item file, that the run's fault stops with
// a resume point (point), on a printer at identifier kDbId.
void FailBaSaleOfMilk(FailThenResume& run, const std::string& keys, int& point) {
  ASSERT_TRUE(run.started());
  run.HoldItems({{1, "Bread", 1.20}});
  run.emu.SetItemDatabaseId(kDbId);
  run.dir.WriteConf(run.emu.Path(), "Country=BA\nSyncItemDB=" + run.dir.PathOf("items.txt") +
                                        "\nSyncItemCount=4\n" + keys);
  run.dir.WriteFile("items.txt", ItemLine(1, "Bread", 1.20));
  RunResult failed = run.Fail(Sale(kMilk));
  ASSERT_EQ(failed.status, 39) << failed.err;
  point = ResumePointOf(failed.err);
  ASSERT_GT(point, 0) << failed.err;
}

TEST(BaBookkeepingResume, ItemProgrammedAsThePaperRanOutIsNotProgrammedAgain) {
  // The printer programs the item and answers that the paper ran out.
  FailThenResume run(ExecutedStatusFault('K', 1, 0x10));
  int point = 0;
  FailBaSaleOfMilk(run, "SyncItemID=100\n", point);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Programmed(run.emu.Requests()), (std::vector<Frame>{kProgramMilk}));

  RunResult resumed = run.Resume(Sale(kMilk), point);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_TRUE(Programmed(run.emu.Requests()).empty());
  EXPECT_EQ(SoldNumbers(run.emu.Requests()), (std::vector<std::string>{"00002"}));
  EXPECT_EQ(run.emu.ItemDatabaseId(), kDbId + 1);
  EXPECT_NE(run.dir.ReadFile("karvo.conf").find("\nSyncItemID=101\n"), std::string::npos);
}

TEST(BaBookkeepingResume, ItemProgrammedBeforeTheRefreshFailedIsTakenNotProgrammedAgain) {
  // The item is programmed; reading it back into the file (the read after
  // the one of the free record) finds the paper out. It is counted all the
  // same, so that the rerun is not refused (272).
  for (const char* keys : {"", "SyncItemID=100\n"}) {
    SCOPED_TRACE(keys);
    FailThenResume run(StatusFault('k', 2, 0x11));
    int point = 0;
    FailBaSaleOfMilk(run, keys, point);
    if (HasFatalFailure()) return;
    EXPECT_EQ(run.dir.ReadLines("items.txt").size(), 1u);
    const bool counted = *keys != '\0';
    EXPECT_EQ(run.dir.ReadFile("karvo.conf").find("\nSyncItemID=101\n") != std::string::npos, counted);

    RunResult resumed = run.Resume(Sale(kMilk), point);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(Programmed(run.emu.Requests()).empty());
    EXPECT_EQ(SoldNumbers(run.emu.Requests()), (std::vector<std::string>{"00002"}));
    EXPECT_EQ(run.emu.ItemDatabaseId(), kDbId + 1);
    EXPECT_EQ(run.dir.ReadFile("karvo.conf").find("\nSyncItemID=101\n") != std::string::npos, counted);
    EXPECT_EQ(run.dir.ReadLines("items.txt").at(1).substr(0, 11), "00002\tMilk\t");
    EXPECT_EQ(run.emu.CurrentDocument().kind, "") << "receipt left open";
    std::vector<fpemu::PrintedDocument> journal = run.emu.Journal();
    ASSERT_EQ(journal.size(), 1u);
    int milk = 0;
    for (const std::string& line : journal[0].lines) milk += line.find("Milk") != std::string::npos;
    EXPECT_EQ(milk, 1);
  }
}

struct LostCase {
  const char* name;
  fpemu::FaultKind kind;
  int status;
  std::string err;
};

TEST_F(BaBookkeeping, LostProgrammingAnswerIsCheckedByReadingTheRecord) {
  const LostCase cases[] = {
      {"bad checksum (260)", fpemu::FaultKind::BadChecksum, 0, ""},
      {"not done (258)", fpemu::FaultKind::Silence, 39,
       "258 (0x0102) - Timeout while waiting for fiscal printer response.\n"},
  };
  for (const LostCase& c : cases) {
    SCOPED_TRACE(c.name);
    emu.ClearFaults();
    emu.ResetRecord();
    const uint16_t before = emu.ItemDatabaseId();
    // The file as the case before left it: its first free line is the record.
    const size_t lines = dir.ReadLines("items.txt").size();
    dir.WriteConf(emu.Path(), "Country=BA\nSyncItemDB=" + dir.PathOf("items.txt") +
                                  "\nSyncItemCount=4\nSyncItemID=" + std::to_string(before) + "\n");
    fpemu::Fault f{c.kind};
    f.command = 'K';
    emu.AddFault(f);
    // A name of its own: a record that held it already reads back as programmed.
    const std::string name = c.status == 0 ? "Milk" : "Tea";
    RunResult r = dir.RunCommand(Sale("<Item Description=\"" + name + "\" Price=\"2.50\"/>"));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    const bool done = c.status == 0;
    char record[8];
    snprintf(record, sizeof record, "%05zu", lines + 1);
    EXPECT_EQ(SoldNumbers(emu.Requests()), done ? std::vector<std::string>{record} : std::vector<std::string>{});
    EXPECT_EQ(dir.ReadLines("items.txt").size(), done ? lines + 1 : lines);
    EXPECT_EQ(emu.ItemDatabaseId(), done ? before + 1 : before);
    EXPECT_EQ(Key(), std::to_string(emu.ItemDatabaseId()));
  }
}

TEST_F(BaBookkeeping, LostAnswerToTheBuyersProgrammingIsCheckedToo) {
  // The first 'R' reads the record, the second programs it.
  fpemu::Fault f{fpemu::FaultKind::WrongSeq};
  f.command = 'R';
  f.nth = 2;
  emu.AddFault(f);
  RunResult r = dir.RunCommand(
      CommandXml("Command=\"receipt\" CompanyID=\"222\" CompanyName=\"Acme\"",
                 "<Item Code=\"1\"/><Payment Amount=\"100\"/>"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = dir.ReadLines("clients.txt");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 9), "0001\t222 ");
}

TEST_F(BaBookkeeping, TabInTheDescriptionIsABlankAsInTheItemFile) {
  const std::string tea = "<Item Description=\"Tea&#9;green\" Price=\"2.50\"/>";
  RunResult r = dir.RunCommand(Sale(tea));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Programmed(emu.Requests()),
            (std::vector<Frame>{{'K', "00002;Tea green           ;0000002.50;1;\x81;01;            ;0"}}));
  EXPECT_EQ(dir.ReadLines("items.txt").at(1).substr(0, 16), "00002\tTea green\t");
  // The next sale finds it.
  emu.ResetRecord();
  r = dir.RunCommand(Sale(tea));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Programmed(emu.Requests()).empty());
  EXPECT_EQ(SoldNumbers(emu.Requests()), (std::vector<std::string>{"00002"}));
}

}  // namespace
