// Files written whole: what a file the shop gave us keeps (its links, its
// kind, its protection, its owner) and what is left when a write fails.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "process.h"
#include "replace_file.h"
#include "scratch_dir.h"

using test_support::ReadFile;
using test_support::ScratchDir;
using test_support::WriteFile;

namespace {

// Names in the folder (dot files too), counted by the shell.
int Entries(const std::string& dir) {
  return WEXITSTATUS(system(("exit $(ls -A '" + dir + "' | wc -l)").c_str()));
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// The watched folder's fsync calls, each with what the watched file held
// at the time; nullptr: nothing watched.
struct FolderSyncs {
  struct stat folder;
  std::string file;
  std::vector<std::string> seen;
};
FolderSyncs* g_folderSyncs = nullptr;

}  // namespace

// Every fsync of this test program comes here first (the program's own
// definition wins over the C library's), so a test can see which folder
// was synced and when.
extern "C" int fsync(int fd) {
  struct stat st;
  if (g_folderSyncs && fstat(fd, &st) == 0 && st.st_dev == g_folderSyncs->folder.st_dev &&
      st.st_ino == g_folderSyncs->folder.st_ino)
    g_folderSyncs->seen.push_back(ReadFile(g_folderSyncs->file));
  return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

struct LinkCase {
  const char* name;
  std::string link;    // what the link at "items.txt" points to
  std::string target;  // the file the content is to land in
  bool targetExists;
};

TEST(ReplaceFileTest, LinksAreWrittenThroughToTheirTarget) {
  const LinkCase cases[] = {
      {"to a file", "shared/items.txt", "shared/items.txt", true},
      {"dangling, relative", "shared/items.txt", "shared/items.txt", false},
      {"dangling, absolute", "", "shared/new.txt", false},
      {"a chain of links, the last dangling", "shared/hop", "shared/end.txt", false},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "shared").c_str(), 0755), 0);
    const std::string target = dir / c.target;
    if (c.targetExists) {
      ASSERT_TRUE(WriteFile(target, "old\n"));
      ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    }
    const std::string link = c.link.empty() ? target : c.link;
    ASSERT_EQ(symlink(link.c_str(), (dir / "items.txt").c_str()), 0);
    if (c.link == "shared/hop") {
      ASSERT_EQ(symlink("end.txt", (dir / "shared/hop").c_str()), 0);
    }
    const int entries = Entries(dir / "shared");
    // Twice: the shared place keeps being the one written.
    for (const char* content : {"first\n", "second\n"}) {
      EXPECT_EQ(ReplaceFile(dir / "items.txt", content, false), Replace::kDone);
      EXPECT_EQ(ReadFile(target), content);
      EXPECT_TRUE(S_ISLNK(StatOf(dir / "items.txt").st_mode));
    }
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(StatOf(target).st_mode & 07777, c.targetExists ? 0640u : 0666u & ~mask);
    EXPECT_EQ(Entries(dir / "shared"), entries + (c.targetExists ? 0 : 1));
    EXPECT_EQ(Entries(dir.Dir()), 2);
  }
}

TEST(ReplaceFileTest, ALinkIsRefusedWhenTheCallerFollowsNone) {
  ScratchDir dir;
  ASSERT_TRUE(dir.WriteFile("target", "kept\n"));
  ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
  ReplaceOptions options;
  options.links = Links::kRefuse;
  EXPECT_EQ(ReplaceFile(dir / "link", "new\n", options), Replace::kNotOpened);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(dir.ReadFile("target"), "kept\n");
  EXPECT_TRUE(S_ISLNK(StatOf(dir / "link").st_mode));
  EXPECT_EQ(Entries(dir.Dir()), 2);
}

TEST(ReplaceFileTest, OnlyARegularFileIsWritten) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink("fifo", (dir / "to-fifo").c_str()), 0);
  // A device of its own (only root may make one), so that no real one is at stake.
  const bool device = mknod((dir / "zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
  for (const char* name : {"fifo", "folder", "to-fifo", "zero"}) {
    SCOPED_TRACE(name);
    if (!device && std::string(name) == "zero") continue;
    EXPECT_EQ(ReplaceFile(dir / name, "data\n", false), Replace::kNotOpened);
  }
  EXPECT_TRUE(S_ISFIFO(StatOf(dir / "fifo").st_mode));
  EXPECT_TRUE(S_ISDIR(StatOf(dir / "folder").st_mode));
  if (device) {
    EXPECT_TRUE(S_ISCHR(StatOf(dir / "zero").st_mode));
  }
  EXPECT_EQ(Entries(dir.Dir()), device ? 4 : 3);
}

struct FolderSyncCase {
  const char* name;
  bool exists;     // the file is there already
  bool viaLink;    // "items.txt" links to shared/items.txt
  bool sync;
  std::vector<std::string> seen;
};

// After the rename the folder is synced, so that a power cut cannot bring
// the old file back; a write that asks for no sync syncs no folder either.
TEST(ReplaceFileTest, TheFolderIsSyncedAfterTheRename) {
  const FolderSyncCase cases[] = {
      {"new file", false, false, true, {"new\n"}},
      {"file replaced", true, false, true, {"new\n"}},
      {"through a link: the target's folder", true, true, true, {"new\n"}},
      {"no sync asked for", true, false, false, {}},
  };
  for (const FolderSyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "shared").c_str(), 0755), 0);
    const std::string file = c.viaLink ? dir / "shared/items.txt" : dir / "items.txt";
    if (c.exists) {
      ASSERT_TRUE(WriteFile(file, "old\n"));
    }
    if (c.viaLink) {
      ASSERT_EQ(symlink("shared/items.txt", (dir / "items.txt").c_str()), 0);
    }
    FolderSyncs watch;
    ASSERT_EQ(stat(c.viaLink ? (dir / "shared").c_str() : dir.Dir().c_str(), &watch.folder), 0);
    watch.file = file;
    ReplaceOptions options;
    options.sync = c.sync;
    g_folderSyncs = &watch;
    const Replace r = ReplaceFile(dir / "items.txt", "new\n", options);
    g_folderSyncs = nullptr;
    EXPECT_EQ(r, Replace::kDone);
    EXPECT_EQ(watch.seen, c.seen);
  }
}

