// karvo run end to end, without a printer: exit status, standard output and
// error, log line and result file of each early failure.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "process.h"
#include "pty_pair.h"
#include "result_check.h"
#include "scratch_dir.h"

using test_support::Exists;
using test_support::ReadFile;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::ScratchDir;
using test_support::WriteFile;

namespace {

// Printed to stdout only for no arguments or -h, with status 33.
const std::string kUsage =
    "Kalvex Fiscal Printer Control -[ karvo ]- Version 3.2.5\n"
    "Usage: karvo [--device_name my_device_name] [--log_file my.log] "
    "[--output_file cmd_file.out] --input_file cmd_file.xml\n"
    "   or: karvo [-d my_device_name] [-l my.log] [-o cmd_file.out] -f cmd_file.xml\n\n";
// The stderr line when the port cannot be opened; such runs exit 35 with ErrorFP 265.
const std::string kNotFound = "265 (0x0109) - Fiscal Printer device cannot be found.";
// FP2 carries Country=RO, which the DeviceName case shows turns the code page from 1251 to 1250.
const std::string kConf = "[pellin]\nGUI_DeviceName=KalvexFP\n[KalvexFP]\nPort=/nonexistent/tty\n"
                          "[FP2]\nPort=/nonexistent/tty2\nCountry=RO\n";
// No encoding in the declaration, so no code-page table is needed to read it.
const std::string kReport = "<?xml version=\"1.0\"?>\n<KalvexPellin Command=\"Report\" Type=\"DailyX\" />\n";

// Every name in a folder except "." and "..", used to prove a run created no file, or exactly
// run.log and cmd.out.
std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
  }
  return names;
}

// Local time in the log line's format, which has no time zone, so it is compared against both ends
// of the run.
std::string Timestamp(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return text;
}

// The exact result file of a run that fails. desc must already be XML-escaped, as the &quot; forms
// in the table are.
std::string ResultText(int code, int fp, const std::string& desc) {
  return "<?xml version=\"1.0\" ?>\n<KalvexPellinOutput ErrorCode=\"" + std::to_string(code) +
         "\" ErrorFP=\"" + std::to_string(fp) + "\" ErrorDescription=\"" + desc + "\" />\n";
}

struct Case {
  const char* name;
  std::string conf;                  // karvo.conf; "-" for none
  std::string commandFile;           // written as cmd.xml; "-" for none
  std::vector<std::string> args;     // after karvo
  int status;
  std::string out, err;
  bool writesOutputs;                // log line and result file expected
  std::string logText = "";          // result text of the log line
  std::string logDevice = "";
  int errorFP = 0;
  std::string description = "";      // ErrorDescription as written
};

// All three paths are relative to the scratch folder RunProgram runs in, where karvo.conf is also
// looked up.
const std::vector<std::string> kStd = {"-f", "cmd.xml", "-o", "cmd.out", "-l", "run.log"};

// Extra options come after the standard ones, so an error is reported once the outputs are named.
std::vector<std::string> With(std::vector<std::string> extra) {
  std::vector<std::string> a = kStd;
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

}  // namespace

