/*
 * Tests conversion of text into the printer's code page and back, plus XML escaping. A table named
 * "<encoding>.<code page>" is read from the current folder as 4-byte records: up to three source
 * bytes, padded with zeros, then one target byte. ToPrinterCodePage replaces matching sequences
 * and copies everything else. The code page comes from the configuration or, without one, from the
 * country. The fixture loads a minimal configuration first and frees both the table and the
 * configuration after each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "codepage.h"
#include "config.h"
#include "run_state.h"
#include "scratch_dir.h"
#include "texts.h"

using test_support::ScopedCwd;
using test_support::ScratchDir;
using test_support::WriteFile;

namespace {

// Builds raw bytes from integers, so high bytes and embedded zeros need no escapes.
std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

class CodePageTest : public testing::Test {
 protected:
  // No CodePage key plus country "BG" selects page 1251, hence the ".1251" table names used below.
  void SetUp() override {
    g_errorText.clear();
    g_deviceName.clear();
    g_country = "BG";
    WriteFile(dir_ / "karvo.conf", "[KalvexFP]\nPort=\n");
    ASSERT_EQ(ConfigLoad(dir_ / "karvo.conf"), 0);
  }
  // The country is restored because some tests change it.
  void TearDown() override {
    FreeCodePageTable();
    ConfigFree();
    g_errorText.clear();
    g_country = "BG";
  }
  // Loads table bytes under the name "T.1251" from the test folder.
  int LoadTable(const std::string& bytes) {
    WriteFile(dir_ / "T.1251", bytes);
    // The table name is resolved against the working folder, which is switched only for the load.
    ScopedCwd cwd(dir_.Dir());
    return LoadCodePageTable("T");
  }
  ScratchDir dir_;
};

}  // namespace

TEST_F(CodePageTest, SubstitutionRules) {
  const std::string cyrA = Bytes({0xD0, 0x90});
  struct Case {
    const char* name;
    std::string table, text, expected;
  } cases[] = {
      {"two bytes to one", Bytes({0xD0, 0x90, 0, 0xC0}), "x" + cyrA + "y", "x\xC0y"},
      {"lone lead byte copied", Bytes({0xD0, 0x90, 0, 0xC0}), "\xD0" "A", "\xD0" "A"},
      {"lead byte at the end copied", Bytes({0xD0, 0x90, 0, 0xC0}), "A\xD0", "A\xD0"},
      {"first matching record wins",
       Bytes({0xE2, 0x82, 0, 0x01, 0xE2, 0x82, 0xAC, 0x88}), "\xE2\x82\xAC", "\x01\xAC"},
      {"three-byte record", Bytes({0xE2, 0x82, 0xAC, 0x88}), "\xE2\x82\xAC!", "\x88!"},
      {"one-byte record", Bytes({0xA4, 0, 0, 0x24}), "\xA4", "$"},
      {"record with a zero first byte ignored", Bytes({0, 0x90, 0, 0xC0, 0xD0, 0x90, 0, 0xC1}),
       cyrA, "\xC1"},
      {"ASCII never looked up", Bytes({0x41, 0, 0, 0x42}), "AAA", "AAA"},
      {"length not a multiple of 4", Bytes({0xD0, 0x90, 0, 0xC0, 0xD0, 0x91, 0, 0xC1, 0, 0}),
       cyrA, cyrA},
      {"shorter than one record", Bytes({0xD0, 0x90}), cyrA, cyrA},
  };
  // Trace of "first matching record wins": the record E2 82 then a zero pad matches the first two
  // input bytes. They become 01, AC is copied, and the later three-byte record is never tried.
  // Bytes below 0x80 are never looked up, and a record with a zero first byte is skipped. A table
  // shorter than one record, or whose length is not a multiple of 4, still loads but converts
  // nothing.
  for (const Case& c : cases) {
    ASSERT_EQ(LoadTable(c.table), 1) << c.name;
    EXPECT_EQ(ToPrinterCodePage(c.text), c.expected) << c.name;
  }
}

// Each call returns its own string, so a later call does not change an earlier result. Null and
// empty input both give an empty string.
TEST_F(CodePageTest, ConvertedTextsAreOwnedValues) {
  ASSERT_EQ(LoadTable(Bytes({0xD0, 0x90, 0, 0xC0, 0xD0, 0x91, 0, 0xC1})), 1);
  std::string a = ToPrinterCodePage("\xD0\x90");
  std::string b = ToPrinterCodePage("\xD0\x91");
  EXPECT_EQ(a + b, "\xC0\xC1");
  EXPECT_EQ(ToPrinterCodePage(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(ToPrinterCodePage(""), "");
}

// 1500 two-byte sequences become 1500 bytes. Of the 1000 letters after them, only 547 fit, since
// 1500 + 547 = 2047.
TEST_F(CodePageTest, ConvertedCopyHoldsAtMost2047Bytes) {
  ASSERT_EQ(LoadTable(Bytes({0xD0, 0x90, 0, 0xC0})), 1);
  std::string text;
  for (int i = 0; i < 1500; ++i) text += "\xD0\x90";
  EXPECT_EQ(ToPrinterCodePage(text), std::string(1500, '\xC0'));
  text += std::string(1000, 'z');
  std::string out = ToPrinterCodePage(text);
  EXPECT_EQ(out, std::string(1500, '\xC0') + std::string(547, 'z'));
}

// An empty table or one of 1048576 bytes still returns 1 but converts nothing. Trimmed by one
// record to 1048572 bytes, the same table is used.
TEST_F(CodePageTest, EmptyOrOversizedTableLoadsAsNone) {
  EXPECT_EQ(LoadTable(""), 1);
  EXPECT_EQ(ToPrinterCodePage("\xD0\x90"), "\xD0\x90");
  std::string big(1048576, '\0');
  big[0] = '\xD0';
  big[1] = '\x90';
  big[3] = '\xC0';
  EXPECT_EQ(LoadTable(big), 1);
  EXPECT_EQ(ToPrinterCodePage("\xD0\x90"), "\xD0\x90");
  big.resize(1048572);
  EXPECT_EQ(LoadTable(big), 1);
  EXPECT_EQ(ToPrinterCodePage("\xD0\x90"), "\xC0");
}

// A name with a path part, a leading dot, a blank or a line feed, or one of 600 characters,
// returns 0 as if the file were missing, even where such a file exists. The table then stays
// empty.
TEST_F(CodePageTest, MissingOrUnsafeTableName) {
  ScopedCwd cwd(dir_.Dir());
  WriteFile(dir_ / "secret.1251", Bytes({0xD0, 0x90, 0, 0xC0}));
  struct Case {
    std::string encoding, shown;
  } cases[] = {
      {"UTF-8", "UTF-8.1251"},
      {"../" + dir_.Dir().substr(dir_.Dir().rfind('/') + 1) + "/secret",
       "../" + dir_.Dir().substr(dir_.Dir().rfind('/') + 1) + "/secret.1251"},
      {dir_ / "secret", dir_ / "secret.1251"},
      {".hidden", ".hidden.1251"},
      {"a b", "a b.1251"},
      {"UTF-8\n", "UTF-8\n.1251"},
      {std::string(600, 'U'), std::string(600, 'U') + ".1251"},
  };
  for (const Case& c : cases) {
    g_errorText.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadCodePageTable(c.encoding), 0) << c.encoding;
    std::string expected = "Missing file \"" + c.shown + "\". Cannot convert XML encoded in \"" +
                           c.encoding + "\" to code page 1251.";
    std::string err = testing::internal::GetCapturedStderr();
    // Only messages shorter than kErrorTextSize are compared on stderr; g_errorText is checked for
    // every case and keeps at most 511 bytes.
    if (expected.size() < kErrorTextSize) {
      EXPECT_EQ(err, FieldText(expected) + "\n") << c.encoding;  // one line
    }
    EXPECT_EQ(g_errorText, expected.substr(0, 511)) << c.encoding;
    EXPECT_EQ(ToPrinterCodePage("\xD0\x90"), "\xD0\x90");
  }
  EXPECT_EQ(LoadCodePageTable("secret"), 1);  // a plain name in the folder is fine
  EXPECT_EQ(ToPrinterCodePage("\xD0\x90"), "\xC0");
}

TEST_F(CodePageTest, MissingTableTextIsCutAtACharacter) {
  std::string encoding;
  for (int i = 0; i < 300; ++i) encoding += "\xD0\x96";
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadCodePageTable(encoding), 0);
  // "Missing file \"" is 14 bytes: 248 letters and half of one reach 511.
  const std::string kept = "Missing file \"" + encoding.substr(0, 248 * 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kept + "\n");
  EXPECT_EQ(g_errorText, kept);
}

// Without CodePage, the country picks the page: "BG" gives 1251 and anything else, even "bg",
// gives 1250. CodePage is read as a C integer, so "01251" is octal: 512 + 128 + 40 + 1 = 681.
TEST_F(CodePageTest, CodePageFromConfigOrCountry) {
  ScopedCwd cwd(dir_.Dir());
  struct Case {
    std::string conf, country, expectedName;
  } cases[] = {
      {"[KalvexFP]\n", "BG", "X.1251"},
      {"[KalvexFP]\n", "RO", "X.1250"},
      {"[KalvexFP]\n", "bg", "X.1250"},
      {"[KalvexFP]\nCodePage=866\n", "BG", "X.866"},
      {"[KalvexFP]\nCodePage=01251\n", "BG", "X.681"},
  };
  for (const Case& c : cases) {
    WriteFile(dir_ / "karvo.conf", c.conf);
    ASSERT_EQ(ConfigLoad("karvo.conf"), 0);
    g_country = c.country;
    g_errorText.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadCodePageTable("X"), 0);
    testing::internal::GetCapturedStderr();
    // Checks a prefix 15 characters longer than the name, 14 for the opening text and 1 for the
    // closing quote.
    EXPECT_EQ(g_errorText.substr(0, 15 + c.expectedName.size()),
              "Missing file \"" + c.expectedName + "\"")
        << c.conf << c.country;
  }
}

TEST(CodePageGenerated, UtfTablesMapToTheWindowsCodePages) {
  struct Case {
    const char* file;
    std::string utf8, expected;
  } cases[] = {
      {"UTF-8.1251", "Продажба Ёё №", "\xCF\xF0\xEE\xE4\xE0\xE6\xE1\xE0 \xA8\xB8 \xB9"},
      {"utf-8.1251", "АЯ€", "\xC0\xDF\x88"},
      {"UTF-8.1250", "Łódź č Ř", "\xA3\xF3\x64\x9F \xE8 \xD8"},
      {"utf-8.1250", "Šš", "\x8A\x9A"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    std::string name = c.file;
    // The last four characters of the file name are the code page, and the name without its
    // five-character suffix is the encoding.
    std::string codePage = name.substr(name.size() - 4);
    WriteFile(dir / "karvo.conf", "[KalvexFP]\nCodePage=" + codePage + "\n");
    ASSERT_EQ(ConfigLoad(dir / "karvo.conf"), 0);
    ScopedCwd cwd(DATA_BUILD_DIR);
    ASSERT_EQ(LoadCodePageTable(name.substr(0, name.size() - 5)), 1) << c.file;
    EXPECT_EQ(ToPrinterCodePage(c.utf8), c.expected) << c.file;
    EXPECT_EQ(ToPrinterCodePage("plain ASCII"), "plain ASCII");
  }
  // Files already in the printer's code page load an empty table.
  WriteFile(dir / "karvo.conf", "[KalvexFP]\n");
  ASSERT_EQ(ConfigLoad(dir / "karvo.conf"), 0);
  ScopedCwd cwd(DATA_BUILD_DIR);
  // This name returns 1 yet converts nothing, leaving even a multi-byte sequence as it was.
  EXPECT_EQ(LoadCodePageTable("windows-1251"), 1);
  EXPECT_EQ(ToPrinterCodePage("\xC0\xD0\x90"), "\xC0\xD0\x90");
  FreeCodePageTable();
  ConfigFree();
}

// The five XML specials become named entities, tab, line feed and carriage return become numeric
// references, and other bytes below 0x20, NUL and 0x7F are dropped. Bytes from 0x80 on are copied.
TEST(CodePageEscape, EntitiesAndControlBytes) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"a\"b&c<d", "a&quot;b&amp;c&lt;d"},
      {"'x'>", "&apos;x&apos;&gt;"},
      {"tab\tlf\ncr\r", "tab&#9;lf&#10;cr&#13;"},
      {std::string("n\0u", 3) + "\x01\x1F\x7F" + "l", "nul"},
      {"\xD0\x90\xFF", "\xD0\x90\xFF"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeXml(c.text), c.expected) << c.text;
}

// Output stops at 2047 bytes and never splits an entity: 2044 plus "&amp;" would reach 2049, but
// 2042 plus it ends at exactly 2047. The size argument counts one byte more than the output may
// hold, so size 8 fits one "&lt;" and size 9 fits two.
TEST(CodePageEscape, CutBeforeAnEntityThatDoesNotFit) {
  std::string text = std::string(2044, 'a') + "&" + std::string(955, 'b');
  std::string out = EscapeXml(text);
  EXPECT_EQ(out, std::string(2044, 'a'));
  text = std::string(2042, 'a') + "&b";
  EXPECT_EQ(EscapeXml(text), std::string(2042, 'a') + "&amp;");
  EXPECT_EQ(EscapeXml(std::string(3000, 'c')), std::string(2047, 'c'));
  EXPECT_EQ(EscapeXml("<<", 8), "&lt;");
  EXPECT_EQ(EscapeXml("<<", 9), "&lt;&lt;");
  EXPECT_EQ(EscapeXml("abc", 0), "");
}

// When the whole input is valid UTF-8, a cut falls before a multi-byte character; otherwise it
// falls at any byte. The 300 quotes give 1800 bytes, and 123 two-byte letters then reach 2046,
// because a 124th would pass 2047.
TEST(CodePageEscape, CutKeepsUtf8CharactersWhole) {
  struct Case {
    std::string text;
    size_t size;
    std::string expected;
  } cases[] = {
      {"ab\xD0\x96\xD0\x96", 6, "ab\xD0\x96"},
      {"&\xE2\x82\xAC", 8, "&amp;"},
      {"ab\xC6\xC6\xC6", 4, "ab\xC6"},           // a single-byte page is cut anywhere
      {"ab\xD0\x96\xD0\x96\xFF", 6, "ab\xD0\x96\xD0"},  // not UTF-8 as a whole
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeXml(c.text, c.size), c.expected) << c.text;
  std::string quotes(300, '"');
  std::string text = quotes + "\xD0\x96";  // 1800 bytes of entities, then the letter
  for (int i = 0; i < 200; ++i) text += "\xD0\x96";
  std::string out = EscapeXml(text);
  EXPECT_TRUE(IsValidUtf8(out));
  EXPECT_EQ(out.size(), 2046u);
}

// Valid UTF-8 is returned as is. Other text is converted from the configured page, and unassigned
// bytes, pages iconv does not know and non-XML characters become EF BF BD, while tab and line feed
// stay. A lone lead byte is not valid UTF-8, so it is converted as a single 1251 byte.
TEST_F(CodePageTest, TextsForAUtf8ResultFile) {
  struct Case {
    const char* name;
    std::string conf, text, expected;
  } cases[] = {
      {"UTF-8 stays", "", "\xD0\x9F\xD1\x80 \xE2\x82\xAC", "\xD0\x9F\xD1\x80 \xE2\x82\xAC"},
      {"plain stays", "", "Total=\"1.00\"", "Total=\"1.00\""},
      {"from 1251", "", "\xCF\xF0 \xFF", "\xD0\x9F\xD1\x80 \xD1\x8F"},
      {"unassigned in 1251", "", "\x98!", "\xEF\xBF\xBD!"},
      {"from 1250", "CodePage=1250\n", "\xC8\xE8", "\xC4\x8C\xC4\x8D"},
      {"page iconv does not know", "CodePage=77777\n", "\xCF" "a", "\xEF\xBF\xBD" "a"},
      {"no XML character", "", "\xEF\xBF\xBF\x01\t\n", "\xEF\xBF\xBD\xEF\xBF\xBD\t\n"},
      {"lone lead byte", "", "\xD0", "\xD0\xA0"},
  };
  for (const Case& c : cases) {
    WriteFile(dir_ / "karvo.conf", "[KalvexFP]\n" + c.conf);
    ASSERT_EQ(ConfigLoad(dir_ / "karvo.conf"), 0);
    EXPECT_EQ(ToUtf8Text(c.text), c.expected) << c.name;
  }
}
