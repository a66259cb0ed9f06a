// Export and database file names against the emulated printer: a resume
// point on a command that counts no steps, what a name expands to, names
// taken as written, and messages that stay one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "karvo_fixture.h"
#include "result_check.h"

namespace {

using karvo_test::CommandXml;
using karvo_test::RunResult;

// Checks how karvo treats file names taken from command files and from karvo.conf, running it
// against the emulated printer through KarvoE2E. FileNamesTest writes a karvo.conf whose item and
// client database paths point into the run's folder, so each test can tell from which files exist
// whether anything was written. Runs reset the emulator's record first, so an empty request list
// means karvo stopped before talking to the printer. Cases loop under SCOPED_TRACE, and
// kUtf8Declaration is used wherever a command file's names must be read as UTF-8.
const char kUtf8Declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// An environment variable that SetUp removes, so any name built on it must fail expansion.
const char kUnset[] = "KARVO_TEST_NOT_SET";

class FileNamesTest : public karvo_test::KarvoE2E {
 protected:
  void SetUp() override {
    KarvoE2E::SetUp();
    // Removing it here keeps the unset-variable cases independent of the environment the tests are
    // started from.
    unsetenv(kUnset);
    Conf("");
  }
  void Conf(const std::string& keys, const std::string& itemDb = std::string()) {
    // An empty itemDb puts the item database in the run's folder; a non-empty one replaces the
    // whole path, which the unset-variable cases use. The client database, the counts of 3 and
    // StopSync are written every time, with keys appended last.
    dir.WriteConf(emu.Path(), "SyncItemDB=" + (itemDb.empty() ? dir.PathOf("items.txt") : itemDb) +
                                  "\nSyncItemCount=3\n" +
                                  "SyncClientDB=" + dir.PathOf("clients.txt") +
                                  "\nSyncClientCount=3\nStopSync=" + dir.PathOf("stop") + "\n" +
                                  keys);
  }
  RunResult Run(const std::string& root, const std::vector<std::string>& args = {},
                const std::string& declaration = "<?xml version=\"1.0\"?>\n") {
    emu.ResetRecord();
    // Clearing the record first means an empty request check covers only this run.
    return dir.RunCommand(CommandXml(root, "", declaration), args);
  }
};

TEST_F(FileNamesTest, ResumePointOnACommandThatCountsNoStepsSendsNothing) {
  dir.WriteFile("ej.txt", "an earlier export\r\n");
  dir.WriteFile("src.txt", "0\tBread\t1.20\t2\t1\t01\t0\n");
  // Each of these commands counts no steps, so both a small and a large resume point lie beyond
  // the end; neither ej.txt nor src.txt may change and no database file may appear.
  const std::string roots[] = {
      "Command=\"readej\" Type=\"0\" File=\"ej.txt\"",
      "Command=\"ReadEJ\" Type=\"2\" Start=\"1\" End=\"1\" File=\"ej.txt\"",
      "Command=\"syncitems\" Type=\"1\" File=\"ej.txt\"",
      "Command=\"syncitems\" Type=\"2\" File=\"src.txt\"",
      "Command=\"syncclients\" Type=\"1\"",
      "Command=\"syncitems\" Type=\"3\"",
  };
  for (const std::string& root : roots) {
    for (const char* point : {"1", "5"}) {
      SCOPED_TRACE(root + " -c " + point);
      RunResult r = Run(root, {"-c", point});
      // The refusal is 37, with the message on stderr and in log field 1 and nothing on stdout.
      EXPECT_EQ(r.status, 37);
      const std::string text =
          std::string("Resume point ") + point + " lies beyond the last step of the command.";
      EXPECT_EQ(r.err, text + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(emu.Requests().empty());
      EXPECT_EQ(karvo_test::LogField(dir.LogLines().back(), 1), text);
      EXPECT_EQ(dir.ReadFile("ej.txt"), "an earlier export\r\n");
      EXPECT_EQ(dir.ReadFile("src.txt"), "0\tBread\t1.20\t2\t1\t01\t0\n");
      EXPECT_FALSE(dir.Exists("items.txt"));
      EXPECT_FALSE(dir.Exists("clients.txt"));
    }
  }
  // Without a resume point the same download runs.
  Run(roots[1], {"-c", "0"});
  // A resume point of 0 counts as none, so this download does talk to the printer.
  EXPECT_FALSE(emu.Requests().empty());
}

TEST_F(FileNamesTest, ExportNamesAreNeverPatterns) {
  // A file each pattern below would match; it must keep its contents, so no case writes into it.
  dir.WriteFile("report-2024.txt", "last year\r\n");
  struct Case {
    std::string root, created;
  } cases[] = {
      {"Command=\"readej\" Type=\"0\" File=\"" + dir.PathOf("report-*.txt") + "\"", "report-*.txt"},
      {"Command=\"readej\" Type=\"0\" File=\"report-20?4.txt\"", "report-20?4.txt"},
      {"Command=\"syncitems\" Type=\"1\" File=\"report-[2]024.txt\"", "report-[2]024.txt"},
  };
  // Each name holds *, ? or [ ], and the created file must carry exactly those characters.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    RunResult r = Run(c.root);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir.Exists(c.created));
    EXPECT_EQ(dir.ReadFile("report-2024.txt"), "last year\r\n");
  }
}

TEST_F(FileNamesTest, VariablesExpandAndAnUnsetOneIsAnError) {
  // Points the variable at the run's folder so the expanded names land where dir can see them.
  setenv("KARVO_TEST_EJ_DIR", dir.Dir().c_str(), 1);
  RunResult r = Run("Command=\"readej\" Type=\"0\" File=\"$KARVO_TEST_EJ_DIR/ej.txt\"");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(dir.Exists("ej.txt"));
  // The braced ${...} form expands as well.
  r = Run("Command=\"syncitems\" Type=\"1\" File=\"${KARVO_TEST_EJ_DIR}/copy.txt\"");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(dir.Exists("copy.txt"));
  unsetenv("KARVO_TEST_EJ_DIR");

  // The name the variable stands in, were it empty, is a file in this folder.
  const std::string unsetFile = std::string("$") + kUnset + dir.PathOf("out.txt");
  // The braced form, used as the item database path from karvo.conf instead of a File attribute.
  const std::string unsetDb = std::string("${") + kUnset + "}" + dir.PathOf("items.txt");
  dir.WriteFile("src.txt", "0\tBread\t1.20\t2\t1\t01\t0\n");
  struct Case {
    std::string itemDb, root, path;
    int status;
  } cases[] = {
      {"", "Command=\"readej\" Type=\"0\" File=\"" + unsetFile + "\"", unsetFile, 38},
      {"", "Command=\"syncitems\" Type=\"1\" File=\"" + unsetFile + "\"", unsetFile, 35},
      {"", "Command=\"syncclients\" Type=\"2\" File=\"" + unsetFile + "\"", unsetFile, 35},
      {unsetDb, "Command=\"syncitems\" Type=\"1\"", unsetDb, 35},
      {unsetDb, "Command=\"syncitems\" Type=\"2\" File=\"src.txt\"",
       unsetDb, 35},
  };
  // Exit codes differ: 38 for the readej export, 35 for the sync commands whether the unset name
  // comes from File or from SyncItemDB.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    Conf("", c.itemDb);
    r = Run(c.root);
    // The message repeats the name as written, before expansion, followed by the variable that
    // stopped it.
    const std::string text = c.path + ": Variable " + kUnset + " is not set";
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, text + "\n");
    EXPECT_TRUE(emu.Requests().empty());
    EXPECT_EQ(karvo_test::LogField(dir.LogLines().back(), 1), text);
    EXPECT_FALSE(dir.Exists("out.txt"));
    EXPECT_FALSE(dir.Exists("items.txt"));
    EXPECT_EQ(dir.ReadFile("src.txt"), "0\tBread\t1.20\t2\t1\t01\t0\n");
  }
}

