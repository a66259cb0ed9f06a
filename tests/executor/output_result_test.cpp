/*
 * Checks the result file and the log line the executor writes after a run: the XML declaration and
 * its optional encoding, how AddOutput entries are grouped, how the error description is escaped,
 * the ErrorFP fallback, and how the file is replaced on disk. Each test sets process-wide globals,
 * calls WriteResultFile or WriteLogLine, and reads back the bytes; some also parse the file with
 * result_check to prove it is well formed in its declared encoding. The fixture resets the output
 * list, the error globals and the config before and after every test, because this state is shared
 * across tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config.h"
#include "lumo_fp.h"
#include "output.h"
#include "process.h"
#include "result_check.h"
#include "run_state.h"
#include "scratch_dir.h"

using test_support::Exists;
using test_support::ReadFile;
using test_support::ScratchDir;
using test_support::WriteFile;

namespace {

// The declaration expected whenever no usable XmlEncoding is configured; several tests compare
// only this prefix.
const std::string kDecl = "<?xml version=\"1.0\" ?>\n";

class OutputTest : public testing::Test {
 protected:
  // Every test starts from a loaded config whose KalvexFP section holds only an empty Port, and
  // writes its result inside its own scratch folder.
  void SetUp() override {
    FreeOutputs();
    g_errorText.clear();
    g_errorFP = 0;
    g_deviceName.clear();
    g_fiscalPrinter.m_lastStatus = 0;
    Conf("[KalvexFP]\nPort=\n");
    g_outputFile = dir_ / "cmd.out";
    g_logFile.clear();
  }
  void TearDown() override {
    FreeOutputs();
    ConfigFree();
    g_outputFile.clear();
    g_logFile.clear();
    g_errorText.clear();
    g_errorFP = 0;
    g_fiscalPrinter.m_lastStatus = 0;
  }
  // Writes text as the config file and reloads it; an ASSERT inside a void helper only returns
  // from the helper, so a failed load does not stop the calling test.
  void Conf(const std::string& text) {
    WriteFile(dir_ / "karvo.conf", text);
    ASSERT_EQ(ConfigLoad(dir_ / "karvo.conf"), 0);
  }
  // Writes the result for status and hands back exactly the bytes now in the file.
  std::string Result(int status) {
    WriteResultFile(status);
    return ReadFile(g_outputFile);
  }
  ScratchDir dir_;
};

}  // namespace

TEST_F(OutputTest, SuccessWithoutEntries) {
  g_errorText = "Receipt";  // the success text stays out of the result file
  EXPECT_EQ(Result(0),
            kDecl + "<KalvexPellinOutput ErrorCode=\"0\" ErrorFP=\"0\" ErrorDescription=\"\" />\n");
}

// Attribute fragments are joined by single spaces into one shared Output element, in the order
// they were added.
TEST_F(OutputTest, ReceiptAttributesJoinOneOutputElement) {
  AddOutput("Total=\"12.50\"");
  AddOutput("Change=\"7.50\"");
  AddOutput("ReceiptNumber=\"000042\"");
  EXPECT_EQ(Result(0), kDecl +
                           "<KalvexPellinOutput ErrorCode=\"0\" ErrorFP=\"0\" ErrorDescription=\"\">\n"
                           "\t<Output Total=\"12.50\" Change=\"7.50\" ReceiptNumber=\"000042\" />\n"
                           "</KalvexPellinOutput>\n");
}

// Whole-line entries are copied as they stand and in order, ahead of the shared element built from
// the fragments; the empty entry adds nothing.
TEST_F(OutputTest, WholeLinesFirstThenTheSharedElement) {
  AddOutput("A=\"1\"");
  AddOutput("\t<Output Start=\"0000000001\" End=\"0000000100\" />");
  AddOutput("");
  AddOutput("B=\"2\"");
  AddOutput("\t<Output Data=\"1\" Object=\"x\" ID=\"y\" />");
  EXPECT_EQ(Result(0), kDecl +
                           "<KalvexPellinOutput ErrorCode=\"0\" ErrorFP=\"0\" ErrorDescription=\"\">\n"
                           "\t<Output Start=\"0000000001\" End=\"0000000100\" />\n"
                           "\t<Output Data=\"1\" Object=\"x\" ID=\"y\" />\n"
                           "\t<Output A=\"1\" B=\"2\" />\n"
                           "</KalvexPellinOutput>\n");
}

// Entries that are all empty still give an open and a close root tag with nothing between, unlike
// the self-closing root when nothing was added.
TEST_F(OutputTest, OnlyEmptyEntries) {
  AddOutput("");
  AddOutput("");
  EXPECT_EQ(Result(0), kDecl +
                           "<KalvexPellinOutput ErrorCode=\"0\" ErrorFP=\"0\" ErrorDescription=\"\">\n"
                           "</KalvexPellinOutput>\n");
}

// Counting from the '<' of "<Output ", 8 characters plus A's 1005 reach 1013; B would add a space
// and 25 to end at 1039, past 1023, so it is skipped; C adds 10 and ends at exactly 1023. A
// skipped fragment does not stop later ones from being tried.
TEST_F(OutputTest, SharedElementHolds1023Characters) {
  const std::string a = "A=\"" + std::string(1000, 'a') + "\"";  // 1005 characters
  AddOutput(a);
  AddOutput("B=\"" + std::string(20, 'b') + "\"");  // 25: would end at 1039
  AddOutput("C=\"" + std::string(5, 'c') + "\"");   // fits: ends at 1023
  std::string r = Result(0);
  EXPECT_NE(r.find("\t<Output " + a + " C=\"ccccc\" />\n"), std::string::npos) << r;
  EXPECT_EQ(r.find("B="), std::string::npos);
}

// XmlEncoding is read from the section named by g_deviceName, and an empty value gives the plain
// declaration; 47 and 40 are the lengths of the expected declarations.
TEST_F(OutputTest, XmlEncodingKeyInTheDeclaration) {
  Conf("[KalvexFP]\nXmlEncoding=windows-1251\n");
  EXPECT_EQ(Result(0).substr(0, 47), "<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\n");
  Conf("[KalvexFP]\nXmlEncoding=\n");
  EXPECT_EQ(Result(0).substr(0, kDecl.size()), kDecl);
  Conf("[FP2]\nXmlEncoding=UTF-8\n");
  g_deviceName = "FP2";
  EXPECT_EQ(Result(0).substr(0, 40), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n");
  g_deviceName.clear();
}

// Quotes, angle brackets and the ampersand become entities, tab and line feed become numeric
// references, and the 0x01 control byte is dropped, which leaves the two spaces around it.
TEST_F(OutputTest, FailureDescriptionIsEscaped) {
  g_errorText = "Invalid value \"Daily<Z>\" for Type attribute.\tand\nmore & \x01 end";
  EXPECT_EQ(Result(37),
            kDecl + "<KalvexPellinOutput ErrorCode=\"37\" ErrorFP=\"0\" ErrorDescription=\""
                    "Invalid value &quot;Daily&lt;Z&gt;&quot; for Type attribute.&#9;and&#10;"
                    "more &amp;  end\" />\n");
}

// With g_errorFP at zero a failure reports the last status byte, 0x41 printed as 65, and also
// stores it in g_errorFP; a set g_errorFP wins; a success reports 0 even though the status byte is
// still set.
TEST_F(OutputTest, ErrorFPFallsBackToTheLastStatusByte) {
  g_fiscalPrinter.m_lastStatus = 0x41;
  g_errorText = "x";
  EXPECT_NE(Result(37).find("ErrorCode=\"37\" ErrorFP=\"65\""), std::string::npos);
  EXPECT_EQ(g_errorFP, 0x41);
  g_errorFP = 265;
  EXPECT_NE(Result(35).find("ErrorCode=\"35\" ErrorFP=\"265\""), std::string::npos);
  g_errorFP = 0;
  EXPECT_NE(Result(0).find("ErrorCode=\"0\" ErrorFP=\"0\""), std::string::npos);
}

// The result goes through a ".tmp" file that is then moved over the old one; a hard link taken to
// the old result still holds the second run's bytes after a third run, which shows a new file took
// the name.
TEST_F(OutputTest, SecondRunReplacesTheFirstInOneStep) {
  Result(0);
  g_errorText = "second";
  std::string second = Result(36);
  EXPECT_NE(second.find("ErrorCode=\"36\""), std::string::npos);
  EXPECT_FALSE(Exists(g_outputFile + ".tmp"));
  // A hard link to the old result keeps the old bytes: the file was replaced,
  // not rewritten.
  ASSERT_EQ(link(g_outputFile.c_str(), (dir_ / "old").c_str()), 0);
  Result(0);
  EXPECT_EQ(ReadFile(dir_ / "old"), second);
}

// A folder sitting at the ".tmp" path makes the temporary file impossible to create, and the
// earlier result must survive untouched.
TEST_F(OutputTest, TemporaryFileThatCannotBeCreatedKeepsTheOldResult) {
  std::string first = Result(0);
  ASSERT_EQ(mkdir((g_outputFile + ".tmp").c_str(), 0700), 0);
  Result(34);
  EXPECT_EQ(ReadFile(g_outputFile), first);
}

// The child may write at most 200 bytes per file, so a result carrying 400 characters of
// description cannot be written in full; status 0 shows WriteResultFile returned and the child
// exited normally, with the old result kept and no temporary file left behind.
TEST_F(OutputTest, FailedWriteKeepsTheOldResult) {
  std::string first = Result(0);
  g_errorText = std::string(400, 'x');
  int status = test_support::WithFileSizeLimit(200, [] {
    WriteResultFile(37);
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(g_outputFile), first);
  EXPECT_FALSE(Exists(g_outputFile + ".tmp"));
}

// A symbolic link planted at the ".tmp" path must not be written through; the result still lands
// as a regular file and the link's target keeps its bytes.
TEST_F(OutputTest, TemporaryFileNeverFollowsALink) {
  const std::string victim = dir_ / "victim";
  WriteFile(victim, "precious");
  ASSERT_EQ(symlink(victim.c_str(), (g_outputFile + ".tmp").c_str()), 0);
  std::string r = Result(0);
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_EQ(r.substr(0, kDecl.size()), kDecl);
  struct stat st;
  ASSERT_EQ(lstat(g_outputFile.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// The result path is not expanded: from inside sub, "$KARVO_OUT_DIR.out" is created under that
// literal name, while the expanded name would have been the scratch folder plus ".out".
TEST_F(OutputTest, ResultPathIsUsedAsWritten) {
  setenv("KARVO_OUT_DIR", dir_.Dir().c_str(), 1);
  const std::string sub = dir_ / "sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  test_support::ScopedCwd cwd(sub);
  g_outputFile = "$KARVO_OUT_DIR.out";
  WriteResultFile(0);
  EXPECT_TRUE(Exists(sub + "/$KARVO_OUT_DIR.out"));
  EXPECT_FALSE(Exists(dir_.Dir() + ".out"));
  unsetenv("KARVO_OUT_DIR");
}

// Four tab-separated fields: timestamp, error text, input file, device name; an empty device name
// leaves the last field empty. Unlike the result file, the log keeps a success text such as
// "Receipt".
TEST_F(OutputTest, LogLineFields) {
  g_logFile = dir_ / "karvo.log";
  g_runTimestamp = "2024-03-05T07:08:09";
  g_inputFile = "in/sale 1.xml";
  g_errorText = "Input file: Failed to open file.";
  WriteLogLine();
  g_deviceName = "FP2";
  g_errorText = "Receipt";
  WriteLogLine();
  EXPECT_EQ(ReadFile(g_logFile),
            "2024-03-05T07:08:09\tInput file: Failed to open file.\tin/sale 1.xml\t\n"
            "2024-03-05T07:08:09\tReceipt\tin/sale 1.xml\tFP2\n");
  g_deviceName.clear();
}

// The log path, unlike the result path, expands environment variables; a log under a missing
// folder is skipped, and no folders are made for it.
TEST_F(OutputTest, LogPathIsExpandedAndAnUnopenableLogIsSkipped) {
  setenv("KARVO_LOG_DIR", dir_.Dir().c_str(), 1);
  g_logFile = "$KARVO_LOG_DIR/x.log";
  g_runTimestamp = "T";
  g_inputFile = "f";
  g_errorText = "e";
  WriteLogLine();
  EXPECT_EQ(ReadFile(dir_ / "x.log"), "T\te\tf\t\n");
  g_logFile = dir_ / "no/such/folder.log";
  WriteLogLine();  // nothing happens
  EXPECT_FALSE(Exists(dir_ / "no"));
  unsetenv("KARVO_LOG_DIR");
}

// Each case appends its conf lines to the KalvexFP section, fails a run with 37, and checks both a
// piece of the raw bytes and the parser's flattened reading. Without XmlEncoding, text that is not
// UTF-8 is taken as the printer code page and written as UTF-8, while UTF-8 stays as it is; with
// XmlEncoding, printer-code-page bytes stay as they are, UTF-8 is converted to the declared
// encoding, characters it cannot hold become numeric references, and an undefined byte becomes a
// replacement reference.
TEST_F(OutputTest, ResultFileParsesInItsDeclaredEncoding) {
  struct Case {
    const char* name;
    std::string conf;   // device section lines
    std::string error;  // g_errorText of a run that failed with 37
    std::vector<std::string> entries;
    std::string parsed;  // as the parser reads it
    std::string bytes;   // as the file holds it
  } cases[] = {
      {"raw 0xFF in printer code page", "", "Invalid value \"\xFF\" for Type attribute.", {},
       "KalvexPellinOutput.ErrorCode=37\nKalvexPellinOutput.ErrorFP=0\n"
       "KalvexPellinOutput.ErrorDescription=Invalid value \"\xD1\x8F\" for Type attribute.\n",
       "&quot;\xD1\x8F&quot;"},
      {"entries in printer code page", "", "\xCF\xF0",
       {"Name=\"\xCF\xF0\"", "\t<Output Data=\"1\" Object=\"\xC0\" ID=\"\x98\" />",
        "Total=\"1.00\""},
       "KalvexPellinOutput.ErrorCode=37\nKalvexPellinOutput.ErrorFP=0\n"
       "KalvexPellinOutput.ErrorDescription=\xD0\x9F\xD1\x80\n"
       "Output.Data=1\nOutput.Object=\xD0\x90\nOutput.ID=\xEF\xBF\xBD\n"
       "Output.Name=\xD0\x9F\xD1\x80\nOutput.Total=1.00\n",
       "\t<Output Name=\"\xD0\x9F\xD1\x80\" Total=\"1.00\" />\n"},
      {"UTF-8 left as it is", "", "\xD0\x9F \xE2\x82\xAC", {"Name=\"\xD0\x96\""},
       "KalvexPellinOutput.ErrorCode=37\nKalvexPellinOutput.ErrorFP=0\n"
       "KalvexPellinOutput.ErrorDescription=\xD0\x9F \xE2\x82\xAC\nOutput.Name=\xD0\x96\n",
       "ErrorDescription=\"\xD0\x9F \xE2\x82\xAC\""},
      {"XmlEncoding names the printer code page", "XmlEncoding=windows-1251\n",
       "Invalid value \"\xFF\" for Type attribute.", {"Name=\"\xCF\xF0\""},
       "KalvexPellinOutput.ErrorCode=37\nKalvexPellinOutput.ErrorFP=0\n"
       "KalvexPellinOutput.ErrorDescription=Invalid value \"\xD1\x8F\" for Type attribute.\n"
       "Output.Name=\xD0\x9F\xD1\x80\n",
       "encoding=\"windows-1251\" ?>\n<KalvexPellinOutput ErrorCode=\"37\" ErrorFP=\"0\" "
       "ErrorDescription=\"Invalid value &quot;\xFF&quot; for Type attribute.\">\n"
       "\t<Output Name=\"\xCF\xF0\" />\n"},
      {"UTF-8 texts converted to the declared encoding", "XmlEncoding=windows-1251\n",
       "Unknown command \"\xD0\x98\xD0\xB7\xD1\x85\xD0\xBE\xD0\xB4\".",
       {"\t<Output Data=\"1\" Object=\"A\" ID=\"\xD0\x98\xD0\xB7\xD1\x85\xD0\xBE\xD0\xB4\" />",
        "Name=\"Caf\xC3\xA9 \xE2\x82\xAC\""},
       "KalvexPellinOutput.ErrorCode=37\nKalvexPellinOutput.ErrorFP=0\n"
       "KalvexPellinOutput.ErrorDescription=Unknown command "
       "\"\xD0\x98\xD0\xB7\xD1\x85\xD0\xBE\xD0\xB4\".\n"
       "Output.Data=1\nOutput.Object=A\nOutput.ID=\xD0\x98\xD0\xB7\xD1\x85\xD0\xBE\xD0\xB4\n"
       "Output.Name=Caf\xC3\xA9 \xE2\x82\xAC\n",
       "ID=\"\xC8\xE7\xF5\xEE\xE4\" />\n\t<Output Name=\"Caf&#233; \x88\" />\n"},
      {"a byte the declared encoding leaves undefined", "XmlEncoding=windows-1251\n",
       "Answer \x98", {"\t<Output Data=\"\x98\xC0\" />"},
       "KalvexPellinOutput.ErrorCode=37\nKalvexPellinOutput.ErrorFP=0\n"
       "KalvexPellinOutput.ErrorDescription=Answer \xEF\xBF\xBD\n"
       "Output.Data=\xEF\xBF\xBD\xD0\x90\n",
       "ErrorDescription=\"Answer &#65533;\">\n\t<Output Data=\"&#65533;\xC0\" />\n"},
      {"an encoding the system cannot write: references", "XmlEncoding=x-no-such\n",
       "\xD0\x96", {},
       "not well-formed", "ErrorDescription=\"&#1046;\""},
  };
  // Entries pile up across AddOutput calls, so each case clears them first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreeOutputs();
    Conf("[KalvexFP]\n" + c.conf);
    g_errorText = c.error;
    for (const std::string& e : c.entries) AddOutput(e);
    std::string bytes = Result(37);
    EXPECT_NE(bytes.find(c.bytes), std::string::npos) << bytes;
    if (c.parsed == "not well-formed") continue;  // the parser knows no such encoding either
    result_check::ParsedResult r = result_check::ParseResultFile(g_outputFile);
    EXPECT_TRUE(r.wellFormed) << r.text;
    EXPECT_EQ(r.text, c.parsed);
  }
}

// Refused values hold quotes, markup, spaces or colons, do not begin with a letter, end in a
// space, or run to 40 characters; 39 letters are still accepted. A refused value gives the plain
// declaration, one warning on standard error, and a file that still parses.
TEST_F(OutputTest, XmlEncodingThatIsNoEncodingNameIsNotSet) {
  struct Case {
    std::string value;
    bool used;
  } cases[] = {
      {"a\"b", false}, {"'", false},     {"<x>", false},   {"&", false},
      {"a b", false},  {"1251", false},  {"a:b", false},   {"-utf8", false},
      {"UTF-8 ", false}, {std::string(40, 'a'), false},
      {"UTF-8", true},  {"ISO-8859-5", true}, {"cp1251", true}, {"x.y_z", true},
      {std::string(39, 'a'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Conf("[KalvexFP]\nXmlEncoding=" + c.value + "\n");
    g_errorText = "Unknown command \"x\".";
    testing::internal::CaptureStderr();
    std::string bytes = Result(36);
    std::string err = testing::internal::GetCapturedStderr();
    std::string declaration = bytes.substr(0, bytes.find('\n') + 1);
    if (c.used) {
      EXPECT_EQ(declaration, "<?xml version=\"1.0\" encoding=\"" + c.value + "\" ?>\n");
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_EQ(declaration, kDecl);
    EXPECT_EQ(err, "XmlEncoding \"" + c.value +
                       "\" is not an encoding name: the result file names none.\n");
    result_check::ParsedResult r = result_check::ParseResultFile(g_outputFile);
    EXPECT_TRUE(r.wellFormed) << r.text;
    EXPECT_EQ(result_check::Attribute(r, "KalvexPellinOutput.ErrorDescription"),
              "Unknown command \"x\".");
  }
}

// Tabs, carriage returns and line feeds in any field become spaces, so "\r\n" turns into two
// spaces and the entry stays one line of four fields.
TEST_F(OutputTest, LogLineIsOneLineOfFourFields) {
  g_logFile = dir_ / "karvo.log";
  g_runTimestamp = "2024-03-05T07:08:09";
  g_inputFile = "in\tcoming/a\r\nb.xml";
  g_errorText = "line1\nline2\tfield\r";
  g_deviceName = "FP\t2";
  WriteLogLine();
  std::string log = ReadFile(g_logFile);
  EXPECT_EQ(log, "2024-03-05T07:08:09\tline1 line2 field \tin coming/a  b.xml\tFP 2\n");
  EXPECT_TRUE(result_check::IsOneLogLine(log));
  g_deviceName.clear();
}

// The result file a caller gave us keeps its link and its protection: a
// link is written through to its target, also one not made yet; a file the
// user cannot write (as an ordinary user: root may write any) is left as it
// was, and so is a FIFO, which is no file to replace.
TEST_F(OutputTest, ResultFileKeepsItsLinkAndItsProtection) {
  // The result path is a link to a file not yet made in another folder: the target receives the
  // result, the link itself remains a link, and no temporary file appears beside the target.
  ScratchDir shared;
  ASSERT_EQ(symlink((shared / "result.xml").c_str(), g_outputFile.c_str()), 0);
  std::string r = Result(0);
  EXPECT_EQ(ReadFile(shared / "result.xml"), r);
  EXPECT_EQ(r.substr(0, kDecl.size()), kDecl);
  struct stat st;
  ASSERT_EQ(lstat(g_outputFile.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(Exists(shared / "result.xml.tmp"));

  // A read-only file owned by the ordinary user and written as that user keeps its contents and
  // its 0444 mode, and no temporary file is left.
  const std::string own = dir_ / "own.out";
  WriteFile(own, "kept");
  test_support::GiveToOrdinaryUser(dir_.Dir());
  ASSERT_EQ(chmod(own.c_str(), 0444), 0);
  g_outputFile = own;
  EXPECT_EQ(test_support::AsOrdinaryUser([] {
              WriteResultFile(0);
              return 0;
            }),
            0);
  EXPECT_EQ(ReadFile(own), "kept");
  ASSERT_EQ(stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_FALSE(Exists(own + ".tmp"));

  // A FIFO at the result path stays a FIFO and gets no temporary file beside it.
  g_outputFile = dir_ / "fifo";
  ASSERT_EQ(mkfifo(g_outputFile.c_str(), 0644), 0);
  WriteResultFile(0);
  ASSERT_EQ(lstat(g_outputFile.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(Exists(g_outputFile + ".tmp"));
}