// A missing karvo.conf wins over -h, with status 35. Argument errors exit 33, and neither writes
// any file. From the command file on, every failure writes the log line and the result file. "-c
// 4294967296" is 2^32, past int, and is rejected like text. An encoding is used as written to name
// the table, giving "../etc/x.1251".
TEST(FrameRun, CaseTable) {
  const std::string inputFail = "Input file: Failed to open file.";
  const Case cases[] = {
      {"no arguments", kConf, "-", {}, 33, kUsage, "", false},
      {"help", kConf, kReport, With({"-h"}), 33, kUsage, "", false},
      {"no karvo.conf", "-", kReport, kStd, 35, "", "karvo.conf: No such file or directory\n",
       false},
      {"no karvo.conf and help", "-", "-", {"-h"}, 35, "",
       "karvo.conf: No such file or directory\n", false},
      {"lone -f", kConf, "-", {"-f"}, 33, "",
       "Unknown parameter \"-f\".\nInput file not specified.\n", false},
      {"unknown option with outputs named", kConf, kReport, With({"-x", "1"}), 33, "",
       "Unknown parameter \"-x\".\n", false},
      {"extra word", kConf, kReport, {"-f", "cmd.xml", "extra", "-l", "run.log"}, 33, "",
       "Unknown parameter \"extra\".\n", false},
      {"-c not numeric", kConf, kReport, With({"-c", "12abc"}), 33, "",
       "Expected numeric value after \"-c\".\n", false},
      {"-c beyond int", kConf, kReport, With({"-c", "4294967296"}), 33, "",
       "Expected numeric value after \"-c\".\n", false},
      {"no -f", kConf, kReport, {"-o", "cmd.out", "-l", "run.log"}, 33, "",
       "Input file not specified.\n", false},
      {"missing command file", kConf, "-", kStd, 34, "", inputFail + "\n", true, inputFail, "", 0,
       inputFail},
      {"empty command file", kConf, "", kStd, 34, "", "Input file: Error document empty.\n", true,
       "Input file: Error document empty.", "", 0, "Input file: Error document empty."},
      {"malformed command file", kConf, "<KalvexPellin Command=\"Report\"", kStd, 34, "",
       "Input file: Error parsing Element.\n", true, "Input file: Error parsing Element.", "",
       0, "Input file: Error parsing Element."},
      {"wrong root", kConf, "<?xml version=\"1.0\"?><Kalvex Command=\"Report\"/>", kStd, 34, "",
       "The root tag must be \"KalvexPellin\".\n", true, "The root tag must be \"KalvexPellin\".",
       "", 0, "The root tag must be &quot;KalvexPellin&quot;."},
      {"missing Command", kConf, "<KalvexPellin Type=\"DailyX\"/>", kStd, 36, "",
       "Missing \"Command\" attribute in root tag.\n", true,
       "Missing \"Command\" attribute in root tag.", "", 0,
       "Missing &quot;Command&quot; attribute in root tag."},
      {"missing code-page table", kConf,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KalvexPellin Command=\"Report\"/>", kStd, 38, "",
       "Missing file \"UTF-8.1251\". Cannot convert XML encoded in \"UTF-8\" to code page 1251.\n",
       true, "Missing file \"UTF-8.1251\". Cannot convert XML encoded in \"UTF-8\" to code page 1251.",
       "", 0,
       "Missing file &quot;UTF-8.1251&quot;. Cannot convert XML encoded in &quot;UTF-8&quot; to "
       "code page 1251."},
      {"encoding naming another folder", kConf,
       "<?xml version=\"1.0\" encoding=\"../etc/x\"?><KalvexPellin Command=\"Report\"/>", kStd, 38,
       "",
       "Missing file \"../etc/x.1251\". Cannot convert XML encoded in \"../etc/x\" to code page "
       "1251.\n",
       true,
       "Missing file \"../etc/x.1251\". Cannot convert XML encoded in \"../etc/x\" to code page "
       "1251.",
       "", 0,
       "Missing file &quot;../etc/x.1251&quot;. Cannot convert XML encoded in &quot;../etc/x&quot; "
       "to code page 1251."},
      {"port cannot be opened", kConf, kReport, kStd, 35, "", kNotFound + "\n", true, kNotFound, "",
       265, kNotFound},
      {"empty karvo.conf: no port", "", kReport, kStd, 35, "", kNotFound + "\n", true, kNotFound,
       "", 265, kNotFound},
      {"no encoding: no table needed", kConf,
       "<?xml version=\"1.0\"?><KalvexPellin Command=\"Report\"/>", With({"-d", "KalvexFP"}), 35, "",
       kNotFound + "\n", true, kNotFound, "KalvexFP", 265, kNotFound},
      {"DeviceName overrides -d", kConf,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
       "<KalvexPellin Command=\"Report\" DeviceName=\"FP2\"/>",
       With({"-d", "KalvexFP"}), 38, "",
       "Missing file \"UTF-8.1250\". Cannot convert XML encoded in \"UTF-8\" to code page 1250.\n",
       true, "Missing file \"UTF-8.1250\". Cannot convert XML encoded in \"UTF-8\" to code page 1250.",
       "FP2", 0,
       "Missing file &quot;UTF-8.1250&quot;. Cannot convert XML encoded in &quot;UTF-8&quot; to "
       "code page 1250."},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.conf != "-") WriteFile(dir / "karvo.conf", c.conf);
    if (c.commandFile != "-") WriteFile(dir / "cmd.xml", c.commandFile);
    std::set<std::string> before = FilesIn(dir.Dir());
    // t0 and t1 bracket the run, so the log's timestamp may fall in either second if the clock
    // ticks during it.
    time_t t0 = time(nullptr);
    RunResult r = RunProgram(KARVO_BIN, c.args, {dir.Dir()});
    time_t t1 = time(nullptr);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    if (!c.writesOutputs) {
      // An early failure must leave the folder exactly as it was.
      EXPECT_EQ(FilesIn(dir.Dir()), before);
      continue;
    }
    std::set<std::string> after = before;
    after.insert("run.log");
    after.insert("cmd.out");
    EXPECT_EQ(FilesIn(dir.Dir()), after);
    std::string log = ReadFile(dir / "run.log");
    // The log line is timestamp, text, command file as given, and device name, TAB-separated. The
    // text is raw, while the result file escapes the quotes.
    std::string tail = "\t" + c.logText + "\tcmd.xml\t" + c.logDevice + "\n";
    EXPECT_TRUE(log == Timestamp(t0) + tail || log == Timestamp(t1) + tail) << log;
    EXPECT_EQ(ReadFile(dir / "cmd.out"), ResultText(c.status, c.errorFP, c.description));
  }
}