TEST_F(FileNamesTest, SaleThatWouldProgramIntoAnUnsetVariablesFileIsRefused) {
  // The item database path starts with the unset variable; items.txt exists empty so any write to
  // it would show.
  const std::string itemDb = std::string("$") + kUnset + dir.PathOf("items.txt");
  dir.WriteFile("items.txt", "");
  Conf("Country=BA\n", itemDb);
  RunResult r = dir.RunCommand(CommandXml(
      "Command=\"receipt\"", "<Item Description=\"Tea\" Price=\"1.50\" /><Payment Amount=\"5\"/>"));
  EXPECT_EQ(r.status, 38);
  EXPECT_EQ(r.err, itemDb + ": Variable " + kUnset + " is not set\n");
  // No 'K' frame may reach the printer, and items.txt must stay empty.
  for (const karvo_test::Frame& f : karvo_test::Frames(emu.Requests())) EXPECT_NE(f.cmd, 'K');
  EXPECT_EQ(dir.ReadFile("items.txt"), "");
}

TEST_F(FileNamesTest, FileNamesInACommandFileAreTakenAsWritten) {
  // The UTF-8 file names would convert to windows-1251 bytes.
  ASSERT_EQ(system(("cp '" DATA_BUILD_DIR "/UTF-8.1251' '" + dir.Dir() + "/'").c_str()), 0);
  const std::string prices = "\xD1\x86\xD0\xB5\xD0\xBD\xD0\xB8.txt";       // цени.txt
  const std::string copy = "\xD0\xBA\xD0\xBE\xD0\xBF\xD0\xB8\xD0\xB5.txt";  // копие.txt
  // The source file for a Type 2 sync, named in UTF-8 bytes.
  dir.WriteFile(prices, "0\tBread\t1.20\t2\t1\t01\t0\n");
  RunResult r = Run("Command=\"syncitems\" Type=\"2\" File=\"" + prices + "\"", {},
                    kUtf8Declaration);
  EXPECT_EQ(r.status, 0) << r.err;
  // Afterwards the row's fields start at offset 5, not at 1 as written, so the file was rewritten
  // under the same UTF-8 name.
  EXPECT_EQ(dir.ReadFile(prices).find("\tBread\t1.20\t"), 5u) << dir.ReadFile(prices);
  // The row also reaches the item database from karvo.conf.
  EXPECT_NE(dir.ReadFile("items.txt").find("\tBread\t1.20\t"), std::string::npos);

  // Type 1 exports into the second UTF-8 name.
  r = Run("Command=\"syncitems\" Type=\"1\" File=\"" + copy + "\"", {}, kUtf8Declaration);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(dir.ReadFile(copy).find("\tBread\t"), std::string::npos);
  // No file appears under the single-byte spelling of that name, so it was used as written rather
  // than converted.
  EXPECT_FALSE(dir.Exists("\xEA\xEE\xEF\xE8\xE5.txt"));
}

