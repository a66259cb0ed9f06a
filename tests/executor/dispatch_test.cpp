// Command words, the Continue attribute and the success text, for commands
// that finish without touching the printer.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

#include "dispatch.h"
#include "run_state.h"

namespace {

// The status DispatchCommand returned, and everything it wrote to stderr.
struct DispatchRun {
  int status;
  std::string err;
};

// Callers pass XML that has a root element, since root is used unchecked. g_opCounter is set to 99
// first, so a test can see the dispatcher reset it to 0. A missing Command attribute is passed as
// "".
DispatchRun Dispatch(const std::string& xml) {
  TiXmlDocument doc;
  doc.Parse(xml.c_str());
  TiXmlElement* root = doc.RootElement();
  g_errorText.clear();
  g_opCounter = 99;
  const char* command = root->Attribute("Command");
  ::testing::internal::CaptureStderr();
  int status = DispatchCommand(command ? command : "", root);
  return {status, ::testing::internal::GetCapturedStderr()};
}

struct WordCase {
  const char* xml;
  int status;
  const char* text;  // g_errorText afterwards
};

// Words match case-insensitively but whole: "cash in" and "receipts" fail. On success, g_errorText
// holds Description if given, else the word as written, and nothing is printed. Failures print the
// text plus a newline, with status 36 for an unknown word, 37 from the report and journal
// handlers, and 38 when a sync database key is missing.
TEST(DispatchTest, CommandWordsAndResultTexts) {
  const WordCase cases[] = {
      // no Cash / Print children: the handler succeeds without the printer
      {"<KalvexPellin Command=\"cashin\"/>", 0, "cashin"},
      {"<KalvexPellin Command=\"CashOut\"/>", 0, "CashOut"},
      {"<KalvexPellin Command=\"NONFISCAL\"/>", 0, "NONFISCAL"},
      {"<KalvexPellin Command=\"NonFiscal\" Description=\"Daily notes\"/>", 0, "Daily notes"},
      // no DirectIO children, no display lines
      {"<KalvexPellin Command=\"DirectIO\"/>", 0, "DirectIO"},
      {"<KalvexPellin Command=\"linedisplay\"/>", 0, "linedisplay"},
      // the report handler is reached: no Type
      {"<KalvexPellin Command=\"REPORT\"/>", 37, "Invalid value \"(null)\" for Type attribute."},
      // the journal download is reached: no Type or File
      {"<KalvexPellin Command=\"ReadEJ\"/>", 37,
       "Missing \"File\" or \"Type\" attribute for ReadEJ command."},
      {"<KalvexPellin Command=\"sale\"/>", 36, "Unknown command \"sale\"."},
      {"<KalvexPellin Command=\"cash in\"/>", 36, "Unknown command \"cash in\"."},
      {"<KalvexPellin Command=\"\"/>", 36, "Unknown command \"\"."},
      {"<KalvexPellin Command=\"receipts\"/>", 36, "Unknown command \"receipts\"."},
      // the synchronisation is reached: no database file
      {"<KalvexPellin Command=\"SyncItems\"/>", 38, "Config key \"SyncItemDB\" is not defined."},
      {"<KalvexPellin Command=\"syncclients\" Type=\"1\"/>", 38,
       "Config key \"SyncClientDB\" is not defined."},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.xml);
    DispatchRun r = Dispatch(c.xml);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(g_errorText, c.text);
    // errors are printed, the success text is not
    EXPECT_EQ(r.err, c.status ? std::string(c.text) + "\n" : "");
    EXPECT_EQ(g_opCounter, 0);
  }
}

// Trailing blanks do not make "cashin" match, and the error quotes the whole 66-character word.
TEST(DispatchTest, OverlongCommandWordMatchesNothing) {
  std::string word = "cashin" + std::string(60, ' ');
  DispatchRun r = Dispatch("<KalvexPellin Command=\"" + word + "\"/>");
  EXPECT_EQ(r.status, 36);
  EXPECT_EQ(g_errorText, "Unknown command \"" + word + "\".");
}

// A successful command overwrites whatever g_errorText held before it.
TEST(DispatchTest, SuccessTextReplacesEarlierText) {
  TiXmlDocument doc;
  doc.Parse("<KalvexPellin Command=\"cashin\" Description=\"Till\"/>");
  g_errorText = "left over";
  EXPECT_EQ(DispatchCommand("cashin", doc.RootElement()), 0);
  EXPECT_EQ(g_errorText, "Till");
}

// Only leading decimal digits count: "02" gives 2, "2abc" gives 2, "0x1" gives 0, and no digits
// give 0. A value past int clamps to 2147483647. The -5 beforehand proves each value was written.
TEST(DispatchTest, ContinueIsReadAsLeadingDecimalDigits) {
  const struct {
    const char* value;
    int mode;
  } cases[] = {{"1", 1}, {"2", 2}, {"02", 2}, {"2abc", 2}, {"abc", 0}, {"", 0}, {"0x1", 0},
               {"99999999999999999999", 2147483647}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    g_continueMode = -5;
    Dispatch(std::string("<KalvexPellin Command=\"cashin\" Continue=\"") + c.value + "\"/>");
    EXPECT_EQ(g_continueMode, c.mode);
  }
  g_continueMode = 7;
  Dispatch("<KalvexPellin Command=\"cashin\"/>");
  EXPECT_EQ(g_continueMode, 7);  // absent: left alone
  g_continueMode = 0;
}

// Each check is an exact, case-sensitive compare, so "ro" and "BGX" match none. g_country is set
// back to BG afterwards.
TEST(DispatchTest, CountryTestsAreExact) {
  const struct {
    const char* country;
    bool ba, ro, bg, pa;
  } cases[] = {{"BG", false, false, true, false}, {"BA", true, false, false, false},
               {"RO", false, true, false, false}, {"PA", false, false, false, true},
               {"ro", false, false, false, false}, {"BGX", false, false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.country);
    g_country = c.country;
    EXPECT_EQ(IsCountryBA(), c.ba);
    EXPECT_EQ(IsCountryRO(), c.ro);
    EXPECT_EQ(IsCountryBG(), c.bg);
    EXPECT_EQ(IsCountryPA(), c.pa);
  }
  g_country = "BG";
}

}  // namespace
