/*
 * Drives the command-line parser through a table of argument lists, checking its return code, its
 * exact standard-error text and the globals it fills. The table covers the input file and resume
 * point, and separate tests cover the first error text, the output, log and device values, and the
 * usage text. Parse resets every global, prepends the program name, builds a null-terminated argv
 * over its own copy of the strings and captures stderr around the call. Each case therefore starts
 * from the same state and sees only its own messages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "run_state.h"

namespace {

// Status returned by ParseCommandLine, together with everything written to stderr during that
// call.
struct Parsed {
  int result;
  std::string err;
};

// The vector is taken by value, so the char pointers taken from its strings stay valid until
// ParseCommandLine returns.
Parsed Parse(std::vector<std::string> args) {
  g_errorText.clear();
  // Set to a non-empty marker rather than cleared, so cases expecting an empty input file show
  // that the parser resets it itself.
  g_inputFile = "stale";
  g_outputFile.clear();
  g_logFile.clear();
  g_deviceName.clear();
  g_resumePoint = 0;
  // argv[0] is the program name, which the parser skips; argc counts it but not the trailing null.
  args.insert(args.begin(), "karvo");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  testing::internal::CaptureStderr();
  int r = ParseCommandLine(static_cast<int>(args.size()), argv.data());
  return {r, testing::internal::GetCapturedStderr()};
}

// Expected status (0 parsed, 1 error, 2 help or no arguments), the exact stderr text, and the
// input file and resume point left behind.
struct Case {
  const char* name;
  std::vector<std::string> args;
  int result;
  std::string err;
  std::string input;
  int resume;
};

// Added after any other error whenever no input file was accepted, as the "lone -f" and "-x -h"
// rows show.
const std::string kNoInput = "Input file not specified.\n";

}  // namespace

TEST(CmdlineParse, CaseTable) {
  const Case cases[] = {
      {"no arguments", {}, 2, "", "", 0},
      {"help", {"-h"}, 2, "", "", 0},
      {"long help after options", {"-f", "a.xml", "--help"}, 2, "", "a.xml", 0},
      {"input only", {"-f", "a.xml"}, 0, "", "a.xml", 0},
      {"long input", {"--input_file", "a.xml"}, 0, "", "a.xml", 0},
      {"lone -f", {"-f"}, 1, "Unknown parameter \"-f\".\n" + kNoInput, "", 0},
      {"extra word", {"-f", "a.xml", "extra", "-l", "run.log"}, 1,
       "Unknown parameter \"extra\".\n", "a.xml", 0},
      {"unknown option steps over its value", {"-f", "a.xml", "-x", "b"}, 1,
       "Unknown parameter \"-x\".\n", "a.xml", 0},
      {"-h as the value of -f", {"-f", "-h"}, 0, "", "-h", 0},
      {"-h as the value of an unknown option", {"-x", "-h"}, 1,
       "Unknown parameter \"-x\".\n" + kNoInput, "", 0},
      {"no input file", {"-l", "run.log"}, 1, kNoInput, "", 0},
      {"hex resume point", {"-f", "a.xml", "-c", "0x1A"}, 0, "", "a.xml", 26},
      {"octal resume point", {"-f", "a.xml", "-c", "010"}, 0, "", "a.xml", 8},
      {"decimal resume point", {"-c", "7", "-f", "a.xml"}, 0, "", "a.xml", 7},
      {"empty resume point", {"-f", "a.xml", "--continue", ""}, 0, "", "a.xml", 0},
      {"largest int", {"-f", "a.xml", "-c", "2147483647"}, 0, "", "a.xml", 2147483647},
      {"trailing text stops at once", {"-c", "12abc", "-x", "-f", "a.xml"}, 1,
       "Expected numeric value after \"-c\".\n", "", 0},
      {"long form named as written", {"-f", "a.xml", "--continue", "5 "}, 1,
       "Expected numeric value after \"--continue\".\n", "a.xml", 0},
      {"beyond int", {"-f", "a.xml", "-c", "2147483648"}, 1,
       "Expected numeric value after \"-c\".\n", "a.xml", 0},
      {"beyond long", {"-f", "a.xml", "-c", "99999999999999999999"}, 1,
       "Expected numeric value after \"-c\".\n", "a.xml", 0},
      {"garbage after 15 digits", {"-f", "a.xml", "-c", "000000000000001x"}, 1,
       "Expected numeric value after \"-c\".\n", "a.xml", 0},
      {"digits beyond 15 characters", {"-f", "a.xml", "-c", "0000000000000000042"}, 0, "",
       "a.xml", 042},
      {"help after a refused -c is not seen", {"-c", "x", "-h"}, 1,
       "Expected numeric value after \"-c\".\n", "", 0},
      {"repeated option overwrites", {"-f", "a.xml", "-f", "b.xml"}, 0, "", "b.xml", 0},
  };
  // Rows to trace: an unknown option swallows the next word, so "-x -h" never reaches help, while
  // "-f -h" takes "-h" as the file. "-c" reads C notation: "0x1A" is 26, "010" is 8, and the
  // 19-character "0000000000000000042" is octal 34. "2147483648" and "5 " are refused. A refused
  // "-c" ends parsing at once, so a later "-f" or "-h" is never seen.
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_EQ(p.result, c.result) << c.name;
    EXPECT_EQ(p.err, c.err) << c.name;
    EXPECT_EQ(g_inputFile, c.input) << c.name;
    EXPECT_EQ(g_resumePoint, c.resume) << c.name;
  }
}

// Every error line reaches stderr, but only the first one, without its line feed, becomes
// g_errorText.
TEST(CmdlineParse, FirstErrorBecomesTheRunsErrorText) {
  Parsed p = Parse({"-x", "1", "-y", "2"});
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.err, "Unknown parameter \"-x\".\nUnknown parameter \"-y\".\n" + kNoInput);
  EXPECT_EQ(g_errorText, "Unknown parameter \"-x\".");
}

// Values are kept literally with no shell expansion; the device name is cut to 63 characters and
// the input file to 511. The second parse checks the long option names.
TEST(CmdlineParse, ValuesAreStoredAsWrittenWithinTheirLimits) {
  Parsed p = Parse({"-o", "~/$HOME/r.out", "--log_file", "$LOG", "-d", std::string(70, 'D'),
                    "-f", std::string(600, 'f')});
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(g_outputFile, "~/$HOME/r.out");
  EXPECT_EQ(g_logFile, "$LOG");
  EXPECT_EQ(g_deviceName, std::string(63, 'D'));
  EXPECT_EQ(g_inputFile, std::string(511, 'f'));
  Parse({"--device_name", "FP2", "--output_file", "x.out", "-f", "a.xml"});
  EXPECT_EQ(g_deviceName, "FP2");
  EXPECT_EQ(g_outputFile, "x.out");
}

// Usage goes to stdout and ends with an empty line.
TEST(CmdlineParse, UsageText) {
  testing::internal::CaptureStdout();
  PrintUsage();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Kalvex Fiscal Printer Control -[ karvo ]- Version 3.2.5\n"
            "Usage: karvo [--device_name my_device_name] [--log_file my.log] "
            "[--output_file cmd_file.out] --input_file cmd_file.xml\n"
            "   or: karvo [-d my_device_name] [-l my.log] [-o cmd_file.out] -f cmd_file.xml\n\n");
}