TEST_F(FileNamesTest, LineEndsAndTabsInAPathStayOnOneLine) {
  // Character references for a line feed, carriage return and tab inside a folder name that does
  // not exist.
  const std::string written = dir.PathOf("no&#10;such&#13;&#9;folder") + "/ej.txt";
  // Each of those becomes one blank, so the carriage return and tab give two blanks in a row.
  const std::string shown = dir.PathOf("no such  folder") + "/ej.txt";
  RunResult r = Run("Command=\"readej\" Type=\"0\" File=\"" + written + "\"");
  // The missing folder fails the export with 38 and the system's error text.
  EXPECT_EQ(r.status, 38);
  EXPECT_EQ(r.err, shown + ": No such file or directory\n");
  EXPECT_EQ(karvo_test::LogField(dir.LogLines().back(), 1), shown + ": No such file or directory");
  // The result file keeps them, as references.
  EXPECT_NE(dir.ResultFile().find("no&#10;such&#13;&#9;folder/ej.txt: No such"), std::string::npos)
      << dir.ResultFile();
}

TEST_F(FileNamesTest, OperationLogKeepsOneLinePerOperation) {
  RunResult r = dir.RunCommand(
      CommandXml("Command=\"receipt\"",
                 "<Item Description=\"Tea&#10;green&#9;leaf&#13;x\" Price=\"1.50\" />"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = dir.ReadLines("op.log");
  ASSERT_FALSE(lines.empty());
  bool item = false;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    // timestamp, device, operation and at most one detail field
    EXPECT_EQ(line.size() > 19 ? line[4] : ' ', '-');
    // At most three tabs keeps four fields per line, so the item's own tab cannot add a fifth.
    EXPECT_LE(std::count(line.begin(), line.end(), '\t'), 3);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    // The item's line feed, tab and carriage return each appear as a blank in its detail field.
    item = item || line.find("\tPrintRecItem\tItem Tea green leaf x, ") != std::string::npos;
  }
  EXPECT_TRUE(item);
}

TEST_F(FileNamesTest, ResultFileInTheDeclaredEncodingParses) {
  ASSERT_EQ(system(("cp '" DATA_BUILD_DIR "/UTF-8.1251' '" + dir.Dir() + "/'").c_str()), 0);
  // The result file is written in windows-1251 while the command file itself declares UTF-8.
  Conf("XmlEncoding=windows-1251\n");
  // A non-ASCII command word that matches no command, so the run ends with 36.
  RunResult r = Run("Command=\"\xD0\x98\xD0\xB7\xD1\x85\xD0\xBE\xD0\xB4\"", {}, kUtf8Declaration);
  EXPECT_EQ(r.status, 36);
  const std::string bytes = dir.ResultFile();
  // The raw bytes show the word converted into the result file's encoding.
  EXPECT_NE(bytes.find("ErrorDescription=\"Unknown command &quot;\xC8\xE7\xF5\xEE\xE4&quot;.\""),
            std::string::npos)
      << bytes;
  // A parser that follows the declared encoding reads the attribute back as the word's original
  // UTF-8 bytes.
  result_check::ParsedResult parsed = result_check::ParseResultFile(dir.PathOf("cmd.out"));
  EXPECT_TRUE(parsed.wellFormed) << parsed.text;
  EXPECT_EQ(result_check::Attribute(parsed, "KalvexPellinOutput.ErrorDescription"),
            "Unknown command \"\xD0\x98\xD0\xB7\xD1\x85\xD0\xBE\xD0\xB4\".");
}

}  // namespace