// A folder named as the command file fails like a missing one, and still writes the result file.
TEST(FrameRun, CommandFileThatIsAFolder) {
  ScratchDir dir;
  WriteFile(dir / "karvo.conf", kConf);
  ASSERT_EQ(mkdir((dir / "cmd.xml").c_str(), 0700), 0);
  RunResult r = RunProgram(KARVO_BIN, kStd, {dir.Dir()});
  EXPECT_EQ(r.status, 34);
  EXPECT_EQ(r.err, "Input file: Failed to open file.\n");
  EXPECT_EQ(ReadFile(dir / "cmd.out"), ResultText(34, 0, "Input file: Failed to open file."));
}

// Opening a FIFO with no writer could wait forever; finishing with 34 shows it is refused without
// reading.
TEST(FrameRun, CommandFileThatIsAFifoDoesNotBlock) {
  ScratchDir dir;
  WriteFile(dir / "karvo.conf", kConf);
  ASSERT_EQ(mkfifo((dir / "cmd.xml").c_str(), 0600), 0);
  RunResult r = RunProgram(KARVO_BIN, kStd, {dir.Dir()});
  EXPECT_EQ(r.status, 34);
  EXPECT_EQ(r.err, "Input file: Failed to open file.\n");
}

// An unreadable karvo.conf stops the run before anything is written, even with -o and -l given;
// the message is the system's error text.
TEST(FrameRun, UnreadableKarvoConfWritesNothing) {
  ScratchDir dir;
  ASSERT_EQ(mkdir((dir / "karvo.conf").c_str(), 0700), 0);
  WriteFile(dir / "cmd.xml", kReport);
  RunResult r = RunProgram(KARVO_BIN, kStd, {dir.Dir()});
  EXPECT_EQ(r.status, 35);
  EXPECT_EQ(r.err, "karvo.conf: Is a directory\n");
  EXPECT_FALSE(Exists(dir / "run.log"));
  EXPECT_FALSE(Exists(dir / "cmd.out"));
}

TEST(FrameRun, TableFromTheCurrentFolderIsUsedBeforeThePort) {
  // With the generated table in place the run gets as far as the port.
  ScratchDir dir;
  WriteFile(dir / "karvo.conf", kConf);
  // With the 1251 table copied in, the UTF-8 declaration passes and the run stops only at the
  // port.
  WriteFile(dir / "UTF-8.1251", ReadFile(std::string(DATA_BUILD_DIR) + "/UTF-8.1251"));
  WriteFile(dir / "cmd.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KalvexPellin Command=\"Report\"/>");
  RunResult r = RunProgram(KARVO_BIN, {"-f", "cmd.xml"}, {dir.Dir()});
  EXPECT_EQ(r.status, 35);
  EXPECT_EQ(r.err, kNotFound + "\n");
}

TEST(FrameRun, ResultAndLogPaths) {
  // -o is used as written; -l and the command file path keep their forms.
  ScratchDir dir;
  WriteFile(dir / "karvo.conf", kConf);
  WriteFile(dir / "cmd.xml", kReport);
  setenv("KARVO_FRAME_DIR", dir.Dir().c_str(), 1);
  // The variable is set in the test's environment so karvo inherits it. The log is then read from
  // the expanded path, while the result file keeps the literal name.
  RunResult r = RunProgram(KARVO_BIN,
                    {"-f", "./cmd.xml", "-o", "$KARVO_FRAME_DIR.out", "-l", "$KARVO_FRAME_DIR/x.log"},
                    {dir.Dir()});
  unsetenv("KARVO_FRAME_DIR");
  EXPECT_EQ(r.status, 35);
  EXPECT_TRUE(Exists(dir / "$KARVO_FRAME_DIR.out"));
  // No file appears at the expanded -o path.
  EXPECT_FALSE(Exists(dir.Dir() + ".out"));
  std::string log = ReadFile(dir / "x.log");
  EXPECT_NE(log.find("\t" + kNotFound + "\t./cmd.xml\t\n"), std::string::npos) << log;
}

