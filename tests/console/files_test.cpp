/*
 * Tests the console's file handling: creating folder chains, moving command files without
 * overwriting anything, filing a file that ran while the POS may rename new files over its name,
 * the stop file, copying, permission checks, and the run record that links a running karvo to its
 * command file. Folders builds a temporary tree of incoming, ok, error, log and stop folders with
 * a Conf that points at them. Ran drops a.xml and takes its FileIdentity, which the filing calls
 * compare with whatever file they later find under that name. The filing tests hook
 * file_command_file's FilingPoint callback to land files at each point, then list both folders to
 * check where each file ended up.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console_support.h"
#include "custom_lib.h"
#include "run_output.h"
#include "scratch_dir.h"

using console_test::Exists;
using console_test::ReadFile;
using console_test::TempDir;
using console_test::WriteFile;

namespace {

// A fixed stamp, so the names a collision produces can be written out in the expected values.
const std::string kStamp = "20240102-030405";

// umask can only be read by setting it, so this sets 0 and immediately restores the old value.
mode_t Umask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  // A path that cannot be stat'ed gives mode 0.
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Runs fn as the unprivileged user nobody when this process is root; returns fn's result.
template <typename F>
int AsNobody(F fn) {
  // Runs fn in a child process, so dropping privileges never affects the test process itself.
  pid_t pid = fork();
  if (pid == 0) {
    // Exit status 200 means the switch of group or user failed; when the test runs unprivileged,
    // fn simply runs as the current user.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(200);
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 201 when the child did not exit normally. fn's result must fit in an exit status, 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 201;
}

// A tree of folders and a Conf that names them, removed with its TempDir.
struct Folders {
  TempDir d;
  Conf c;
  Folders() {
    // Created 0777, which the umask narrows; the log and stop files each sit in their own folder,
    // so a permission check can fail on each folder separately.
    for (const char* n : {"in", "ok", "err", "log", "stop"}) mkdir((d / n).c_str(), 0777);
    c.incoming_folder = d / "in/";
    c.ok_folder = d / "ok/";
    c.error_folder = d / "err/";
    c.log_file = d / "log/karvo.log";
    c.stop_sync = d / "stop/FP1.stop";
  }
  // a.xml in the incoming folder holding text, and its identity as a run found it.
  FileIdentity Ran(const std::string& text = "sale A") const {
    // Any earlier a.xml is overwritten in place, and its identity is taken afterwards.
    WriteFile(c.incoming_folder + "a.xml", text);
    FileIdentity id;
    EXPECT_TRUE(file_identity(c.incoming_folder + "a.xml", id));
    return id;
  }
};

}  // namespace

// Each of the three missing levels is created with 0755 less the umask.
TEST(Mkpath, CreatesEveryMissingLevel) {
  TempDir d;
  std::string path = d / "a/b/c/";
  ASSERT_EQ(mkpath(path, 0755), 0);
  for (const char* p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(ModeOf(d / p), 0755 & ~Umask()) << p;
  // A second call on a path that already exists still returns 0.
  EXPECT_EQ(mkpath(path, 0755), 0) << "an existing folder is fine";
}

// A regular file in the way gives -1 with errno ENOTDIR, whether it is the last level or one in
// the middle.
TEST(Mkpath, RegularFileInTheWayIsNotADirectory) {
  TempDir d;
  WriteFile(d / "file", "x");
  errno = 0;
  EXPECT_EQ(mkpath(d / "file", 0755), -1);
  EXPECT_EQ(errno, ENOTDIR);
  errno = 0;
  EXPECT_EQ(mkpath(d / "file/below/", 0755), -1);
  EXPECT_EQ(errno, ENOTDIR);
}

// The folder part keeps its trailing slash, a bare name has none, and a path that ends in a slash
// is its own folder.
TEST(DirOf, Table) {
  EXPECT_EQ(dir_of("/var/log/karvo.log"), "/var/log/");
  EXPECT_EQ(dir_of("stop.file"), "");
  EXPECT_EQ(dir_of("/stop"), "/");
  EXPECT_EQ(dir_of("a/b/"), "a/b/");
}

// When the name is free in the target folder, the file keeps it and leaves the incoming folder.
TEST(Move, IntoFolderUnderItsOwnName) {
  Folders f;
  WriteFile(f.c.incoming_folder + "sale1.xml", "one");
  MoveOutcome m = move_into_folder(f.c.incoming_folder, "sale1.xml", f.c.ok_folder, kStamp);
  EXPECT_EQ(m.result, MoveResult::Moved);
  EXPECT_EQ(m.target, "sale1.xml");
  EXPECT_EQ(ReadFile(f.c.ok_folder + "sale1.xml"), "one");
  EXPECT_FALSE(Exists(f.c.incoming_folder + "sale1.xml"));
}

// The target already holds sale1.xml, so the first move takes the stamp as a prefix, the second
// adds _1 and the third _2; the old file is never replaced.
TEST(Move, CollisionsTakeTheStampThenACounterAndNeverOverwrite) {
  Folders f;
  WriteFile(f.c.error_folder + "sale1.xml", "old");
  const char* expected[] = {"20240102-030405_sale1.xml", "20240102-030405_1_sale1.xml",
                            "20240102-030405_2_sale1.xml"};
  for (int i = 0; i < 3; ++i) {
    WriteFile(f.c.incoming_folder + "sale1.xml", "new" + std::to_string(i));
    MoveOutcome m = move_into_folder(f.c.incoming_folder, "sale1.xml", f.c.error_folder, kStamp);
    EXPECT_EQ(m.result, MoveResult::Moved);
    EXPECT_EQ(m.target, expected[i]);
    EXPECT_EQ(ReadFile(f.c.error_folder + expected[i]), "new" + std::to_string(i));
  }
  EXPECT_EQ(ReadFile(f.c.error_folder + "sale1.xml"), "old");
}

TEST(Move, VanishedFileIsReportedNotFailed) {
  Folders f;
  MoveOutcome m = move_into_folder(f.c.incoming_folder, "gone.xml", f.c.ok_folder, kStamp);
  EXPECT_EQ(m.result, MoveResult::Vanished);
  m = rename_to_bak(f.c.incoming_folder, "gone.xml", kStamp);
  EXPECT_EQ(m.result, MoveResult::Vanished);
}

// A missing target folder gives Failed with ENOENT, and the source stays where it was.
TEST(Move, MissingTargetFolderFails) {
  Folders f;
  WriteFile(f.c.incoming_folder + "a.xml", "x");
  MoveOutcome m = move_into_folder(f.c.incoming_folder, "a.xml", f.d / "nowhere/", kStamp);
  EXPECT_EQ(m.result, MoveResult::Failed);
  EXPECT_EQ(m.error, ENOENT);
  EXPECT_TRUE(Exists(f.c.incoming_folder + "a.xml"));
}

// The .bak name puts the stamp in front and .bak at the end, and takes a counter on collision just
// as moves do.
TEST(Move, BakNameWithinIncomingNeverOverwrites) {
  Folders f;
  WriteFile(f.c.incoming_folder + "a.xml", "first");
  MoveOutcome m = rename_to_bak(f.c.incoming_folder, "a.xml", kStamp);
  EXPECT_EQ(m.result, MoveResult::Moved);
  EXPECT_EQ(m.target, "20240102-030405_a.xml.bak");
  WriteFile(f.c.incoming_folder + "a.xml", "second");
  m = rename_to_bak(f.c.incoming_folder, "a.xml", kStamp);
  EXPECT_EQ(m.target, "20240102-030405_1_a.xml.bak");
  EXPECT_EQ(ReadFile(f.c.incoming_folder + "20240102-030405_a.xml.bak"), "first");
  // A non-zero result means the .bak name is not taken as a command file, so it never runs.
  EXPECT_NE(check_filename_for_xml_extension(m.target.c_str(), 0), 0);
}

// Refuses with EEXIST instead of replacing b, and leaves b's content unchanged.
TEST(Move, NoReplaceIsAtomic) {
  TempDir d;
  WriteFile(d / "a", "a");
  WriteFile(d / "b", "b");
  errno = 0;
  EXPECT_EQ(rename_no_replace(d / "a", d / "b"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile(d / "b"), "b");
  EXPECT_EQ(rename_no_replace(d / "a", d / "c"), 0);
  EXPECT_FALSE(Exists(d / "a"));
}

// Runs only when /dev/shm sits on another device than /tmp; the move then copies and removes,
// keeping mode 0640 and the collision naming.
TEST(Move, AcrossFileSystemsCopiesThenRemoves) {
  struct stat a, b;
  if (stat("/dev/shm", &b) != 0 || stat("/tmp", &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  Folders f;
  char tmpl[] = "/dev/shm/console_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string other = std::string(tmpl) + "/";
  WriteFile(f.c.incoming_folder + "a.xml", "payload");
  chmod((f.c.incoming_folder + "a.xml").c_str(), 0640);
  WriteFile(other + "a.xml", "old");
  MoveOutcome m = move_into_folder(f.c.incoming_folder, "a.xml", other, kStamp);
  EXPECT_EQ(m.result, MoveResult::Moved);
  EXPECT_EQ(m.target, "20240102-030405_a.xml");
  EXPECT_EQ(ReadFile(other + m.target), "payload");
  EXPECT_EQ(ModeOf(other + m.target), 0640u);
  EXPECT_EQ(ReadFile(other + "a.xml"), "old");
  EXPECT_FALSE(Exists(f.c.incoming_folder + "a.xml"));
  std::string cmd = "rm -rf '" + other + "'";
  // The folder in /dev/shm is outside any TempDir, so it is removed here.
  ASSERT_EQ(system(cmd.c_str()), 0);
}

namespace {

// A file put under path the way a POS does: written under another name, then renamed over.
void Land(const std::string& path, const std::string& text) {
  // Written under .part and renamed over path, so the name switches to a new file in one step.
  WriteFile(path + ".part", text);
  ASSERT_EQ(rename((path + ".part").c_str(), path.c_str()), 0);
}

// Every entry of folder with its content.
std::map<std::string, std::string> Listing(const std::string& folder) {
  // A map is sorted by name, so comparing listings does not depend on the order in which readdir
  // returns entries.
  std::map<std::string, std::string> files;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return files;
  while (struct dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") files[n] = ReadFile(folder + n);
  }
  closedir(dir);
  return files;
}

// A folder of another file system, when there is one, removed with the test.
struct OtherFileSystem {
  std::string folder;
  OtherFileSystem() {
    struct stat a, b;
    if (stat("/dev/shm", &b) != 0 || stat("/tmp", &a) != 0 || a.st_dev == b.st_dev) return;
    char tmpl[] = "/dev/shm/console_test_XXXXXX";
    if (mkdtemp(tmpl)) folder = std::string(tmpl) + "/";
  }
  ~OtherFileSystem() {
    if (folder.empty()) return;
    std::string cmd = "rm -rf '" + folder + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
};

}  // namespace

// Sale A ran as a.xml; the POS renames its next sale over the name before the filing step
// or at one of its points. The file that ran is filed; any other one stays in the incoming
// folder under a command-file name, with nothing lost and nothing in two places.
TEST(Filing, AFileRenamedOverTheNameAtEachPointIsNeverFiledForTheOneThatRan) {
  using Files = std::map<std::string, std::string>;
  // The name a put-back takes when a.xml has been taken again meanwhile; it still ends in .xml, so
  // it still runs.
  const std::string stamped = kStamp + "_a.xml";
  struct Landing {
    // An empty optional means the file lands before file_command_file is called.
    std::optional<FilingPoint> at;  // none: before the filing
    const char* text;
  };
  struct Case {
    const char* what;
    std::vector<Landing> landings;
    FileResult result;
    std::string name;
    Files filed, incoming;
  } cases[] = {
      {"nothing else", {}, FileResult::Filed, "a.xml", {{"a.xml", "sale A"}}, {}},
      {"before", {{{}, "sale C"}}, FileResult::PutBack, "a.xml", {}, {{"a.xml", "sale C"}}},
      {"the same bytes before", {{{}, "sale A"}}, FileResult::Filed, "a.xml",
       {{"a.xml", "sale A"}}, {}},
      {"once taken", {{FilingPoint::Taken, "sale C"}}, FileResult::Filed, "a.xml",
       {{"a.xml", "sale A"}}, {{"a.xml", "sale C"}}},
      {"once known", {{FilingPoint::Known, "sale C"}}, FileResult::Filed, "a.xml",
       {{"a.xml", "sale A"}}, {{"a.xml", "sale C"}}},
      {"once moved", {{FilingPoint::Moved, "sale C"}}, FileResult::Filed, "a.xml",
       {{"a.xml", "sale A"}}, {{"a.xml", "sale C"}}},
      // The name taken again before the new file goes back: it keeps a name that runs.
      {"before, and another once taken", {{{}, "sale C"}, {FilingPoint::Taken, "sale D"}},
       FileResult::PutBack, stamped, {}, {{"a.xml", "sale D"}, {stamped, "sale C"}}},
      {"before, and another once known", {{{}, "sale C"}, {FilingPoint::Known, "sale D"}},
       FileResult::PutBack, stamped, {}, {{"a.xml", "sale D"}, {stamped, "sale C"}}},
  };
  // One folder for the whole table, emptied after each cross-device case.
  OtherFileSystem other;
  // Each case runs twice, once with a rename within one file system and once with a copy to
  // another.
  for (bool across : {false, true}) {
    if (across && other.folder.empty()) continue;
    for (const Case& c : cases) {
      Folders f;
      const std::string to = across ? other.folder : f.c.ok_folder;
      const std::string file = f.c.incoming_folder + "a.xml";
      // The identity of sale A, the file that ran, which the filing compares with the file it
      // takes.
      const FileIdentity ran = f.Ran();
      std::vector<FilingPoint> seen;
      for (const Landing& l : c.landings)
        if (!l.at) Land(file, l.text);
      // The callback records each point reached and lands any file meant for that point. In
      // "before, and another once taken", sale D takes a.xml at Taken, so sale C goes back under
      // the stamped name.
      FilingOutcome out = file_command_file(
          f.c.incoming_folder, "a.xml", to, kStamp, ran, [&](FilingPoint p) {
            seen.push_back(p);
            for (const Landing& l : c.landings)
              if (l.at == p) Land(file, l.text);
          });
      const std::string what = std::string(c.what) + (across ? ", across file systems" : "");
      EXPECT_EQ(out.result, c.result) << what;
      EXPECT_EQ(out.name, c.name) << what;
      EXPECT_EQ(Listing(to), c.filed) << what;
      EXPECT_EQ(Listing(f.c.incoming_folder), c.incoming) << what;
      // Taken and Known are always reached; Moved only when the file was filed.
      std::vector<FilingPoint> points = {FilingPoint::Taken, FilingPoint::Known};
      if (c.result == FileResult::Filed) points.push_back(FilingPoint::Moved);
      EXPECT_EQ(seen, points) << what;
      // Every file left in the incoming folder must have a name that runs (result 0), so no file
      // is left stuck under the filing name.
      for (const auto& [name, text] : Listing(f.c.incoming_folder))
        EXPECT_EQ(check_filename_for_xml_extension(name.c_str(), 0), 0) << what << " " << name;
      if (across) {
        // The other folder is shared by all cases, so it is emptied before the next one.
        std::string cmd = "rm -f '" + other.folder + "'*";
        ASSERT_EQ(system(cmd.c_str()), 0);
      }
    }
  }
}

// With an old a.xml in the ok folder, the filed file takes the stamped name and the old one stays.
TEST(Filing, KeepsTheMovesNamesAndTheEarlierRecordsRule) {
  Folders f;
  const std::string file = f.c.incoming_folder + "a.xml";
  WriteFile(f.c.ok_folder + "a.xml", "old");
  const FileIdentity ran = f.Ran();
  FilingOutcome out = file_command_file(f.c.incoming_folder, "a.xml", f.c.ok_folder, kStamp, ran);
  EXPECT_EQ(out.result, FileResult::Filed);
  EXPECT_EQ(out.name, kStamp + "_a.xml");
  EXPECT_EQ(ReadFile(f.c.ok_folder + "a.xml"), "old");
  // A record without the file's identity takes any file under the name for it.
  WriteFile(file, "sale C");
  // With no identity given, any file under the name is filed.
  out = file_command_file(f.c.incoming_folder, "a.xml", f.c.error_folder, kStamp, std::nullopt);
  EXPECT_EQ(out.result, FileResult::Filed);
  EXPECT_EQ(ReadFile(f.c.error_folder + "a.xml"), "sale C");
  // With an identity but no file under the name, the result is Vanished.
  out = file_command_file(f.c.incoming_folder, "a.xml", f.c.error_folder, kStamp, ran);
  EXPECT_EQ(out.result, FileResult::Vanished);
}

// What the file under the name went through since the run started decides the filing, on the
// file as taken: its time alone or the same bytes again is the file that ran.
TEST(Filing, EachChangeToTheFileIsDecidedOnTheFileTaken) {
  struct {
    const char* what;
    std::function<void(const std::string&)> change;
    FileResult result;
  } cases[] = {
      {"nothing", [](const std::string&) {}, FileResult::Filed},
      {"touched",
       [](const std::string& file) {
         // UTIME_OMIT keeps the access time; only the modification time is set.
         const timespec t[2] = {{0, UTIME_OMIT}, {1000, 5}};
         ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), t, 0), 0);
       },
       FileResult::Filed},
      {"the same bytes written again", [](const std::string& file) { WriteFile(file, "sale A"); },
       FileResult::Filed},
      {"other bytes", [](const std::string& file) { WriteFile(file, "sale C"); },
       FileResult::PutBack},
      {"emptied", [](const std::string& file) { WriteFile(file, ""); }, FileResult::PutBack},
      {"removed", [](const std::string& file) { unlink(file.c_str()); }, FileResult::Vanished},
  };
  for (const auto& c : cases) {
    Folders f;
    const FileIdentity ran = f.Ran();
    c.change(f.c.incoming_folder + "a.xml");
    FilingOutcome out = file_command_file(f.c.incoming_folder, "a.xml", f.c.ok_folder, kStamp, ran);
    EXPECT_EQ(out.result, c.result) << c.what;
    EXPECT_EQ(Exists(f.c.ok_folder + "a.xml"), c.result == FileResult::Filed) << c.what;
    EXPECT_EQ(Exists(f.c.incoming_folder + "a.xml"), c.result == FileResult::PutBack) << c.what;
    // Whatever the outcome, nothing is left under the filing name.
    EXPECT_FALSE(Exists(f.c.incoming_folder + filing_name("a.xml"))) << c.what;
  }
}

// The move fails: the file that ran stands under its filing name, which never runs, and
// takes its .bak name from there.
TEST(Filing, AFileThatCannotBeMovedIsKeptAsBak) {
  // The target folder does not exist, so the move fails after the file has been taken under its
  // filing name.
  Folders f;
  const std::string file = f.c.incoming_folder + "a.xml";
  const FileIdentity ran = f.Ran();
  FilingOutcome out =
      file_command_file(f.c.incoming_folder, "a.xml", f.d / "nowhere/", kStamp, ran);
  EXPECT_EQ(out.result, FileResult::NotFiled);
  EXPECT_EQ(out.error, ENOENT);
  EXPECT_EQ(out.name, filing_name("a.xml"));
  // The filing name does not run, so the file cannot be printed again while it waits there.
  EXPECT_NE(check_filename_for_xml_extension(out.name.c_str(), 0), 0);
  // The .bak name comes from a.xml, not from the filing name, and the rename starts from out.name:
  // the file ends up as the stamp plus _a.xml.bak.
  MoveOutcome bak = rename_to_bak(f.c.incoming_folder, "a.xml", kStamp, out.name);
  EXPECT_EQ(bak.result, MoveResult::Moved);
  EXPECT_EQ(Listing(f.c.incoming_folder),
            (std::map<std::string, std::string>{{kStamp + "_a.xml.bak", "sale A"}}));
}

// A console killed while it filed a.xml left it under its filing name: the next start files
// the file that ran and gives any other one back a name that runs.
TEST(Filing, AFileLeftUnderItsFilingNameIsFiledOrGivenBack) {
  // Each case leaves a file under the filing name, as a killed console would, and optionally a new
  // file under a.xml. Sale A left there is filed. Sale C goes back to a.xml, or to the stamped
  // name when sale D already holds a.xml.
  struct Case {
    const char* left;
    const char* under_name;  // what the POS put under the name since, if anything
    FileResult result;
    std::map<std::string, std::string> filed, incoming;
  } cases[] = {
      {"sale A", nullptr, FileResult::Filed, {{"a.xml", "sale A"}}, {}},
      {"sale A", "sale C", FileResult::Filed, {{"a.xml", "sale A"}}, {{"a.xml", "sale C"}}},
      {"sale C", nullptr, FileResult::PutBack, {}, {{"a.xml", "sale C"}}},
      {"sale C", "sale D", FileResult::PutBack, {},
       {{"a.xml", "sale D"}, {kStamp + "_a.xml", "sale C"}}},
  };
  for (const Case& c : cases) {
    Folders f;
    const std::string file = f.c.incoming_folder + "a.xml";
    const FileIdentity ran = f.Ran();
    // a.xml is removed so that only the filing name holds the file that was taken.
    ASSERT_EQ(unlink(file.c_str()), 0);
    WriteFile(f.c.incoming_folder + filing_name("a.xml"), c.left);
    if (c.under_name) WriteFile(file, c.under_name);
    FilingOutcome out =
        file_taken_file(f.c.incoming_folder, "a.xml", f.c.error_folder, kStamp, ran);
    EXPECT_EQ(out.result, c.result) << c.left;
    EXPECT_EQ(Listing(f.c.error_folder), c.filed) << c.left;
    EXPECT_EQ(Listing(f.c.incoming_folder), c.incoming) << c.left;
  }
  // The filing name depends only on the name: the same for a.xml each time and different for
  // b.xml.
  EXPECT_EQ(filing_name("a.xml"), filing_name("a.xml"));
  EXPECT_NE(filing_name("a.xml"), filing_name("b.xml"));
}

// A file an earlier filing left under the filing name with no record of it may have been
// printed: kept as .bak, never run, and the file under the name is still decided on.
TEST(Filing, AFileLeftUnderTheFilingNameWithNoRecordIsKeptAsBak) {
  // Runs once with sale A and once with sale C under a.xml, both times with a file under the
  // filing name that has no record.
  for (const char* under_name : {"sale A", "sale C"}) {
    SCOPED_TRACE(under_name);
    Folders f;
    const std::string file = f.c.incoming_folder + "a.xml";
    const FileIdentity ran = f.Ran();
    WriteFile(file, under_name);
    WriteFile(f.c.incoming_folder + filing_name("a.xml"), "left");
    FilingOutcome out = file_command_file(f.c.incoming_folder, "a.xml", f.c.ok_folder, kStamp, ran);
    // The file with no record is renamed to the stamp plus _a.xml.bak, and that name is reported
    // in stale.
    EXPECT_EQ(out.stale, kStamp + "_a.xml.bak");
    const bool ranFile = std::string(under_name) == "sale A";
    // The file under a.xml is then decided as usual: sale A is filed, sale C stays.
    EXPECT_EQ(out.result, ranFile ? FileResult::Filed : FileResult::PutBack);
    std::map<std::string, std::string> incoming{{kStamp + "_a.xml.bak", "left"}};
    if (!ranFile) incoming["a.xml"] = under_name;
    EXPECT_EQ(Listing(f.c.incoming_folder), incoming);
    std::map<std::string, std::string> filed;
    if (ranFile) filed["a.xml"] = "sale A";
    EXPECT_EQ(Listing(f.c.ok_folder), filed);
  }
}

// A put-back by a link and an unlink that a kill cut short leaves the file under both names:
// the next start finishes it, and the file keeps one name that runs.
TEST(Filing, APutBackCutShortBetweenItsLinkAndUnlinkIsFinished) {
  // A hard link puts the same file under a.xml and under the filing name, which is the state a
  // put-back leaves when it stops between its link and its unlink.
  Folders f;
  const std::string file = f.c.incoming_folder + "a.xml";
  const FileIdentity ran = f.Ran();
  WriteFile(file, "sale C");
  ASSERT_EQ(link(file.c_str(), (f.c.incoming_folder + filing_name("a.xml")).c_str()), 0);
  // Finishing the put-back drops the filing name and leaves one name, a.xml, with nothing in the
  // error folder.
  FilingOutcome out = file_taken_file(f.c.incoming_folder, "a.xml", f.c.error_folder, kStamp, ran);
  EXPECT_EQ(out.result, FileResult::PutBack);
  EXPECT_EQ(out.name, "a.xml");
  EXPECT_EQ(Listing(f.c.incoming_folder),
            (std::map<std::string, std::string>{{"a.xml", "sale C"}}));
  EXPECT_TRUE(Listing(f.c.error_folder).empty());
}

// Leftover text is truncated, so the file always holds exactly one line feed.
TEST(StopFile, HoldsExactlyOneLineFeed) {
  TempDir d;
  EXPECT_EQ(write_stop_file(d / "stop"), 0);
  EXPECT_EQ(ReadFile(d / "stop"), "\n");
  WriteFile(d / "stop", "left over text");
  EXPECT_EQ(write_stop_file(d / "stop"), 0);
  EXPECT_EQ(ReadFile(d / "stop"), "\n");
}

// A symlink gives -1 and its target keeps its bytes. A FIFO, a folder and a path in a missing
// folder also give -1.
TEST(StopFile, NeverFollowsASymlinkNorWritesANonRegularFile) {
  TempDir d;
  WriteFile(d / "victim", "keep");
  ASSERT_EQ(symlink((d / "victim").c_str(), (d / "stop").c_str()), 0);
  EXPECT_EQ(write_stop_file(d / "stop"), -1);
  EXPECT_EQ(ReadFile(d / "victim"), "keep");
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(write_stop_file(d / "fifo"), -1) << "a FIFO neither blocks nor counts";
  mkdir((d / "dir").c_str(), 0755);
  EXPECT_EQ(write_stop_file(d / "dir"), -1);
  EXPECT_EQ(write_stop_file(d / "missing/stop"), -1);
}

// A symlink at the target is replaced by a regular file and the file it pointed to is not changed;
// a missing source gives -1 and creates no target.
TEST(CopyFile, ReplacesTheTargetWithoutWritingThroughIt) {
  TempDir d;
  WriteFile(d / "src.xml", "prepared");
  WriteFile(d / "victim", "keep");
  ASSERT_EQ(symlink((d / "victim").c_str(), (d / "dst.tmp").c_str()), 0);
  ASSERT_EQ(copy_file(d / "src.xml", d / "dst.tmp"), 0);
  EXPECT_EQ(ReadFile(d / "dst.tmp"), "prepared");
  EXPECT_EQ(ReadFile(d / "victim"), "keep");
  EXPECT_EQ(copy_file(d / "none.xml", d / "x.tmp"), -1);
  EXPECT_FALSE(Exists(d / "x.tmp"));
}

// With every folder usable, the check passes and creates the missing log file empty.
TEST(Permissions, AllUsable) {
  Folders f;
  std::string message;
  EXPECT_EQ(check_permissions(f.c, message), PermResult::Ok);
  EXPECT_TRUE(Exists(f.c.log_file)) << "a missing log file is created empty";
  EXPECT_EQ(ReadFile(f.c.log_file), "");
}

// One folder at a time is renamed away, and each shows its own result and message.
TEST(Permissions, FolderRenamedAwayFailsInOrder) {
  struct Case {
    const char* folder;
    PermResult result;
    std::string prefix;
  } cases[] = {
      {"in", PermResult::Incoming, "Error: incoming folder \""},
      {"ok", PermResult::Success, "Error: success folder \""},
      {"err", PermResult::Error, "Error: error folder \""},
      {"stop", PermResult::StopSync, "Error: folder which contain Stop Sync \""},
      {"log", PermResult::LogDir, "Error: folder which contain log file \""},
  };
  for (const Case& c : cases) {
    Folders f;
    ASSERT_EQ(rename((f.d / c.folder).c_str(), (f.d / "away").c_str()), 0);
    std::string message;
    EXPECT_EQ(check_permissions(f.c, message), c.result) << c.folder;
    EXPECT_EQ(message.compare(0, c.prefix.size(), c.prefix), 0) << message;
    // The message quotes the folder with its trailing slash, followed by a closing quote.
    EXPECT_NE(message.find(f.d / c.folder + "/\""), std::string::npos) << message;
    EXPECT_NE(message.find("Please check or call your system administrator.\n"), std::string::npos);
  }
}

// Opening a FIFO would wait for its other end and freeze the console; a folder or a socket
// takes no line. A character device does: /dev/null is the log of a shop that keeps none.
TEST(Permissions, LogFileThatTakesNoLineIsRefusedWithoutOpeningIt) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    PermResult result;
  } cases[] = {
      {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); },
       PermResult::LogNotFile},
      {"folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0777), 0); },
       PermResult::LogNotFile},
      {"socket", [](const std::string& p) { ASSERT_TRUE(test_support::MakeSocketFile(p)); },
       PermResult::LogNotFile},
      {"/dev/null", [](const std::string& p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); },
       PermResult::Ok},
      {"link to a regular file",
       [](const std::string& p) {
         WriteFile(p + ".real", "");
         ASSERT_EQ(symlink((p + ".real").c_str(), p.c_str()), 0);
       },
       PermResult::Ok},
  };
  for (const Case& k : cases) {
    Folders f;
    k.make(f.c.log_file);
    std::string message;
    EXPECT_EQ(check_permissions(f.c, message), k.result) << k.what;
    // Only refusals carry the message compared below.
    if (k.result == PermResult::Ok) continue;
    EXPECT_EQ(message, "Error: log file \"" + f.c.log_file +
                           "\"\nis not a file the console can append to and read back (a folder, "
                           "FIFO, socket or block device)\nPlease check or call your system "
                           "administrator.\n")
        << k.what;
  }
}

// A stop file with no folder part, and no stop file at all, both pass without a folder check.
TEST(Permissions, StopFileWithoutFolderIsNotChecked) {
  Folders f;
  f.c.stop_sync = "stopfile";
  std::string message;
  EXPECT_EQ(check_permissions(f.c, message), PermResult::Ok);
  f.c.stop_sync.reset();
  EXPECT_EQ(check_permissions(f.c, message), PermResult::Ok);
}

// As root the tree is handed to user id 65534 so that the mode bits apply in the child; the test
// is skipped if chown fails.
TEST(Permissions, UnprivilegedUserSeesReadOnlyFolders) {
  Folders f;
  std::string cmd = "chown -R 65534:65534 '" + f.d.path() + "'";
  if (geteuid() == 0 && system(cmd.c_str()) != 0) GTEST_SKIP() << "cannot chown";
  // A read-only success folder gives Success; the enum is passed back as the exit status, so its
  // value must stay below 256.
  chmod(f.c.ok_folder.c_str(), 0555);
  int r = AsNobody([&] {
    std::string message;
    return static_cast<int>(check_permissions(f.c, message));
  });
  EXPECT_EQ(r, static_cast<int>(PermResult::Success));
  chmod(f.c.ok_folder.c_str(), 0777);
  // A read-only log folder gives LogDir; the child answers 0 or 1, so only that one result is
  // tested.
  chmod((f.d / "log").c_str(), 0555);
  std::string message;
  r = AsNobody([&] {
    std::string m;
    PermResult p = check_permissions(f.c, m);
    return p == PermResult::LogDir ? 0 : 1;
  });
  EXPECT_EQ(r, 0);
  chmod((f.d / "log").c_str(), 0777);
  WriteFile(f.c.log_file, "");
  // A read-only log file gives LogFile, and the message must start with the quoted text.
  chmod(f.c.log_file.c_str(), 0444);
  r = AsNobody([&] {
    std::string m;
    PermResult p = check_permissions(f.c, m);
    return p == PermResult::LogFile && m.find("Error: cannot create log file \n\"") == 0 ? 0 : 1;
  });
  EXPECT_EQ(r, 0);
}

// A folder name containing a line feed survives the round trip, and a record written without a
// file identity reads back with file empty.
TEST(RunRecord, WrittenWholeAndReadBack) {
  TempDir d;
  std::string path = d / "pellin.run";
  RunRecord in{"/shop/in\nwith line/", "sale 1.xml", "/shop/err/", 0, "Shop 2"};
  ASSERT_EQ(write_run_record(path, in), 0);
  // The record is written whole, and no .tmp file is left beside it.
  EXPECT_FALSE(Exists(path + ".tmp"));
  RunRecord out;
  ASSERT_TRUE(read_run_record(path, out));
  EXPECT_EQ(out.incoming, in.incoming);
  EXPECT_EQ(out.name, in.name);
  EXPECT_EQ(out.error_folder, in.error_folder);
  EXPECT_EQ(out.pid, 0);
  EXPECT_EQ(out.device, "Shop 2");
  EXPECT_FALSE(out.file);
  // A second run replaces the record, never appends to it.
  ASSERT_EQ(write_run_record(path, RunRecord{"/a/", "b.xml", "/c/"}), 0);
  ASSERT_TRUE(read_run_record(path, out));
  EXPECT_EQ(out.name, "b.xml");
}

// The process id is an optional fourth field and the device name a fifth. An older record of three
// fields reads back with pid 0 and no device.
TEST(RunRecord, KeepsKarvosProcessIdAndReadsARecordWithout) {
  TempDir d;
  std::string path = d / "pellin.run";
  RunRecord out;
  ASSERT_EQ(write_run_record(path, RunRecord{"/in/", "a.xml", "/err/", 4321, "FP1"}), 0);
  ASSERT_TRUE(read_run_record(path, out));
  EXPECT_EQ(out.pid, 4321);
  EXPECT_EQ(out.name, "a.xml");
  EXPECT_EQ(out.device, "FP1");
  // Without the device: with and without karvo's process id.
  WriteFile(path, std::string("/in/\0a.xml\0/err/\0", 17));
  ASSERT_TRUE(read_run_record(path, out));
  EXPECT_EQ(out.pid, 0);
  EXPECT_EQ(out.device, "");
  WriteFile(path, std::string("/in/\0a.xml\0/err/\0", 17) + "77" + std::string(1, '\0'));
  ASSERT_TRUE(read_run_record(path, out));
  EXPECT_EQ(out.pid, 77);
  // A pid field that is empty, 0, negative, followed by other characters, or too large makes the
  // whole record invalid.
  for (const char* pid : {"", "0", "-5", "12x", "99999999999"}) {
    WriteFile(path, std::string("/in/\0a.xml\0/err/\0", 17) + pid + std::string(1, '\0'));
    EXPECT_FALSE(read_run_record(path, out)) << pid;
  }
}

// Each change is checked three ways: against a record with the content digest, against one with
// the identity but no digest, and against one with the name only.
TEST(RunRecord, RecordedFileIsThereOnlyWhileItIsTheFileThatRan) {
  TempDir d;
  const std::string path = d / "pellin.run";
  const std::string file = d / "a.xml";
  // The file's times at the start of the run, kept so that one case can set them back.
  timespec ran[2];  // the file's times when the run started
  struct Case {
    const char* what;
    std::function<void()> change;
    bool same;      // by a record that names the file
    bool undigested;  // by a record of the earlier form that names it without its content
    bool there;     // by a record of the earlier form, which names only its name
  } cases[] = {
      {"untouched", [] {}, true, true, true},
      // Its size and bytes say which file it is, as karvo reads it.
      {"the same bytes renamed over it",
       [&] {
         WriteFile(file + ".part", "sale A");
         ASSERT_EQ(rename((file + ".part").c_str(), file.c_str()), 0);
       },
       true, false, true},
      {"another file as long renamed over it",
       [&] {
         WriteFile(file + ".part", "sale C");
         ASSERT_EQ(rename((file + ".part").c_str(), file.c_str()), 0);
       },
       false, false, true},
      {"the same bytes written in place at another time",
       [&] {
         WriteFile(file, "sale A");
         const timespec t[2] = {{0, UTIME_OMIT}, {2000, 7}};
         ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), t, 0), 0);
       },
       true, false, true},
      {"written again in place", [&] { WriteFile(file, "sale C, two items"); }, false, false, true},
      // As on a file system that keeps whole seconds, where a new sale can come in the same one.
      {"written again in place, as long, its time set back",
       [&] {
         // Rewritten in place, with the same length and the same times: only the digest sees that
         // the content changed.
         WriteFile(file, "sale C");
         ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), ran, 0), 0);
       },
       false, true, true},
      {"touched",
       [&] {
         const timespec t[2] = {{0, UTIME_OMIT}, {1000, 5}};
         ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), t, 0), 0);
       },
       true, false, true},
      {"emptied", [&] { WriteFile(file, ""); }, false, false, true},
      {"removed", [&] { unlink(file.c_str()); }, false, false, false},
  };
  for (const Case& c : cases) {
    WriteFile(file, "sale A");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    ran[0] = st.st_atim;
    ran[1] = st.st_mtim;
    FileIdentity id;
    ASSERT_TRUE(file_identity(file, id));
    ASSERT_TRUE(id.digest);
    // The record names the TempDir folder and a.xml, so recorded_file_is_there looks at the file
    // that the cases change.
    ASSERT_EQ(write_run_record(path, RunRecord{d.path(), "a.xml", "/err/", 55, "FP1", id}), 0);
    c.change();
    RunRecord r;
    ASSERT_TRUE(read_run_record(path, r));
    EXPECT_EQ(r.pid, 55);
    EXPECT_EQ(r.device, "FP1");
    EXPECT_EQ(recorded_file_is_there(r), c.same) << c.what;
    // The same identity without a digest, which stands for the earlier form of the record.
    id.digest.reset();
    ASSERT_EQ(write_run_record(path, RunRecord{d.path(), "a.xml", "/err/", 55, "FP1", id}), 0);
    ASSERT_TRUE(read_run_record(path, r));
    EXPECT_EQ(recorded_file_is_there(r), c.undigested) << c.what;
    // With no identity at all, the check only asks whether a file exists under the name.
    r.file.reset();
    EXPECT_EQ(recorded_file_is_there(r), c.there) << c.what;
  }
}

// karvo reads a command file whole: a byte changed past its first MiB is another file, even
// at the same size and times.
TEST(RunRecord, AFileIsKnownByAllItsBytes) {
  TempDir d;
  const std::string file = d / "a.xml";
  std::string text(3 << 20, ' ');
  text.replace(0, 9, "<sale A/>");
  WriteFile(file, text);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  FileIdentity ran;
  ASSERT_TRUE(file_identity(file, ran));
  ASSERT_TRUE(ran.digest);
  text.back() = 'C';
  WriteFile(file, text);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  FileIdentity now;
  ASSERT_TRUE(file_identity(file, now));
  EXPECT_EQ(now.size, ran.size);
  EXPECT_FALSE(now == ran);
}

// The window takes a file's identity as a run ends: a huge file dropped in the incoming
// folder by mistake must not stop it for seconds. Beyond the digest's limit its inode, size
// and time tell it apart.
TEST(RunRecord, AHugeFilesIdentityIsTakenAtOnce) {
  TempDir d;
  const std::string file = d / "huge.xml";
  WriteFile(file, "<KalvexPellin Command=\"receipt\" />");
  ASSERT_EQ(truncate(file.c_str(), 2LL << 30), 0);  // sparse: no disk used
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  FileIdentity id;
  ASSERT_TRUE(file_identity(file, id));
  clock_gettime(CLOCK_MONOTONIC, &t1);
  EXPECT_FALSE(id.digest);
  EXPECT_LT((t1.tv_sec - t0.tv_sec) * 1000.0 + (t1.tv_nsec - t0.tv_nsec) / 1e6, 1000.0);
  FileIdentity same;
  ASSERT_TRUE(file_identity(file, same));
  EXPECT_TRUE(same == id);
  const timespec t[2] = {{0, UTIME_OMIT}, {1000, 5}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), t, 0), 0);
  ASSERT_TRUE(file_identity(file, same));
  EXPECT_FALSE(same == id);
  // Just within the limit, the whole content is read.
  ASSERT_EQ(truncate(file.c_str(), kDigestLimit), 0);
  ASSERT_TRUE(file_identity(file, id));
  EXPECT_TRUE(id.digest);
}

// A process started as karvo -f file, with what it was given.
struct Started {
  pid_t pid = -1;
  int fd = -1;
  ~Started() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (fd >= 0) close(fd);
  }
};

// recorded_karvo_runs holds only when the recorded process is the karvo that was started with -f
// on the recorded folder and name.
TEST(RunRecord, RecordedKarvoRunsOnlyWhileThatKarvoRunsThatFile) {
  TempDir d;
  // karvo as a script: its interpreter stands first in its argument vector.
  const std::string karvo = d / "karvo";
  WriteFile(karvo, "#!/bin/sh\nsleep 30\nexit 0\n");
  chmod(karvo.c_str(), 0755);
  Started k;
  k.pid = spawn_with_pipe(karvo.c_str(), {"-d", "FP1", "-f", "/in/a.xml", "-o", "/in/a.out"}, &k.fd);
  ASSERT_GT(k.pid, 0);
  Started other;
  other.pid = spawn_with_pipe("/bin/sleep", {"30", "-f", "/in/a.xml"}, &other.fd);
  ASSERT_GT(other.pid, 0);
  // Gives both children time to exec, so their argument vectors are the ones they were started
  // with.
  usleep(200000);

  struct Case {
    RunRecord r;
    bool runs;
  } cases[] = {
      {{"/in/", "a.xml", "/err/", k.pid}, true},
      {{"/in/", "b.xml", "/err/", k.pid}, false},      // another file
      {{"/in/", "a.xml", "/err/", other.pid}, false},  // the pid taken by another program
      {{"/in/", "a.xml", "/err/", getpid()}, false},
      {{"/in/", "a.xml", "/err/", 0}, false},          // no process recorded
  };
  // The other program has the same -f argument but is not karvo; the test's own pid and pid 0
  // never count.
  for (const Case& c : cases) EXPECT_EQ(recorded_karvo_runs(c.r), c.runs) << c.r.pid << c.r.name;

  kill(k.pid, SIGKILL);
  // Killed but not yet reaped, the child is a zombie, and it must already count as not running.
  usleep(100000);  // a zombie until reaped
  EXPECT_FALSE(recorded_karvo_runs(cases[0].r));
  waitpid(k.pid, nullptr, 0);
  k.pid = -1;
  EXPECT_FALSE(recorded_karvo_runs(cases[0].r));
}

// A missing file is no record, nor is any of these: fewer than three fields, an empty name, a name
// with ../, bytes after the last NUL, more than kRunRecordSize bytes, or an identity part that is
// incomplete, not numeric, too large, has trailing characters or has extra numbers.
TEST(RunRecord, AnythingElseIsNoRecord) {
  TempDir d;
  std::string path = d / "pellin.run";
  RunRecord out;
  EXPECT_FALSE(read_run_record(path, out));
  const std::vector<std::string> bad = {
      "", std::string("/in/\0a.xml\0", 10), std::string("/in/\0\0/err/\0", 12),
      std::string("/in/\0../a.xml\0/err/\0", 21), std::string("/in/\0a.xml\0/err/\0x", 19),
      std::string(kRunRecordSize + 1, 'x'),
      // The file's identity whole, in numbers, or not at all.
      std::string("/in/\0a.xml\0/err/\0\0FP1\0" "1\0", 24),
      std::string("/in/\0a.xml\0/err/\0\0FP1\0" "1\0" "2\0" "x\0" "4\0" "5\0", 32),
      std::string("/in/\0a.xml\0/err/\0\0FP1\0" "1\0" "2\0" "3\0" "4\0" "1000000000\0", 41),
      std::string("/in/\0a.xml\0/err/\0\0FP1\0" "1\0" "2\0" "3\0" "4\0" "5\0" "1x\0", 35),
      std::string("/in/\0a.xml\0/err/\0\0FP1\0" "1\0" "2\0" "3\0" "4\0" "5\0" "6\0" "7\0", 36)};
  for (const std::string& text : bad) {
    WriteFile(path, text);
    EXPECT_FALSE(read_run_record(path, out)) << text.size();
  }
  // A record that would exceed kRunRecordSize is refused when written, not only when read.
  EXPECT_NE(write_run_record(path, RunRecord{std::string(kRunRecordSize, 'x'), "a.xml", "/e/"}), 0);
}
