// The database files and karvo.conf as karvo writes and reads them during a
// synchronisation: protection, links, line ends, size limits and files that
// are no regular files, seen as exit status, standard error and the files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "karvo_fixture.h"
#include "lumo_fp.h"

namespace {

using karvo_test::CommandXml;
using karvo_test::Frame;
using karvo_test::Frames;
using test_support::RunOptions;
using test_support::RunResult;

std::string Pad(const std::string& s, size_t n) { return s + std::string(n > s.size() ? n - s.size() : 0, ' '); }

// The printer starts without items.
class DatabaseFilesE2E : public karvo_test::NoItemsE2E {
 protected:
  void Conf(const std::string& keys) {
    dir.WriteConf(emu.Path(), "SyncItemDB=" + dir.PathOf("items.txt") + "\nSyncClientDB=" +
                                  dir.PathOf("clients.txt") + "\nStopSync=" + dir.PathOf("stop") +
                                  "\n" + keys);
  }
  // karvo run on a command of word, Type and File, with the options given.
  RunResult Sync(const std::string& word, const std::string& type, const std::string& file = "",
                 RunOptions options = RunOptions()) {
    emu.ResetRecord();
    std::string root = "Command=\"" + word + "\" Type=\"" + type + "\"";
    if (!file.empty()) root += " File=\"" + file + "\"";
    dir.WriteFile("cmd.xml", CommandXml(root));
    options.cwd = dir.Dir();
    return test_support::RunProgram(KARVO_BIN, {"-f", "cmd.xml", "-o", "cmd.out", "-l", "karvo.log"},
                                    options);
  }
  std::vector<Frame> Sent() const { return Frames(emu.Requests()); }
  // Names in the folder, counted by the shell.
  int Entries(const std::string& folder) const {
    return WEXITSTATUS(system(("exit $(ls -A '" + folder + "' | wc -l)").c_str()));
  }
};

struct ProtectedCase {
  const char* name;
  const char* type;
  const char* file;       // File of the command, or none
  const char* readOnly;   // the file made 0444
  std::string error;      // its line on standard error
};

// As an ordinary user (root may write any file): a read-only file is not
// replaced behind its protection, as the in-place write would be refused.
TEST_F(DatabaseFilesE2E, AReadOnlyFileIsRefusedAsTheInPlaceWriteWouldBe) {
  const std::string line = "0\tBread\t1.20\t2\t1\t01\t0\n";
  const ProtectedCase cases[] = {
      {"item file, full read", "1", "", "items.txt", "File I/O error: " + dir.PathOf("items.txt")},
      {"File of a programming run", "2", "src.txt", "src.txt", "File I/O error: src.txt"},
      {"item file, programming run", "2", "", "items.txt",
       "File I/O error: " + dir.PathOf("items.txt")},
      {"karvo.conf at SyncItemID", "1", "", "karvo.conf", "karvo.conf: Permission denied"},
  };
  for (const ProtectedCase& c : cases) {
    SCOPED_TRACE(c.name);
    emu.AddItem(1, "One", 1, '1');
    Conf("SyncItemCount=2\nSyncItemID=7\n");
    dir.WriteFile("items.txt", line);
    dir.WriteFile("src.txt", line);
    test_support::GiveToOrdinaryUser(dir.Dir());
    ASSERT_EQ(chown(emu.Path().c_str(), test_support::OrdinaryUser(), test_support::OrdinaryGroup()), 0);
    const std::string path = dir.PathOf(c.readOnly);
    const std::string before = test_support::ReadFile(path);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    RunOptions asUser;
    asUser.ordinaryUser = true;
    RunResult r = Sync("syncitems", c.type, c.file, asUser);
    EXPECT_EQ(r.status, 35);
    EXPECT_NE(r.err.find(c.error + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(test_support::ReadFile(path), before);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_uid, test_support::OrdinaryUser());
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  }
}

// A database file that is a link to a shared place, whose file is not made
// yet: the place gets the file and keeps getting it.
TEST_F(DatabaseFilesE2E, ALinkIsWrittenThroughToItsTargetAlsoOneNotMadeYet) {
  Conf("SyncItemCount=2\n");
  ASSERT_EQ(mkdir(dir.PathOf("shared").c_str(), 0755), 0);
  ASSERT_EQ(symlink("shared/items.txt", dir.PathOf("items.txt").c_str()), 0);
  emu.AddItem(1, "One", 1, '1');
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    if (run == 2) emu.AddItem(2, "Two", 2, '1');
    RunResult r = Sync("syncitems", "1");
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(dir.PathOf("items.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    const std::vector<std::string> lines = dir.ReadLines("shared/items.txt");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 9), "00001\tOne");
    EXPECT_EQ(lines[1].substr(0, 9), run == 1 ? "00002\t\t0." : "00002\tTwo");
    EXPECT_EQ(Entries(dir.PathOf("shared")), 1);
  }
}

// A file edited on Windows: CR LF ends the line, and no CR goes to the
// printer with the last field.
TEST_F(DatabaseFilesE2E, CarriageReturnBeforeLineFeedEndsTheLine) {
  Conf("Country=BA\nSyncItemCount=3\nSyncClientCount=3\n");
  const std::string clients = "0\tID1\tName\tHQ\tAddress\tSarajevo\r\n\r\n";
  dir.WriteFile("src.txt", clients);
  RunResult r = Sync("syncclients", "2", "src.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].data.substr(Sent()[0].data.size() - 18), Pad("Sarajevo", 18));
  // The line passed over keeps its ending; the programmed one is rebuilt.
  EXPECT_EQ(dir.ReadFile("src.txt"), "0001\tID1\tName\tHQ\tAddress\tSarajevo\n\r\n");

  const std::string items = "0\tMilk\t2.35\t1\t1\t01\t0.000\t0\t0\t0\t0\t0\t3800123456789\r\n";
  dir.WriteFile("src.txt", items);
  r = Sync("syncitems", "2", "src.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Frame> sent = Sent();
  ASSERT_EQ(sent.size(), 3u);  // the item, its quantity, its barcode
  EXPECT_EQ(sent[2].data.substr(0, 20), "00001;3800123456789 ");
  for (const Frame& f : sent) EXPECT_EQ(f.data.find('\r'), std::string::npos) << f;
}

// A file-size limit fails the write instead of killing karvo: the old file
// stays, nothing is left beside it, and the run says why.
TEST_F(DatabaseFilesE2E, AFileSizeLimitIsReportedAndKeepsTheOldFile) {
  Conf("SyncItemCount=5\n");
  for (int i = 1; i <= 5; ++i) emu.AddItem(i, "Item " + std::to_string(i), i, '1');
  dir.WriteFile("items.txt", "old\n");
  RunOptions limited;
  limited.defaultSignals = true;
  limited.maxFileBytes = 200;  // the five lines need about 300 bytes
  RunResult r = Sync("syncitems", "1", "", limited);
  EXPECT_EQ(r.status, 35);
  EXPECT_EQ(r.err, "File I/O error: " + dir.PathOf("items.txt") + "\n");
  EXPECT_EQ(dir.ReadFile("items.txt"), "old\n");
  EXPECT_NE(dir.ResultFile().find("ErrorCode=\"35\""), std::string::npos);
  EXPECT_EQ(system(("test $(ls '" + dir.Dir() + "' | grep -c '^items.txt') -eq 1").c_str()), 0);
}

struct NotRegularCase {
  const char* name;
  const char* word;
  const char* type;
  bool asFile;         // the FIFO is the command's File, else the database file
  int status;
  std::string error;
};

// A FIFO is neither read (it would wait) nor replaced; /dev/zero as the
// database file is not read without end at the start of every run.
TEST_F(DatabaseFilesE2E, AFileThatIsNoRegularFileIsRefusedNeverReplaced) {
  ASSERT_EQ(mkfifo(dir.PathOf("fifo").c_str(), 0644), 0);
  const std::string fifo = dir.PathOf("fifo");
  const NotRegularCase cases[] = {
      {"item file, full read", "syncitems", "1", false, 35, "File I/O error: " + fifo},
      {"File of a full read", "syncitems", "1", true, 35, "File I/O error: " + fifo},
      {"File of a programming run", "syncitems", "2", true, 35, "Cannot open file: " + fifo},
      {"item file, programming run", "syncitems", "2", false, 35, "Cannot open file: " + fifo},
      {"customer file, full read", "syncclients", "1", false, 35, "File I/O error: " + fifo},
  };
  emu.AddItem(1, "One", 1, '1');
  for (const NotRegularCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir.WriteConf(emu.Path(), std::string("SyncItemCount=1\nSyncClientCount=1\n") +
                                  "SyncItemDB=" + (c.asFile ? dir.PathOf("items.txt") : fifo) +
                                  "\nSyncClientDB=" + fifo + "\n");
    RunOptions quick;
    quick.timeoutMs = 5000;
    RunResult r = Sync(c.word, c.type, c.asFile ? fifo : "", quick);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.error + "\n");
    EXPECT_TRUE(Sent().empty());  // refused before any record is asked for
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  // Every run loads the files first.
  dir.WriteConf(emu.Path(), "SyncItemCount=1\nSyncClientCount=1\nSyncItemDB=/dev/zero\n"
                            "SyncClientDB=" + dir.PathOf("clients.txt") + "\n");
  RunOptions quick;
  quick.timeoutMs = 5000;
  RunResult r = Sync("syncclients", "1", "", quick);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.ReadLines("clients.txt").size(), 1u);
}

}  // namespace
