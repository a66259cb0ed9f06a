/*
 * Tests configuration loading and resolving. Each fixture test writes a key file into a temporary
 * folder, loads it with conf_load_file into a fresh GKeyFile, and calls conf_resolve to fill a
 * Conf for one device name. Resolving takes each key from the device's own section when set there,
 * otherwise from [pellin]; it adds trailing slashes to folders, expands paths, and returns false
 * with a message for the user when the configuration can't be used. The later tests cover listing
 * device sections, reading and saving the remembered device name, and the byte limits that
 * expanded paths keep.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "conf.h"
#include "console_support.h"
#include "paths.h"

using console_test::Exists;
using console_test::ReadFile;
using console_test::TempDir;
using console_test::WriteFile;

namespace {

// Holds one key file and one temporary folder per test, so no loaded section or written file
// carries over from one test to the next.
class ConfTest : public testing::Test {
 protected:
  // A new key file before every test; TearDown frees it, so each test starts with no groups
  // loaded.
  void SetUp() override { kf_ = g_key_file_new(); }
  void TearDown() override { g_key_file_free(kf_); }

  // Loads text and resolves device; false with message when resolving fails.
  bool Resolve(const std::string& text, const std::string& device, Conf& c,
               std::string& message) {
    // The file is always named karvo.conf in the temporary folder, because the refusal messages
    // quote this full path and the tests compare against it.
    WriteFile(d_ / "karvo.conf", text);
    std::string err;
    // EXPECT rather than ASSERT, so a load error is reported and the resolve below still runs and
    // shows its own outcome.
    EXPECT_TRUE(conf_load_file(kf_, (d_ / "karvo.conf").c_str(), err)) << err;
    // The device name picks which section may override [pellin]; a name with no section leaves
    // every value to [pellin].
    c.device_name = device;
    // The temporary folder is passed as the program folder, which is where the default log file
    // goes when no section names one.
    return conf_resolve(kf_, c, d_.path(), message);
  }

  // Its destructor removes the folder and everything the test wrote there.
  TempDir d_;
  GKeyFile* kf_ = nullptr;
};

}  // namespace

// [FP1] sets only GUI_FolderOK, so that folder comes from FP1 and the other two come from
// [pellin].
TEST_F(ConfTest, DeviceSectionBeforeOwnSection) {
  Conf c;
  std::string message;
  ASSERT_TRUE(Resolve("[pellin]\nGUI_FolderIncoming=/srv/in\nGUI_FolderOK=/srv/ok\n"
                      "GUI_FolderError=/srv/err\nGUI_LogFile=/srv/k.log\n[FP1]\nGUI_FolderOK=/dev1/ok/\n",
                      "FP1", c, message))
      << message;
  // The folder was written without a slash and gains one; the log file below is a file and keeps
  // its text as written.
  EXPECT_EQ(c.incoming_folder, "/srv/in/");
  EXPECT_EQ(c.ok_folder, "/dev1/ok/");
  EXPECT_EQ(c.error_folder, "/srv/err/");
  EXPECT_EQ(c.log_file, "/srv/k.log");
  // No StopSync key in either section leaves the optional empty.
  EXPECT_FALSE(c.stop_sync);
}

// An empty value counts as missing, so an empty key in both sections is refused like a key that is
// absent.
TEST_F(ConfTest, EmptyFolderInBothSectionsNamesKeySectionsAndFile) {
  Conf c;
  std::string message;
  EXPECT_FALSE(Resolve("[pellin]\nGUI_FolderIncoming=/a\nGUI_FolderOK=/b\nGUI_FolderError=\n"
                       "[FP1]\nGUI_FolderError=\n",
                       "FP1", c, message));
  // d_.path() already ends in a slash, so appending karvo.conf gives the full file path that the
  // message quotes.
  EXPECT_EQ(message, "Error: \"GUI_FolderError\" section is empty or missing in both sections:\n"
                     "[pellin] and [FP1] of config file.\nPlease check and edit \"" +
                         d_.path() + "karvo.conf\"\nor call your system administrator");
}

// FP9 has no section, so every value comes from [pellin], and with no GUI_LogFile the log defaults
// to the program folder.
TEST_F(ConfTest, DefaultLogFileIsInTheProgramFolder) {
  Conf c;
  std::string message;
  ASSERT_TRUE(Resolve("[pellin]\nGUI_FolderIncoming=/a\nGUI_FolderOK=/b\nGUI_FolderError=/c\n",
                      "FP9", c, message));
  EXPECT_EQ(c.log_file, d_.path() + "karvo.log");
  // A device change to a device without log key keeps the log file in use.
  c.log_file = "/previous/k.log";
  ASSERT_TRUE(conf_resolve(kf_, c, d_.path(), message));
  // With no GUI_LogFile key, conf_resolve leaves an existing log_file in place rather than
  // resetting it to the default.
  EXPECT_EQ(c.log_file, "/previous/k.log");
}

// A tilde and $NAME are expanded, while $(...) and backquoted text stay literal, so no command in
// the file is ever run.
TEST_F(ConfTest, PathsExpandedWithoutRunningCommands) {
  Conf c;
  std::string message;
  // The variable is set for the whole process and stays set after this test.
  setenv("CONF_TEST_ROOT", "/env/root", 1);
  ASSERT_TRUE(Resolve("[pellin]\nGUI_FolderIncoming=~/in\nGUI_FolderOK=$(date)\n"
                      "GUI_FolderError=$CONF_TEST_ROOT/err\nGUI_LogFile=`id`/k.log\n"
                      "[FP1]\nStopSync=$CONF_TEST_ROOT/stop\n",
                      "FP1", c, message));
  // ~ expands to HOME and the folder gains its slash: with HOME=/h this gives /h/in/.
  EXPECT_EQ(c.incoming_folder, std::string(getenv("HOME")) + "/in/");
  EXPECT_EQ(c.ok_folder, "$(date)/");
  EXPECT_EQ(c.error_folder, "/env/root/err/");
  EXPECT_EQ(c.log_file, "`id`/k.log");
  // StopSync from [FP1] lands in stop_sync already expanded.
  EXPECT_EQ(c.stop_sync.value_or(""), "/env/root/stop");
}

// The folders, the log file and the stop file are karvo's files: the console expands them
// as karvo does, or its Cancel writes a stop file that karvo never looks at.
TEST_F(ConfTest, PathsExpandAsKarvoExpandsThem) {
  // Gives the *.xml case something it could match, so the test shows that globbing is not applied.
  WriteFile(d_ / "a.xml", "");
  setenv("CONF_TEST_DIR", d_.path().c_str(), 1);
  // A value with a blank inside, to show that expansion does not split it into words.
  setenv("CONF_TEST_BLANK", "a b", 1);
  unsetenv("CONF_TEST_UNSET");
  const std::string home = getenv("HOME");
  // Looked up here so the ~root case compares against the real home folder of that account.
  const passwd* root = getpwnam("root");
  ASSERT_NE(root, nullptr);
  struct Case {
    std::string written, expanded;
  } cases[] = {
      {d_ / "in$CONF_TEST_UNSET/stop", d_ / "in$CONF_TEST_UNSET/stop"},  // unset: as written
      {"${CONF_TEST_UNSET:-/d}/stop", "${CONF_TEST_UNSET:-/d}/stop"},
      {d_ / "*.xml", d_ / "*.xml"},  // never matched against a.xml
      {"/tmp/shop$$", "/tmp/shop$$"},
      {"/tmp/shop$1", "/tmp/shop$1"},
      {"~/stop", home + "/stop"},
      {"~root/stop", std::string(root->pw_dir) + "/stop"},
      {"$CONF_TEST_BLANK/stop", "a b/stop"},  // a blank in a value is no second word
      {d_ / "two words", d_ / "two words"},
      {"\"${CONF_TEST_DIR}a b\"/stop", d_ / "a b/stop"},
      {"'$CONF_TEST_DIR'/stop", "$CONF_TEST_DIR/stop"},
  };
  // Each written form is used for the incoming folder, the ok folder (with "ok" added), the log
  // file and StopSync; every resolved value must equal what ExpandPath gives for the same text, so
  // the console and ExpandPath always agree.
  for (const Case& k : cases) {
    Conf c;
    std::string message;
    ASSERT_TRUE(Resolve("[pellin]\nGUI_FolderIncoming=" + k.written + "\nGUI_FolderOK=" +
                            k.written + "ok\nGUI_FolderError=/e\nGUI_LogFile=" + k.written +
                            "\n[FP1]\nStopSync=" + k.written + "\n",
                        "FP1", c, message))
        << message;
    EXPECT_EQ(ExpandPath(k.written), k.expanded) << k.written;
    EXPECT_EQ(c.stop_file, ExpandPath(k.written)) << k.written;
    EXPECT_EQ(c.log_file, ExpandPath(k.written)) << k.written;
    // Folders are compared with ExpandPath of the text with the slash already added, which is the
    // form the resolved folder takes.
    EXPECT_EQ(c.incoming_folder, ExpandPath(k.written + "/")) << k.written;
    EXPECT_EQ(c.ok_folder, ExpandPath(k.written + "ok/")) << k.written;
  }
  // Removes the variables this test set so they do not reach the tests that follow.
  unsetenv("CONF_TEST_DIR");
  unsetenv("CONF_TEST_BLANK");
}

// Values come back byte for byte: GLib's g_key_file_get_string would turn \s into a blank and \n
// into a line feed, and here both stay as written.
TEST_F(ConfTest, ValuesAreReadAsWritten) {
  Conf c;
  std::string message;
  ASSERT_TRUE(Resolve("[pellin]\nGUI_FolderIncoming=/a\nGUI_FolderOK=/b\nGUI_FolderError=/c\n"
                      "[FP1]\nPort=/dev/tty\\s0\nBaudRate=96\\n00\n",
                      "FP1", c, message));
  EXPECT_EQ(c.port.value_or(""), "/dev/tty\\s0") << "no key-file unescaping";
  EXPECT_EQ(c.baud_rate.value_or(""), "96\\n00");
}

// Traces each device: A has an empty BaudRate that is still present, a Port, and GUI_SetSerial 1.
// B has BaudRate 9600; its empty Port counts as absent, and "1x" gives 0, not 1. C has no BaudRate
// key and an empty GUI_SetSerial, which gives 0. "none" has no section, so everything is absent or
// 0.
TEST_F(ConfTest, SerialKeys) {
  struct Case {
    std::string device;
    bool baud;
    std::string baudValue;
    bool port;
    int serial;
  } cases[] = {
      {"A", true, "", true, 1},
      {"B", true, "9600", false, 0},
      {"C", false, "", true, 0},
      {"none", false, "", false, 0},
  };
  for (const Case& k : cases) {
    Conf c;
    std::string message;
    ASSERT_TRUE(Resolve("[pellin]\nGUI_FolderIncoming=/a\nGUI_FolderOK=/b\nGUI_FolderError=/c\n"
                        "[A]\nBaudRate=\nPort=/dev/ttyS0\nGUI_SetSerial=1\n"
                        "[B]\nBaudRate=9600\nPort=\nGUI_SetSerial=1x\n"
                        "[C]\nPort=/dev/ttyS1\nGUI_SetSerial=\n",
                        k.device, c, message));
    // bool(optional) tells "key absent" from "key present but empty", which is how case A's empty
    // BaudRate differs from case C's missing one.
    EXPECT_EQ(bool(c.baud_rate), k.baud) << k.device;
    EXPECT_EQ(c.baud_rate.value_or(""), k.baudValue) << k.device;
    EXPECT_EQ(bool(c.port), k.port) << k.device;
    EXPECT_EQ(c.gui_set_serial, k.serial) << k.device;
  }
}

// The incoming folder exists on disk, so the check can see through a trailing slash and a ./ step:
// d/in, d/in/ and d/./in are all refused as the same folder.
TEST_F(ConfTest, SuccessOrErrorFolderEqualToIncomingIsRefused) {
  mkdir((d_ / "in").c_str(), 0755);
  struct Case {
    std::string ok, err, key;
  } cases[] = {
      {d_ / "in", d_ / "e", "GUI_FolderOK"},
      {d_ / "o", d_ / "in/", "GUI_FolderError"},
      {d_ / "o", d_ / "./in", "GUI_FolderError"},
  };
  for (const Case& k : cases) {
    Conf c;
    std::string message;
    EXPECT_FALSE(Resolve("[pellin]\nGUI_FolderIncoming=" + d_ / "in" + "\nGUI_FolderOK=" + k.ok +
                             "\nGUI_FolderError=" + k.err + "\n",
                         "FP1", c, message))
        << k.err;
    // Compares only the message head: Error: and a quote are 8 bytes, the closing quote 1 more, so
    // for GUI_FolderOK (12 bytes) the first 21 bytes are compared.
    EXPECT_EQ(message.compare(0, 9 + k.key.size(), "Error: \"" + k.key + "\""), 0) << message;
    // A refused configuration leaves the Conf it was given untouched, so the ok folder stays
    // empty.
    EXPECT_TRUE(c.ok_folder.empty()) << "nothing is taken from a refused configuration";
  }
}

// Every section except [pellin] is offered to the selector, including FP1, which has no keys; the
// comment line and GUI_DeviceName play no part.
TEST_F(ConfTest, SectionsForTheSelector) {
  WriteFile(d_ / "karvo.conf", "# c\n[pellin]\nGUI_DeviceName=FP2\n[FP1]\n[FP2]\nPort=x\n");
  std::string err;
  ASSERT_TRUE(conf_load_file(kf_, (d_ / "karvo.conf").c_str(), err));
  EXPECT_EQ(conf_device_sections(kf_), (std::vector<std::string>{"FP1", "FP2"}));
}

// A line without = and a key before any [section] both make the load fail with a non-empty error
// text.
TEST_F(ConfTest, LinesTheKeyFileReaderRejects) {
  for (const char* text : {"[pellin]\nnot a key line\n", "Key=before any section\n[pellin]\n"}) {
    WriteFile(d_ / "karvo.conf", text);
    std::string err;
    EXPECT_FALSE(conf_load_file(kf_, (d_ / "karvo.conf").c_str(), err)) << text;
    EXPECT_FALSE(err.empty());
  }
}

// The remembered device is GUI_DeviceName in [pellin]. When that key is missing the result is
// empty, and a missing file is created empty and also gives nothing.
TEST_F(ConfTest, RememberedDevice) {
  std::string file = d_ / "karvo.conf";
  WriteFile(file, "[pellin]\nGUI_DeviceName=FP2\n");
  EXPECT_EQ(get_default_device_name_from_config(file.c_str()).value_or("-"), "FP2");
  WriteFile(file, "[pellin]\n");
  EXPECT_FALSE(get_default_device_name_from_config(file.c_str()));
  std::string missing = d_ / "new.conf";
  EXPECT_FALSE(get_default_device_name_from_config(missing.c_str()));
  EXPECT_TRUE(Exists(missing)) << "a missing file is created empty";
  EXPECT_EQ(ReadFile(missing), "");
}

// The file is saved through a symlink to a 0640 file; afterwards the link is still a link, the
// real file keeps its mode, and only the device line differs.
TEST_F(ConfTest, SavingTheDeviceChangesOnlyItsLineKeepsModeAndSymlink) {
  const std::string text =
      "# console\n[pellin]\nGUI_DeviceName=FP1\nGUI_FolderIncoming=/in\n\n# printer one\n"
      "[FP1]\nPort=/dev/ttyS0\nStopSync=/tmp/s\n";
  mkdir((d_ / "real").c_str(), 0755);
  std::string real = d_ / "real/karvo.conf";
  WriteFile(real, text);
  chmod(real.c_str(), 0640);
  std::string link = d_ / "karvo.conf";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  std::string warning;
  ASSERT_TRUE(save_default_device_name_to_config(link.c_str(), "FP2", warning)) << warning;
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Splits on line feeds and drops empty lines: "a\n\nb\n" gives {"a", "b"}, so this comparison
  // ignores blank lines.
  auto nonBlank = [](const std::string& s) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < s.size()) {
      size_t nl = s.find('\n', pos);
      if (nl == std::string::npos) nl = s.size();
      if (nl > pos) lines.push_back(s.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return lines;
  };
  std::string want = text;
  // 18 is the length of GUI_DeviceName=FP1: the 14-byte key, the = sign and 3 bytes of value.
  want.replace(want.find("GUI_DeviceName=FP1"), 18, "GUI_DeviceName=FP2");
  EXPECT_EQ(nonBlank(ReadFile(real)), nonBlank(want));
  // No leftover .tmp file beside the real file after a successful save.
  EXPECT_FALSE(Exists(real + ".tmp"));
}

// Exact byte comparisons: comments and blank lines stay where they stood, every key line is
// rewritten as key=value without blanks around the = (even Port, which is not changed), and a
// missing [pellin] is added at the end after one blank line.
TEST_F(ConfTest, SavingKeepsBlankLinesAndCommentsWhereTheyStood) {
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"comments right above sections",
       "# console\n[pellin]\nGUI_DeviceName=FP1\n# printer one\n[FP1]\nPort=x\n",
       "# console\n[pellin]\nGUI_DeviceName=FP2\n# printer one\n[FP1]\nPort=x\n"},
      {"sections without blank lines", "[FP1]\nPort=x\n[pellin]\nGUI_DeviceName=FP1\n[FP2]\n",
       "[FP1]\nPort=x\n[pellin]\nGUI_DeviceName=FP2\n[FP2]\n"},
      {"blank lines kept as they were",
       "\n[pellin]\n\nGUI_DeviceName=FP1\n\n\n# two\n\n[FP1]\nPort=x\n\n",
       "\n[pellin]\n\nGUI_DeviceName=FP2\n\n\n# two\n\n[FP1]\nPort=x\n\n"},
      {"key lines come out without blanks", "[pellin]\nGUI_DeviceName = FP1\n[FP1]\nPort =  x\n",
       "[pellin]\nGUI_DeviceName=FP2\n[FP1]\nPort=x\n"},
      {"missing section added at the end", "# only devices\n[FP1]\nPort=x\n",
       "# only devices\n[FP1]\nPort=x\n\n[pellin]\nGUI_DeviceName=FP2\n"},
  };
  std::string file = d_ / "karvo.conf";
  for (const Case& c : cases) {
    WriteFile(file, c.before);
    std::string warning;
    ASSERT_TRUE(save_default_device_name_to_config(file.c_str(), "FP2", warning)) << c.name;
    EXPECT_EQ(ReadFile(file), c.after) << c.name;
  }
}

// A file with no [pellin] gets the section and key. A file that does not load makes the save fail
// and is left byte for byte as it was.
TEST_F(ConfTest, SavingAddsTheKeyOrSectionAndWritesNothingOnALoadError) {
  std::string file = d_ / "karvo.conf";
  WriteFile(file, "[FP1]\nPort=x\n");
  std::string warning;
  ASSERT_TRUE(save_default_device_name_to_config(file.c_str(), "FP1", warning));
  EXPECT_NE(ReadFile(file).find("[pellin]\nGUI_DeviceName=FP1\n"), std::string::npos)
      << ReadFile(file);
  WriteFile(file, "[pellin]\nbroken line\n");
  EXPECT_FALSE(save_default_device_name_to_config(file.c_str(), "FP2", warning));
  EXPECT_EQ(ReadFile(file), "[pellin]\nbroken line\n");
}

// "/" plus 509 bytes is 510 bytes; the next character takes 2 bytes in UTF-8 and would end at byte
// 512, past the 511-byte limit, so the cut falls before it and stop_file is exactly those 510
// bytes.
TEST_F(ConfTest, StopSyncKeepsKarvosLength) {
  Conf c;
  std::string message;
  // Cut at 511 bytes, where karvo cuts it: before the character that would be split.
  const std::string longer = "/" + std::string(509, 's') + "\u0416tail";
  ASSERT_TRUE(Resolve("[pellin]\nGUI_FolderIncoming=/a\nGUI_FolderOK=/b\nGUI_FolderError=/c\n"
                      "[FP1]\nStopSync=" + longer + "\n",
                      "FP1", c, message));
  EXPECT_EQ(c.stop_file, "/" + std::string(509, 's'));
  // ExpandPath applies the same cut, so both routes give the same stop file.
  EXPECT_EQ(c.stop_file, ExpandPath(longer));
  // Without the key, the device's default stop file, cut as karvo cuts its name.
  Conf d;
  d.device_name = std::string(70, 'D');
  // No StopSync key for this device, so the stop file is built from the device name.
  ASSERT_TRUE(Resolve("[pellin]\nGUI_FolderIncoming=/a\nGUI_FolderOK=/b\nGUI_FolderError=/c\n",
                      d.device_name, d, message));
  EXPECT_FALSE(d.stop_sync);
  // The 70-byte device name is cut to 63 bytes inside the default /tmp/.stop_ name.
  EXPECT_EQ(d.stop_file, "/tmp/.stop_" + std::string(63, 'D'));
}

// add_trailing_slash returns a value only when a slash must be added; a path that already ends in
// one, or an empty path, gives nothing.
TEST(Expand, TrailingSlashAndLimit) {
  EXPECT_EQ(add_trailing_slash("/a").value_or("-"), "/a/");
  EXPECT_FALSE(add_trailing_slash("/a/"));
  EXPECT_FALSE(add_trailing_slash(""));
  EXPECT_EQ(expand("two words"), "two words");
  // A 5001-byte input expands to exactly kExpandedPathSize - 1 bytes, so overlong paths are cut,
  // not refused.
  EXPECT_EQ(expand("/" + std::string(5000, 'x')).size(), kExpandedPathSize - 1);
}
