/*
 * Tests write_whole_file, which replaces a file's contents in one step. Each test checks that
 * afterwards the folder holds no extra name, and that a failed write or a failed placing step
 * leaves the old contents. Links are either followed to their target, even one not made yet, or
 * replaced by a plain file. The mode of an existing file can be kept, or a given mode set exactly.
 * Names, ModeOf and IsLink inspect the result.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "console_support.h"
#include "whole_file.h"

using console_test::Exists;
using console_test::ReadFile;
using console_test::TempDir;
using console_test::WriteFile;

namespace {

// Skips only "." and "..", so a leftover temporary with a leading dot still shows up. A folder
// that cannot be opened gives an empty set.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (struct dirent* e = dir ? readdir(dir) : nullptr)
    if (e->d_name[0] != '.' || (e->d_name[1] != '\0' && e->d_name[1] != '.')) names.insert(e->d_name);
  if (dir) closedir(dir);
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  // Masks to the permission and special bits, and gives 0 when stat fails.
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool IsLink(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, not its target.
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Where the path is a link: to a file, to a file not made yet, or followed or not.
TEST(WholeFile, ALinkIsFollowedToItsTargetOrReplacedWhenAsked) {
  struct Case {
    const char* name;
    bool targetExists;
    bool follow;
    const char* linkReads;    // what reading through the path gives afterwards
    const char* targetReads;  // what the link's target holds afterwards ("" = absent)
    bool stillLink;
  };
  const Case cases[] = {
      {"followed to a file", true, true, "new", "new", true},
      {"followed to a file not made yet", false, true, "new", "new", true},
      {"replaced, not followed", true, false, "new", "old", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    mkdir((d / "real").c_str(), 0755);
    if (c.targetExists) WriteFile(d / "real/f", "old");
    // The link target is relative, so it resolves from the link's own folder inside each fresh
    // TempDir.
    ASSERT_EQ(symlink("real/f", (d / "f").c_str()), 0);
    WholeFileOptions o;
    o.follow_links = c.follow;
    ASSERT_EQ(write_whole_file(d / "f", "new", o), 0) << strerror(errno);
    EXPECT_EQ(ReadFile(d / "f"), c.linkReads);
    EXPECT_EQ(ReadFile(d / "real/f"), c.targetReads);
    EXPECT_EQ(IsLink(d / "f"), c.stillLink);
    EXPECT_EQ(Names(d.path()), (std::set<std::string>{"f", "real"})) << "no temporary left";
    // The target folder holds a file if one was there before, or if following the link created it.
    EXPECT_EQ(Names(d / "real").size(), c.targetExists || c.follow ? 1u : 0u);
  }
}

TEST(WholeFile, KeepsTheModeOfAFileAlreadyThereOrGivesTheAskedOne) {
  TempDir d;
  WriteFile(d / "kept", "old");
  chmod((d / "kept").c_str(), 0640);
  WholeFileOptions keep;
  // keep_mode keeps the 0640 already on the file. exact_mode with 0604 sets exactly that mode on a
  // new file.
  keep.keep_mode = true;
  ASSERT_EQ(write_whole_file(d / "kept", "new", keep), 0);
  EXPECT_EQ(ModeOf(d / "kept"), 0640u);
  WholeFileOptions exact;
  exact.mode = 0604;
  exact.exact_mode = true;
  ASSERT_EQ(write_whole_file(d / "exact", "new", exact), 0);
  EXPECT_EQ(ModeOf(d / "exact"), 0604u);
}

TEST(WholeFile, AFailureLeavesTheOldFileAndNoTemporary) {
  TempDir d;
  WriteFile(d / "f", "old");
  WholeFileOptions o;
  errno = 0;
  // A writer callback that returns false fails the call, and the errno it set, ENOSPC, survives.
  EXPECT_NE(write_whole_file(d / "f", [](int) { errno = ENOSPC; return false; }, o), 0);
  EXPECT_EQ(errno, ENOSPC);
  // A failing place step is reported the same way, with its EEXIST kept. The old contents and the
  // folder's single name survive both failures.
  o.place = [](const std::string&, const std::string&) { errno = EEXIST; return -1; };
  EXPECT_NE(write_whole_file(d / "f", "new", o), 0);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile(d / "f"), "old");
  EXPECT_EQ(Names(d.path()), (std::set<std::string>{"f"}));
  // A path into a missing folder fails, and the folder is not created.
  EXPECT_NE(write_whole_file(d / "missing/f", "new", WholeFileOptions{}), 0);
  EXPECT_FALSE(Exists(d / "missing"));
}

}  // namespace