// Here the port opens, so the run gets past it to the dispatcher. The raw text goes to the log,
// and the result file gets the escaped form.
TEST(FrameRun, UnknownCommandReachesTheDispatcher) {
  // A pseudo-terminal stands in for a serial port that opens.
  test_support::Pty pty;
  ASSERT_TRUE(pty.ok());
  ScratchDir dir;
  WriteFile(dir / "karvo.conf", "[KalvexFP]\nPort=" + pty.Path() + "\n");
  WriteFile(dir / "cmd.xml", "<KalvexPellin Command=\"sale\" Description=\"x\"/>");
  RunResult r = RunProgram(KARVO_BIN, kStd, {dir.Dir()});
  EXPECT_EQ(r.status, 36);
  EXPECT_EQ(r.err, "Unknown command \"sale\".\n");
  std::string log = ReadFile(dir / "run.log");
  EXPECT_NE(log.find("\tUnknown command \"sale\".\tcmd.xml\t\n"), std::string::npos) << log;
  EXPECT_EQ(ReadFile(dir / "cmd.out"),
            ResultText(36, 0, "Unknown command &quot;sale&quot;."));
}

TEST(FrameRun, ResultFileOfAnUnknownCommandWordParses) {
  std::string letters = "x";  // then 300 Cyrillic letters in UTF-8
  for (int i = 0; i < 300; ++i) letters += "\xD0\x96";
  const std::string utf8Decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string cp1251Decl = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n";
  // Each case holds extra config keys, the table file to copy in, the command file, and the
  // ErrorDescription expected after parsing.
  struct Case {
    const char* name;
    std::string conf, table, commandFile, description;
  } cases[] = {
      // 17 bytes, "x" and 246 letters: the 511th byte would be half a letter
      {"UTF-8 cut at its limit", "", "UTF-8.1251",
       utf8Decl + "<KalvexPellin Command=\"" + letters + "\"/>",
       "Unknown command \"" + letters.substr(0, 1 + 246 * 2)},
      {"UTF-8 cut at its limit, encoding named", "XmlEncoding=UTF-8\n", "UTF-8.1251",
       utf8Decl + "<KalvexPellin Command=\"" + letters + "\"/>",
       "Unknown command \"" + letters.substr(0, 1 + 246 * 2)},
      {"windows-1251 word", "", "windows-1251.1251",
       cp1251Decl + "<KalvexPellin Command=\"\xCF\xF0\xEE\xE4\xE0\xE6\xE1\xE0\"/>",
       "Unknown command \"\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB4\xD0\xB0\xD0\xB6\xD0\xB1\xD0\xB0\"."},
  };
  // The long UTF-8 word is cut on a letter boundary with no closing quote, so the result file
  // stays well formed. The short windows-1251 word comes back converted to UTF-8, closing quote
  // and full stop included.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::Pty pty;
    ASSERT_TRUE(pty.ok());
    ScratchDir dir;
    WriteFile(dir / "karvo.conf", "[KalvexFP]\nPort=" + pty.Path() + "\n" + c.conf);
    WriteFile(dir / c.table, ReadFile(std::string(DATA_BUILD_DIR) + "/" + c.table));
    WriteFile(dir / "cmd.xml", c.commandFile);
    RunResult r = RunProgram(KARVO_BIN, kStd, {dir.Dir()});
    EXPECT_EQ(r.status, 36);
    result_check::ParsedResult parsed = result_check::ParseResultFile(dir / "cmd.out");
    EXPECT_TRUE(parsed.wellFormed) << parsed.text;
    EXPECT_EQ(result_check::Attribute(parsed, "KalvexPellinOutput.ErrorDescription"),
              c.description);
    // However long or converted the word, the log entry stays on one line.
    EXPECT_TRUE(result_check::IsOneLogLine(ReadFile(dir / "run.log")));
  }
}