struct UserCase {
  const char* name;
  mode_t folderMode;
  mode_t fileMode;  // 0: no file
  bool viaLink;
  bool rootOwned;   // the file belongs to another user (only when we are root)
  Replace result;
  bool inPlace;     // the file written is the old one (same inode)
};

// The protection of a file is what the in-place write would meet: as an
// ordinary user, never as root, who may write any file.
TEST(ReplaceFileTest, AFileKeepsItsProtectionAndItsOwner) {
  const UserCase cases[] = {
      {"read-only file", 0755, 0444, false, false, Replace::kNotOpened, false},
      {"read-only file through a link", 0755, 0444, true, false, Replace::kNotOpened, false},
      {"writable file, folder without room", 0555, 0644, false, false, Replace::kDone, true},
      {"no file, folder without room", 0555, 0, false, false, Replace::kNotOpened, false},
      {"writable file of another owner", 0755, 0666, false, true, Replace::kDone, true},
      {"writable file", 0755, 0640, false, false, Replace::kDone, false},
  };
  for (const UserCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rootOwned && geteuid() != 0) continue;
    ScratchDir dir;
    const std::string file = dir / "items.txt";
    if (c.fileMode != 0) {
      ASSERT_TRUE(WriteFile(file, "old content\n"));
    }
    if (c.viaLink) {
      ASSERT_EQ(symlink("items.txt", (dir / "link").c_str()), 0);
    }
    test_support::GiveToOrdinaryUser(dir.Dir());
    if (c.rootOwned) {
      ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
    }
    if (c.fileMode != 0) {
      ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
    }
    ASSERT_EQ(chmod(dir.Dir().c_str(), c.folderMode), 0);
    const struct stat before = StatOf(file);
    const std::string name = c.viaLink ? dir / "link" : file;
    const int status = test_support::AsOrdinaryUser([&] {
      const Replace r = ReplaceFile(name, "new\n", false);
      return static_cast<int>(r) + (r == Replace::kNotOpened && errno == EACCES ? 10 : 0);
    });
    EXPECT_EQ(status, static_cast<int>(c.result) + (c.result == Replace::kNotOpened ? 10 : 0));
    const struct stat after = StatOf(file);
    if (c.fileMode != 0) {
      EXPECT_EQ(ReadFile(file), c.result == Replace::kDone ? "new\n" : "old content\n");
      EXPECT_EQ(after.st_mode & 07777, c.fileMode);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
      EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace || c.result != Replace::kDone);
    } else {
      EXPECT_FALSE(test_support::Exists(file));
    }
    EXPECT_EQ(Entries(dir.Dir()), (c.fileMode != 0 ? 1 : 0) + (c.viaLink ? 1 : 0));
    ASSERT_EQ(chmod(dir.Dir().c_str(), 0755), 0);
  }
}

// A write that the file-size limit stops, in place or through a temporary
// file, leaves the old file whole and nothing beside it.
TEST(ReplaceFileTest, AWriteCutShortKeepsTheOldFile) {
  for (mode_t folderMode : {0755, 0555}) {
    SCOPED_TRACE(folderMode);
    ScratchDir dir;
    const std::string file = dir / "items.txt";
    ASSERT_TRUE(WriteFile(file, "old content\n"));
    test_support::GiveToOrdinaryUser(dir.Dir());
    ASSERT_EQ(chmod(dir.Dir().c_str(), folderMode), 0);
    const int status = test_support::AsOrdinaryUser([&] {
      signal(SIGXFSZ, SIG_IGN);
      const struct rlimit rl = {20, 20};
      setrlimit(RLIMIT_FSIZE, &rl);
      return static_cast<int>(ReplaceFile(file, std::string(100, 'n'), false));
    });
    EXPECT_EQ(status, static_cast<int>(Replace::kNotWritten));
    EXPECT_EQ(ReadFile(file), "old content\n");
    EXPECT_EQ(Entries(dir.Dir()), 1);
    ASSERT_EQ(chmod(dir.Dir().c_str(), 0755), 0);
  }
}

}  // namespace
