// What the synchronisation decides: which records a programming run takes,
// how far a full read goes, SyncItemID in step with the printer, and
// programming answers lost on the way.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "karvo_fixture.h"
#include "lumo_fp.h"

namespace {

using karvo_test::CommandXml;
using karvo_test::Frame;
using karvo_test::Frames;
using test_support::RunResult;

// The item line a read writes for the emulated printer's record.
std::string ReadLine(const std::string& number, const std::string& name, const std::string& price, char vat) {
  return number + "\t" + name + "\t" + price + "\t" + std::string(1, vat) +
         "\t0\t  \t0.000\t0\t0.000\t0.00\t0.000\t0.00\t \n";
}

// The printer starts without items.
class SyncBookkeeping : public karvo_test::NoItemsE2E {
 protected:
  void Conf(const std::string& keys) {
    dir.WriteConf(emu.Path(), "SyncItemDB=" + dir.PathOf("items.txt") + "\nSyncClientDB=" +
                                  dir.PathOf("clients.txt") + "\n" + keys);
  }
  RunResult Sync(const std::string& word, const std::string& type, const std::string& file = "") {
    emu.ResetRecord();
    std::string root = "Command=\"" + word + "\" Type=\"" + type + "\"";
    if (!file.empty()) root += " File=\"" + file + "\"";
    return dir.RunCommand(CommandXml(root));
  }
  // The records programmed ('K' with a VAT group), by number.
  std::vector<std::string> Programmed() const {
    std::vector<std::string> out;
    for (const Frame& f : Frames(emu.Requests()))
      if (f.cmd == 'K' && f.data.size() > 38 && f.data[38] != '#' && f.data[38] != '&')
        out.push_back(f.data.substr(0, 26));
    return out;
  }
  std::string Key(const std::string& key) const {
    for (const std::string& line : dir.ReadLines("karvo.conf"))
      if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    return "(none)";
  }
};

TEST_F(SyncBookkeeping, RecordFilledEarlierInTheRunIsTakenWhateverItsPrice) {
  Conf("SyncItemCount=5\n");
  dir.WriteFile("items.txt", "00001\tOne\t1.00\t1\t1\t01\t0\n00002\tTwo\t2.00\t1\t1\t01\t0\n");
  dir.WriteFile("src.txt", "00003\tOpen price item\t0.00\t1\t1\t01\t0\n00000\tNew item\t4.50\t1\t1\t01\t0\n");
  RunResult r = Sync("syncitems", "2", "src.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Programmed(), (std::vector<std::string>{"00003;Open price item     ", "00004;New item            "}));
  EXPECT_EQ(emu.ItemCount(), 2);
  EXPECT_EQ(dir.ReadFile("src.txt"),
            "00003\tOpen price item\t0.00\t1\t1\t01\t0\n00004\tNew item\t4.50\t1\t1\t01\t0\n");
  EXPECT_EQ(dir.ReadFile("items.txt"),
            "00001\tOne\t1.00\t1\t1\t01\t0\n00002\tTwo\t2.00\t1\t1\t01\t0\n"
            "00003\tOpen price item\t0.00\t1\t1\t01\t0\n00004\tNew item\t4.50\t1\t1\t01\t0\n");
}

struct GapCase {
  const char* name;
  int syncItemCount;
  std::string commands;  // frames sent
  size_t lines;          // of the file written
};

// The printer's count says how many programmed records there are, not where
// the last one is: the read goes on until all are found, up to SyncItemCount.
TEST_F(SyncBookkeeping, FullReadFindsEveryRecordAcrossGaps) {
  const GapCase cases[] = {
      {"all found before the count", 10, "akkkkka", 5},
      {"the count comes first", 4, "akkkka", 4},
  };
  emu.AddItem(1, "One", 1, '1');
  emu.AddItem(3, "Three", 3, '1');
  emu.AddItem(5, "Five", 5, '2');
  emu.SetItemDatabaseId(300);
  for (const GapCase& c : cases) {
    SCOPED_TRACE(c.name);
    Conf("SyncItemCount=" + std::to_string(c.syncItemCount) + "\nSyncItemID=7\n");
    RunResult r = Sync("syncitems", "1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(karvo_test::Commands(emu.Requests()), c.commands);
    std::string file = ReadLine("00001", "One", "1.00", '1') + ReadLine("00002", "", "0.00", '0') +
                       ReadLine("00003", "Three", "3.00", '1') + ReadLine("00004", "", "0.00", '0');
    if (c.lines == 5) file += ReadLine("00005", "Five", "5.00", '2');
    EXPECT_EQ(dir.ReadFile("items.txt"), file);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Reading 3 items from device\n");
    EXPECT_EQ(r.out.find("100% [") != std::string::npos, c.lines == 5);
    EXPECT_EQ(Key("SyncItemID"), "300");
  }
}

// karvo.conf replaced (renamed into place) while fn runs.
template <class Fn>
int ConfReplacements(const karvo_test::KarvoDir& dir, Fn fn) {
  const int fd = inotify_init1(IN_NONBLOCK);
  if (fd < 0) return -1;
  inotify_add_watch(fd, dir.Dir().c_str(), IN_MOVED_TO);
  fn();
  int count = 0;
  alignas(inotify_event) char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    for (char* p = buffer; p < buffer + n;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
      if (e->len > 0 && strcmp(e->name, "karvo.conf") == 0) ++count;
      p += sizeof(inotify_event) + e->len;
    }
  }
  close(fd);
  return count;
}

TEST_F(SyncBookkeeping, SyncItemIdIsWrittenOnceForTheWholeRun) {
  Conf("SyncItemCount=10\nSyncItemID=40\n");
  emu.SetItemDatabaseId(40);
  std::string file;
  for (int i = 1; i <= 5; ++i) file += "0\tItem " + std::to_string(i) + "\t1.00\t1\t1\t01\t0\n";
  dir.WriteFile("items.txt", file);
  RunResult r;
  const int writes = ConfReplacements(dir, [&] { r = Sync("syncitems", "2"); });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(Key("SyncItemID"), "45");
  EXPECT_EQ(emu.ItemDatabaseId(), 45);
}

struct DriftCase {
  const char* name;
  std::string type;
  std::string file;       // items.txt
  int aNaks;              // the first 'a' fails
  std::string keyAfter;   // SyncItemID
};

// Each programmed item moves the printer's identifier: SyncItemID follows it
// even when the printer's identifiers could not be read, and on the way out
// of a run that stopped.
TEST_F(SyncBookkeeping, SyncItemIdFollowsThePrinterOnEveryPath) {
  const std::string two = "0\tMilk\t1.00\t1\t1\t01\t0\n0\tTea\t2.00\t1\t1\t01\t0\n";
  const DriftCase cases[] = {
      {"database information not read", "2", two, 4, "19"},
      {"stopped by a bad line", "2", two + "bad\tline\n", 0, "19"},
      {"by line, stopped by a bad line", "3", "1\tMilk\t1.00\t1\t1\t01\t0\nbad\tline\n", 0, "18"},
  };
  for (const DriftCase& c : cases) {
    SCOPED_TRACE(c.name);
    Conf("SyncItemCount=5\nSyncItemID=17\n");
    emu.SetItemDatabaseId(17);
    emu.ClearFaults();
    if (c.aNaks > 0) {
      fpemu::Fault nak{fpemu::FaultKind::Nak};
      nak.command = 'a';
      nak.count = c.aNaks;
      emu.AddFault(nak);
    }
    dir.WriteFile("items.txt", c.file);
    RunResult r = Sync("syncitems", c.type);
    EXPECT_EQ(r.status, c.file.find("bad") == std::string::npos ? 0 : 38) << r.err;
    EXPECT_EQ(Key("SyncItemID"), c.keyAfter);
    EXPECT_EQ(Key("SyncItemID"), std::to_string(emu.ItemDatabaseId()));
  }
}

TEST_F(SyncBookkeeping, DatabaseFileNotRewrittenKeepsSyncItemIdBehind) {
  Conf("SyncItemCount=2\nSyncItemID=17\n");
  emu.SetItemDatabaseId(17);
  // The rebuilt file does not fit under the run's file size limit.
  const std::string source = "0\tBread\t1.20\t2\t1\t01\t0\t0\t0\t0\t0\t0\t" + std::string(600, 'x') + "\n";
  dir.WriteFile("items.txt", source);
  const int status = test_support::WithFileSizeLimit(450, [&] {
    return dir.RunCommand(CommandXml("Command=\"syncitems\" Type=\"2\"")).status;
  });
  EXPECT_EQ(status, 35);
  EXPECT_EQ(dir.ReadFile("items.txt"), source);
  EXPECT_EQ(emu.ItemDatabaseId(), 18);
  // The next receipt is refused instead of taking record 1 as free.
  EXPECT_EQ(Key("SyncItemID"), "17");
}

struct LostCase {
  const char* name;
  std::string word;
  fpemu::FaultKind kind;
  int status;
  std::string err;
};

// A programming command whose answer was lost is read back: programmed, the
// run goes on as after a good answer; not programmed, the error stands.
TEST_F(SyncBookkeeping, LostProgrammingAnswerIsCheckedByReadingTheRecord) {
  const LostCase cases[] = {
      {"item, bad checksum (260)", "syncitems", fpemu::FaultKind::BadChecksum, 0, ""},
      {"item, no line feed (261)", "syncitems", fpemu::FaultKind::NoLineFeed, 0, ""},
      {"item, other sequence number (267)", "syncitems", fpemu::FaultKind::WrongSeq, 0, ""},
      {"item, answer lost (258)", "syncitems", fpemu::FaultKind::LostAnswer, 0, ""},
      {"item, not done (258)", "syncitems", fpemu::FaultKind::Silence, 38, "Error programming PLU 1\n"},
      {"customer, bad checksum (260)", "syncclients", fpemu::FaultKind::BadChecksum, 0, ""},
      {"customer, not done (258)", "syncclients", fpemu::FaultKind::Silence, 38, "Error programming client 1\n"},
  };
  int n = 0;
  for (const LostCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Names of their own: a record that held them already would read back
    // as programmed.
    const std::string tag = std::to_string(++n);
    Conf("SyncItemCount=3\nSyncClientCount=3\nSyncItemID=50\n");
    emu.SetItemDatabaseId(50);
    emu.ClearFaults();
    const bool items = c.word == "syncitems";
    const std::string file = items ? "items.txt" : "clients.txt";
    dir.WriteFile(file, "");
    const std::string line =
        items ? "0\tBread" + tag + "\t1.20\t2\t1\t01\t0\n" : "0\t12" + tag + "\tName\tHQ\tAddr\tCity\n";
    dir.WriteFile("src.txt", line + (items ? "0\tMilk\t2.00\t1\t1\t01\t0\n" : "0\t456\tN\tH\tA\tC\n"));
    fpemu::Fault f{c.kind};
    f.command = items ? 'K' : 'R';
    emu.AddFault(f);
    RunResult r = Sync(c.word, "2", "src.txt");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    const std::vector<std::string> lines = dir.ReadLines(file);
    if (c.status == 0) {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0].substr(0, items ? 12 : 8), items ? "00001\tBread" + tag : "0001\t12" + tag);
    } else {
      EXPECT_TRUE(lines.empty());
    }
    if (items) {
      EXPECT_EQ(Key("SyncItemID"), c.status == 0 ? "52" : "50");
      EXPECT_EQ(Key("SyncItemID"), std::to_string(emu.ItemDatabaseId()));
    }
  }
}

}  // namespace
