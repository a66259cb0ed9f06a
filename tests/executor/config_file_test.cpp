/*
 * Tests the configuration reader and writer. ConfigLoad reads a file into memory, ConfigGet and
 * ConfigGetInt look keys up in a named section, and ConfigStore rewrites the value of an existing
 * key in the file. The fixture writes the text into a scratch folder before loading, and frees the
 * configuration after each test. Store tests check the file byte for byte, its mode and symlink,
 * and that only the file itself remains in the folder, including when writing fails under a file
 * size limit.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config.h"
#include "process.h"
#include "run_state.h"
#include "scratch_dir.h"

using test_support::ReadFile;
using test_support::ScratchDir;
using test_support::WriteFile;

namespace {

class ConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    g_errorText.clear();
    // Cleared because DeviceSection depends on it.
    g_deviceName.clear();
  }
  void TearDown() override {
    ConfigFree();
    g_errorText.clear();
  }
  // Loads text as the configuration; returns ConfigLoad's status.
  int Load(const std::string& text) {
    WriteFile(path_, text);
    return ConfigLoad(path_);
  }
  ScratchDir dir_;
  // Declared after dir_, so the folder already exists when the path is built, since members are
  // initialised in declaration order.
  std::string path_ = dir_ / "karvo.conf";
};

// size is the buffer size passed to ConfigGet, so a value is cut to size - 1 characters. result is
// the value length, or 0 with an emptied value when the key is absent or empty.
struct GetCase {
  const char* name;
  std::string text;
  std::string section, key;
  size_t size;
  int result;
  std::string value;
};

}  // namespace

TEST_F(ConfigTest, LookupCaseTable) {
  const std::string longLine = "Note=" + std::string(1030, 'x') + "Port=/dev/evil\n";
  const GetCase cases[] = {
      {"value after =", "[KalvexFP]\nPort=/dev/ttyS0\n", "KalvexFP", "Port", 64, 10, "/dev/ttyS0"},
      {"last line without line feed", "[KalvexFP]\nPort=/dev/ttyS0", "KalvexFP", "Port", 64, 10,
       "/dev/ttyS0"},
      {"blank before = defines nothing", "[KalvexFP]\nPort =/dev/ttyS0\n", "KalvexFP", "Port", 64,
       0, ""},
      {"trailing blank stays", "[KalvexFP]\nPort=/dev/ttyS0 \n", "KalvexFP", "Port", 64, 11,
       "/dev/ttyS0 "},
      {"carriage returns hide sections", "[KalvexFP]\r\nPort=/dev/ttyS0\r\n", "KalvexFP", "Port",
       64, 0, ""},
      {"section names are case-sensitive", "[kalvexfp]\nPort=/dev/ttyS0\n", "KalvexFP", "Port",
       64, 0, ""},
      {"key before the first section", "Port=/dev/ttyS0\n[KalvexFP]\n", "KalvexFP", "Port", 64,
       0, ""},
      {"first key line wins", "[KalvexFP]\nPort=a\nPort=b\n", "KalvexFP", "Port", 64, 1, "a"},
      {"repeated section is one section", "[KalvexFP]\nA=1\n[FP2]\nPort=x\n[KalvexFP]\nPort=y\n",
       "KalvexFP", "Port", 64, 1, "y"},
      {"other section not searched", "[FP2]\nPort=x\n[KalvexFP]\nA=1\n", "KalvexFP", "Port", 64,
       0, ""},
      {"comment lines are no keys", "[KalvexFP]\n#Port=x\n;Port=y\n", "KalvexFP", "#Port", 64, 0,
       ""},
      {"key is a prefix of a longer key", "[KalvexFP]\nPortable=1\nPort=z\n", "KalvexFP", "Port",
       64, 1, "z"},
      {"empty value", "[KalvexFP]\nPort=\n", "KalvexFP", "Port", 64, 0, ""},
      {"value cut to the buffer", "[KalvexFP]\nSyncItemID=" + std::string(40, '7') + "\n",
       "KalvexFP", "SyncItemID", 16, 15, std::string(15, '7')},
      {"tail of a long line is no key", "[KalvexFP]\n" + longLine, "KalvexFP", "Port", 64, 0, ""},
      {"blanks inside the section name", "[ KalvexFP ]\nPort=x\n", " KalvexFP ", "Port", 64, 1,
       "x"},
  };
  // A key counts only when "=" follows it directly, inside a section header matched exactly,
  // carriage return and blanks included. The first key line wins, and repeated headers join into
  // one section. Text past the first 1024-odd bytes of a long line is not read as a key.
  for (const GetCase& c : cases) {
    ASSERT_EQ(Load(c.text), 0) << c.name;
    std::string value = "untouched";
    int line = -7;
    EXPECT_EQ(ConfigGet(c.section, c.key, value, c.size, &line), c.result) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
}

// With no lines, ConfigGet returns -1 and leaves its output untouched, and ConfigGetInt returns
// its default.
TEST_F(ConfigTest, EmptyFileLoadsWithNoLinesAndDefaultsApply) {
  ASSERT_EQ(Load(""), 0);
  std::string value = "untouched";
  EXPECT_EQ(ConfigGet("KalvexFP", "Port", value, 64), -1);
  EXPECT_EQ(value, "untouched");
  EXPECT_EQ(ConfigGetInt("KalvexFP", "BaudRate", 115200), 115200);
}

// C notation: 0x1C200 is 115200 and 01251 is 681. "7abc" gives its leading 7, and "yes" gives 0
// rather than the default. Only an empty or missing value gives the default, and 99999999999 is
// clamped to 2147483647.
TEST_F(ConfigTest, IntegersInCNotation) {
  ASSERT_EQ(Load("[KalvexFP]\nBaudRate=0x1C200\nCodePage=01251\nOperatorId=7abc\n"
                 "DeferredPrint=yes\nPrintVAT=\nISC_Value=-3\nBig=99999999999\n"),
            0);
  EXPECT_EQ(ConfigGetInt("KalvexFP", "BaudRate", 1), 115200);
  EXPECT_EQ(ConfigGetInt("KalvexFP", "CodePage", 1), 681);
  EXPECT_EQ(ConfigGetInt("KalvexFP", "OperatorId", 1), 7);
  EXPECT_EQ(ConfigGetInt("KalvexFP", "DeferredPrint", 9), 0);
  EXPECT_EQ(ConfigGetInt("KalvexFP", "PrintVAT", 9), 9);
  EXPECT_EQ(ConfigGetInt("KalvexFP", "ISC_Value", 5), -3);
  EXPECT_EQ(ConfigGetInt("KalvexFP", "Missing", 32), 32);
  EXPECT_EQ(ConfigGetInt("KalvexFP", "Big", 0), 2147483647);
}

TEST_F(ConfigTest, DeviceSectionFollowsTheDeviceName) {
  EXPECT_EQ(DeviceSection(), "KalvexFP");
  g_deviceName = "FP2";
  EXPECT_EQ(DeviceSection(), "FP2");
  g_deviceName.clear();
}

// The error is the path as passed, then the system's message for the failed open.
TEST_F(ConfigTest, MissingFileGivesTheSystemsText) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(ConfigLoad(dir_ / "none.conf"), EXIT_CONFIG_OR_PORT);
  std::string expected = dir_ / "none.conf: No such file or directory";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected + "\n");
  EXPECT_EQ(g_errorText, expected);
}

// Environment variables are expanded only for opening the file; messages show the path as written.
// unsetenv keeps the variable from reaching other tests.
TEST_F(ConfigTest, PathIsExpandedForOpeningButNamedAsPassed) {
  WriteFile(path_, "[KalvexFP]\nPort=x\n");
  setenv("KARVO_CONF_DIR", dir_.Dir().c_str(), 1);
  EXPECT_EQ(ConfigLoad("$KARVO_CONF_DIR/karvo.conf"), 0);
  std::string v;
  EXPECT_EQ(ConfigGet("KalvexFP", "Port", v, 64), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ConfigLoad("$KARVO_CONF_DIR/none.conf"), EXIT_CONFIG_OR_PORT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "$KARVO_CONF_DIR/none.conf: No such file or directory\n");
  unsetenv("KARVO_CONF_DIR");
}

struct StoreCase {
  const char* name;
  std::string before, value, after;
};

// The value is replaced in place, later lines shift by the length difference, and a missing final
// line feed stays missing. A carriage return counts as part of the old value and is dropped. The
// same key in another section is left alone, and ConfigGet returns the new value afterwards.
TEST_F(ConfigTest, StoreCaseTable) {
  const std::string head = "# karvo\n[pellin]\nSyncItemID=1\n[KalvexFP]\nPort=/dev/ttyS0\n";
  const StoreCase cases[] = {
      {"same length in the middle", head + "SyncItemID=5\nCountry=BG\n", "7",
       head + "SyncItemID=7\nCountry=BG\n"},
      {"longer value moves later lines", head + "SyncItemID=5\nCountry=BG\n[FP2]\nA=1\n", "12",
       head + "SyncItemID=12\nCountry=BG\n[FP2]\nA=1\n"},
      {"shorter value shrinks the file", head + "SyncItemID=65536\nCountry=BG\n", "3",
       head + "SyncItemID=3\nCountry=BG\n"},
      {"last line without line feed", head + "SyncItemID=5", "12", head + "SyncItemID=12"},
      {"empty value gets one", head + "SyncItemID=\nCountry=BG\n", "42",
       head + "SyncItemID=42\nCountry=BG\n"},
      {"carriage return is part of the old value", head + "SyncItemID=5\r\nCountry=BG\n", "12",
       head + "SyncItemID=12\nCountry=BG\n"},
      {"long old value", head + "SyncItemID=" + std::string(300, '9') + "\nCountry=BG\n", "1",
       head + "SyncItemID=1\nCountry=BG\n"},
  };
  for (const StoreCase& c : cases) {
    ASSERT_EQ(Load(c.before), 0) << c.name;
    EXPECT_EQ(ConfigStore("KalvexFP", "SyncItemID", c.value), 0) << c.name;
    EXPECT_EQ(ReadFile(path_), c.after) << c.name;
    std::string v;
    ConfigGet("KalvexFP", "SyncItemID", v, 16);
    EXPECT_EQ(v, c.value) << c.name;
  }
}

// A key found only in another section fails with EXIT_CONFIG_OR_PORT and leaves the file byte for
// byte the same.
TEST_F(ConfigTest, StoreOfAnAbsentKeyChangesNothing) {
  const std::string text = "[KalvexFP]\nPort=x\n[FP2]\nSyncItemID=4\n";
  ASSERT_EQ(Load(text), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ConfigStore("KalvexFP", "SyncItemID", "9"), EXIT_CONFIG_OR_PORT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot store [KalvexFP] \"SyncItemID\" config key.\n");
  EXPECT_EQ(ReadFile(path_), text);
}

TEST_F(ConfigTest, StoreRepeatedAndAfterAnOutsideChange) {
  ASSERT_EQ(Load("[KalvexFP]\nSyncItemID=5\nCountry=BG\n"), 0);
  ASSERT_EQ(ConfigStore("KalvexFP", "SyncItemID", "123"), 0);
  ASSERT_EQ(ConfigStore("KalvexFP", "SyncItemID", "4"), 0);
  EXPECT_EQ(ReadFile(path_), "[KalvexFP]\nSyncItemID=4\nCountry=BG\n");
  // Someone else rewrites the file: the store works on what is there now.
  WriteFile(path_, "# new\n[KalvexFP]\nCountry=RO\nSyncItemID=77\n");
  EXPECT_EQ(ConfigStore("KalvexFP", "SyncItemID", "8"), 0);
  EXPECT_EQ(ReadFile(path_), "# new\n[KalvexFP]\nCountry=RO\nSyncItemID=8\n");
}

// The store writes the symlink's target, leaves the link in place and keeps mode 0640.
TEST_F(ConfigTest, StoreKeepsModeAndWritesThroughASymlink) {
  ScratchDir real;
  const std::string target = real / "karvo.conf";
  WriteFile(target, "[KalvexFP]\nSyncItemID=5\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  ASSERT_EQ(ConfigLoad(path_), 0);
  ASSERT_EQ(ConfigStore("KalvexFP", "SyncItemID", "1234"), 0);
  struct stat st;
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(target), "[KalvexFP]\nSyncItemID=1234\n");
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing but the file itself is left in either folder.
  EXPECT_EQ(system(("test $(ls -A '" + real.Dir() + "' | wc -l) -eq 1").c_str()), 0);
  EXPECT_EQ(system(("test $(ls -A '" + dir_.Dir() + "' | wc -l) -eq 1").c_str()), 0);
}

TEST_F(ConfigTest, FailedStoreLeavesTheFileWhole) {
  const std::string text = "[KalvexFP]\nSyncItemID=5\nCountry=BG\n";
  // A name that leaves no room for the temporary file's suffix.
  const std::string longName = dir_ / std::string(250, 'k');
  struct Case {
    std::string path, value;
    int status;
    std::string error;
  } cases[] = {
      {path_, "12", EXIT_CONFIG_OR_PORT, path_ + ": File too large"},
      {path_, "7", EXIT_CONFIG_OR_PORT, "Cannot store [KalvexFP] \"SyncItemID\" config key."},
      {longName, "7", EXIT_CONFIG_OR_PORT, longName + ": File name too long"},
  };
  for (const Case& c : cases) {
    WriteFile(c.path, text);
    ASSERT_EQ(ConfigLoad(c.path), 0);
    // The new file cannot be written past its first 20 bytes.
    int status = test_support::WithFileSizeLimit(20, [&] {
      g_errorText.clear();
      int rc = ConfigStore("KalvexFP", "SyncItemID", c.value);
      return rc == c.status && g_errorText == c.error ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << c.value;
    EXPECT_EQ(ReadFile(c.path), text) << c.value;
    EXPECT_EQ(system(("test $(ls -A '" + dir_.Dir() + "' | wc -l) -eq 1").c_str()), 0);
    // Removed so the next case starts from an empty folder, keeping the count of one valid.
    unlink(c.path.c_str());
  }
}
