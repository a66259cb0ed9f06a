/*
 * Checks the console's file-name helpers against fixed expectations: which names count as command
 * files, how a result name is derived, how the next command file is picked from a folder, how
 * prepared files are listed and capped, how formatted messages are cut, and the shape of the time
 * strings. The folder tests each build a fresh TempDir and fill it with WriteFile, mkdir or
 * symlink before calling the helper.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console_support.h"
#include "custom_lib.h"

using console_test::TempDir;
using console_test::WriteFile;

// Mode 0 accepts any case of the "xml" ending, even with no dot ("abcxml"), but rejects names that
// start with a dot, are only "xml", or have more after the ending; mode 1 accepts "sale1.xml" but
// rejects "A.XML".
TEST(CommandFileName, Table) {
  struct Case {
    const char* name;
    int mode;
    int result;
  } cases[] = {
      {"A.XmL", 0, 0},  {"abcxml", 0, 0},  {"x.xml", 0, 0},    {"sale1.xml", 1, 0},
      {"A.XML", 1, -1}, {".a.xml", 0, -1}, {".hidden.xml", 0, -1}, {"xml", 0, -1},
      {"a.xm", 0, -1},  {"axml", 0, -1},   {"", 0, -1},        {"sale.xml.bak", 0, -1},
      {"sale.xml.tmp", 0, -1}, {"sale1.out", 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(check_filename_for_xml_extension(c.name, c.mode), c.result) << c.name;
}

// The last three characters become "out" whatever their case, so "abcxml" gives "abcout" and any
// dot before them stays.
TEST(CommandFileName, ResultFileName) {
  EXPECT_EQ(out_filename_for("sale1.xml"), "sale1.out");
  EXPECT_EQ(out_filename_for("abcxml"), "abcout");
  EXPECT_EQ(out_filename_for("A.XML"), "A.out");
}

// Byte-wise, "0.xml" and "A.xml" sort before "a.XML", but one is a symlink and the other a
// directory, so neither is picked; removing "a.XML" moves the choice to "abcxml", which sorts
// before "b.xml".
TEST(PickCommandFile, SmallestRegularXmlName) {
  TempDir d;
  for (const char* n : {"b.xml", "a.XML", "c.txt", ".x.xml", "a.xm", "B.xml.part", "abcxml"})
    WriteFile(d / n, "x");
  mkdir((d / "A.xml").c_str(), 0755);
  ASSERT_EQ(symlink((d / "b.xml").c_str(), (d / "0.xml").c_str()), 0);
  std::string chosen;
  ASSERT_EQ(pick_command_file(d.path(), chosen), 0);
  EXPECT_EQ(chosen, "a.XML");
  unlink((d / "a.XML").c_str());
  ASSERT_EQ(pick_command_file(d.path(), chosen), 0);
  EXPECT_EQ(chosen, "abcxml");
}

// An empty folder still succeeds and clears the old value; only a folder that can't be opened
// gives -1 with errno set.
TEST(PickCommandFile, EmptyAndMissingFolder) {
  TempDir d;
  std::string chosen = "stale";
  EXPECT_EQ(pick_command_file(d.path(), chosen), 0);
  EXPECT_EQ(chosen, "");
  EXPECT_EQ(pick_command_file(d / "missing/", chosen), -1);
  EXPECT_EQ(errno, ENOENT);
}

// With DT_UNKNOWN the entry is looked up with lstat, so a symlink to a regular file and a vanished
// name are both rejected; DT_REG is taken at its word, since "anything" does not exist.
TEST(PickCommandFile, UnknownEntryTypeIsCheckedWithLstat) {
  TempDir d;
  WriteFile(d / "f.xml", "x");
  mkdir((d / "dir.xml").c_str(), 0755);
  ASSERT_EQ(symlink((d / "f.xml").c_str(), (d / "l.xml").c_str()), 0);
  EXPECT_TRUE(is_regular_entry(d.path(), "f.xml", DT_UNKNOWN));
  EXPECT_FALSE(is_regular_entry(d.path(), "dir.xml", DT_UNKNOWN));
  EXPECT_FALSE(is_regular_entry(d.path(), "l.xml", DT_UNKNOWN));
  EXPECT_FALSE(is_regular_entry(d.path(), "gone.xml", DT_UNKNOWN));
  EXPECT_FALSE(is_regular_entry(d.path(), "f.xml", DT_LNK));
  EXPECT_TRUE(is_regular_entry(d.path(), "anything", DT_REG));
}

// Byte-wise order puts digits before capitals before lower case: '1' < 'S' < 'a'.
TEST(PreparedFiles, SortedByteWiseWithoutHiddenOrShortNames) {
  TempDir d;
  for (const char* n : {"sale.xml", "Sale.XML", "dailyZ.xml", "abcxml", ".hidden.xml", "a.xm",
                        "xml", "x.xml", "100%_off.xml"})
    WriteFile(d / n, "x");
  mkdir((d / "d.xml").c_str(), 0755);
  std::vector<std::string> names;
  ASSERT_EQ(list_prepared_files(d.path(), names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"100%_off.xml", "Sale.XML", "abcxml", "dailyZ.xml",
                                              "sale.xml", "x.xml"}));
}

// 4100 matching files are created, yet the list stops at kMaxPreparedFiles.
TEST(PreparedFiles, AtMost4096) {
  TempDir d;
  for (int i = 0; i < 4100; ++i) WriteFile(d / ("p" + std::to_string(i) + ".xml"), "");
  std::vector<std::string> names;
  ASSERT_EQ(list_prepared_files(d.path(), names), 0);
  EXPECT_EQ(names.size(), kMaxPreparedFiles);
}

TEST(PreparedFiles, MissingFolder) {
  std::vector<std::string> names{"stale"};
  // On failure the output list is emptied as well as -1 returned.
  EXPECT_EQ(list_prepared_files("/nonexistent/user_commands/", names), -1);
  EXPECT_TRUE(names.empty());
}

TEST(FormatText, CutAtBufferSize) {
  std::string big(10000, 'x');
  // A 10000-byte argument far exceeds kMessageSize, so the text is cut to kMessageSize - 1
  // characters with its start kept.
  std::string text = format_text(kMessageSize, "File \"%s\" does not exist", big.c_str());
  EXPECT_EQ(text.size(), kMessageSize - 1);
  EXPECT_EQ(text.compare(0, 6, "File \""), 0);
}

// Only lengths and separator positions are checked, since the clock value itself changes between
// runs.
TEST(TimeStrings, Formats) {
  std::string file = get_current_time_string();
  ASSERT_EQ(file.size(), 15u);
  EXPECT_EQ(file[8], '-');
  std::string row = get_time_string();
  ASSERT_EQ(row.size(), 19u);
  EXPECT_EQ(row[4], '-');
  EXPECT_EQ(row[10], ' ');
  EXPECT_EQ(row[13], ':');
}
