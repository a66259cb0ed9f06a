// Every result code and status byte turns into its texts: short English,
// long English and long Bulgarian (code page 1251 bytes).
#include <gtest/gtest.h>
#include <iconv.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "fp_result.h"
#include "result_text.h"

namespace {

// Turns the UTF-8 tables below into the code page 1251 bytes the driver gives for Bulgarian, with
// at most 512 bytes out. A missing converter or unconvertible text returns a marker string, so the
// comparison fails instead of the test crashing.
std::string Cp1251(const std::string& utf8) {
  iconv_t cd = iconv_open("CP1251", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no iconv>";
  std::string in = utf8;
  char out[512];
  char* inp = &in[0];
  size_t inLeft = in.size();
  char* outp = out;
  size_t outLeft = sizeof out;
  size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return "<not convertible>";
  return std::string(out, static_cast<size_t>(outp - out));
}

// The texts for one nibble of a status byte, in the three forms that are checked.
struct NibbleText {
  const char* shortText;
  const char* en;
  const char* bg;
};

// Indexed by the high nibble, code >> 4, of codes 1 to 255.
const NibbleText kStates[16] = {
    {"OK", "F.P.: OK", "Ф.П.: ОК"},
    {"Paper out", "F.P.: paper out", "Ф.П.: няма хартия"},
    {"Daily registers overflow", "F.P.: daily registers overflow",
     "Ф.П.: препълване в общите регистри"},
    {"Invalid RTC date/time", "F.P.: not adjusted/wrong clock", "Ф.П.: несверен / грешен часовник"},
    {"Open fiscal receipt", "F.P.: opened fiscal receipt", "Ф.П.: отворен фискален бон"},
    {"Bill remainder not paid; Open receipt",
     "F.P.: account with remainder to be paid (opened receipt)",
     "Ф.П.: сметка с остатък за плащане (отворен бон)"},
    {"Open non-fiscal receipt", "F.P.: opened non fiscal receipt", "Ф.П.: отворен нефискален бон"},
    {"Bill payment finished; Open receipt", "F.P.: account payment finished (opened receipt)",
     "Ф.П.: сметка с приключено плащане (отворен бон)"},
    {"Fiscal memory is read-only", "F.P.: fiscal memory is read-only",
     "Ф.П.: фискална памет само за четене"},
    {"Wrong password or command not allowed", "F.P.: bad password or command not allowed",
     "Ф.П.: грешна парола или непозволена команда"},
    {"Missing display", "F.P.: missing display", "Ф.П.: липсващ външен дисплей"},
    {"24 hours without daily report", "F.P.: 24 hours without daily report blocked",
     "Ф.П.: 24 часа без дневен отчет (блокировка)"},
    {"Printer overheat", "F.P.: printer overheat", "Ф.П.: прегрят принтер"},
    {"Power down", "F.P.: power down", "Ф.П.: спад на напрежение във фискален бон"},
    {"Electronic journal is full", "F.P.: electronic journal overflow",
     "Ф.П.: препълване в електронната контролна лента"},
    {"Not enough conditions met", "F.P.: not enough conditions met", "Ф.П.: недостатъчни условия"},
};

// Indexed by the low nibble, code & 15. Rows 10 to 15 have no meaning of their own: the short text
// names the nibble and both long texts say unknown error.
const NibbleText kCommands[16] = {
    {"OK", "command: OK!", "команда: ОК!"},
    {"Invalid", "command: invalid!", "команда: невалидна!"},
    {"Illegal", "command: illegal!", "команда: непозволена!"},
    {"Denied because of uncommitted report", "command: denied because of uncommitted report!",
     "команда: непозволена поради ненулев отчет!"},
    {"Syntax error", "command: syntax error!", "команда: синтактична грешка!"},
    {"Syntax error / Input register overflow", "command: syntax error / input register overflow!",
     "команда: синтактична грешка / препълване на входните регистри!"},
    {"Syntax error / Input register is zero", "command: syntax error / input register is zero!",
     "команда: синтактична грешка / нулев входен регистър!"},
    {"Missing transaction for void", "command: missing transaction for void!",
     "команда: липсва транзакция която да се войдира!"},
    {"Insufficient subtotal", "command: insufficient subtotal!", "команда: недостатъчна налична сума!"},
    {"Tax groups conflict", "command: tax groups conflict!", "команда: конфликт в данъчните групи!"},
    {"0x0A", "command: unknown error!", "команда: непозната грешка!"},
    {"0x0B", "command: unknown error!", "команда: непозната грешка!"},
    {"0x0C", "command: unknown error!", "команда: непозната грешка!"},
    {"0x0D", "command: unknown error!", "команда: непозната грешка!"},
    {"0x0E", "command: unknown error!", "команда: непозната грешка!"},
    {"0x0F", "command: unknown error!", "команда: непозната грешка!"},
};

struct CodeText {
  const char* shortText;  // null: "Unknown error."
  const char* en;
  const char* bg;
};

// Result codes above 256. Codes 264 and 271 have no short text and fall back to "Unknown error.",
// while 272 has a short text but unknown-error long texts.
const std::map<int, CodeText> kCodes = {
    {257, {"Incorrect input data.", "incorrect input data!", "некоректни входни данни!"}},
    {258,
     {"Timeout while waiting for fiscal printer response.",
      "timeout while waiting for fiscal printer response!",
      "просрочено време за отговор от фискалния принтер!"}},
    {259,
     {"Negative response from FP.", "fiscal printer returned negative (NACK) response!",
      "отрицателен (NACK) отговор от фискалния принтер!"}},
    {260, {"CRC error.", "CRC error!", "грешна контролна сума!"}},
    {261,
     {"Wrong FP receipt; Communication error.", "bad fiscal printer response / communication error!",
      "получен е грешен отговор от фискалния принтер / грешка при комуникация!"}},
    {262,
     {"Wrong FP response content; Communication error.",
      "bad fiscal printer response data / communication error!",
      "получени са грешни данни от фискалния принтер / грешка при комуникация!"}},
    {263,
     {"The Fiscal Printer cannot complete the operation; Try again later.",
      "fiscal printer cannot complete the operation / try again later!",
      "фискалния принтер не може да изпълни операцията / опитайте по-късно!"}},
    {264, {nullptr, "invalid logo file!", "невалиден файл за лого!"}},
    {265,
     {"Fiscal Printer device cannot be found.", "fiscal printer device cannot be found!",
      "фискалния принтер не може да бъде открит!"}},
    {266,
     {"The Fiscal Printer is busy; Try again later.", "fiscal printer is busy / try again later!",
      "фискалния принтер е зает / опитайте по-късно!"}},
    {267,
     {"Wrong data block number; Communication error.",
      "bad data block number / communication error!",
      "различен номер на блок на данните / грешка при комуникация!"}},
    {268, {"File I/O error.", "file I/O error!", "входно / изходна грешка!"}},
    {269,
     {"The Fiscal Printer is busy more than expected.",
      "fiscal printer is busy (timeout while waiting)!",
      "фискалния принтер е зает (просрочено време за отговор)!"}},
    {270, {"Incompatible device; Not a FP/ECR.", "invalid device found!", "непознато устройство!"}},
    {271, {nullptr, "unknown error!", "непозната грешка!"}},
    {272,
     {"Item database in FP is not synchronized with PC file.", "unknown error!",
      "непозната грешка!"}},
};

// Starts every long text with the decimal code, then at least four hex digits of the code read as
// unsigned: 258 gives "258 (0102 hex) " and -1 gives "-1 (ffffffff hex) ".
std::string Prefix(int code) {
  char p[40];
  snprintf(p, sizeof p, "%d (%04x hex) ", code, static_cast<unsigned>(code));
  return p;
}

// What each text must be, built from the tables above.
std::string ExpectedShort(int code) {
  if (code == 0) return "Operation completed successfully.";
  // 0x41, for example, splits into state 4, "Open fiscal receipt", and command 1, "Invalid".
  if (code >= 1 && code <= 255)
    return std::string("FP: ") + kStates[code >> 4].shortText + "; Command: " +
           kCommands[code & 15].shortText + ".";
  auto it = kCodes.find(code);
  if (it != kCodes.end() && it->second.shortText) return it->second.shortText;
  // 256, negative codes and codes missing from the table all end here.
  return "Unknown error.";
}

std::string ExpectedLong(int code, bool bg) {
  std::string text;
  if (code == 0) {
    text = bg ? "операцията завърши успешно!" : "operation completed successfully!";
  } else if (code > 256) {
    auto it = kCodes.find(code);
    text = it != kCodes.end() ? (bg ? it->second.bg : it->second.en)
                              : (bg ? "непозната грешка!" : "unknown error!");
  } else {
    // 256 >> 4 is 16 and a negative code shifts to a negative value, both out of range, so the
    // unknown state text is used; code & 15 still picks a command row, so -1 gets row 15.
    int state = code >> 4;
    text = state >= 0 && state <= 15 ? (bg ? kStates[state].bg : kStates[state].en)
                                     : (bg ? "Ф.П.: непозната грешка" : "F.P.: unknown error");
    text += " / ";
    text += bg ? kCommands[code & 15].bg : kCommands[code & 15].en;
  }
  // Only the text is converted; the prefix is ASCII in both languages.
  return Prefix(code) + (bg ? Cp1251(text) : text);
}

std::string Short(int code) {
  char text[kShortErrorTextSize + 8];
  // The 8 extra bytes start as '#', so a write of more than kShortErrorTextSize bytes changes the
  // byte at that index.
  memset(text, '#', sizeof text);
  GetErrorText(code, text);
  EXPECT_EQ(text[kShortErrorTextSize], '#') << "wrote past 92 bytes for " << code;
  // Read up to the terminator the driver wrote.
  return text;
}

std::string Long(int code, int language) {
  char text[kLongErrorTextSize + 8];
  memset(text, '#', sizeof text);
  GetErrorTextLang(code, language, text);
  // The same guard, at kLongErrorTextSize.
  EXPECT_EQ(text[kLongErrorTextSize], '#') << "wrote past 140 bytes for " << code;
  return text;
}

TEST(ResultText, EveryCodeFrom0To272AndTheFallbacks) {
  std::vector<int> codes;
  for (int c = 0; c <= 272; ++c) codes.push_back(c);
  // Fallback codes on both sides of the range, the int extremes included.
  for (int c : {-1, -16, -255, 273, 300, 1000, 65536, INT_MAX, INT_MIN}) codes.push_back(c);
  for (int code : codes) {
    SCOPED_TRACE(code);
    std::string s = Short(code);
    EXPECT_EQ(s, ExpectedShort(code));
    // At most 91 characters leaves room for the terminator in the 92-byte text; the long texts
    // below likewise stay under 140.
    EXPECT_LE(s.size(), 91u);
    std::string en = Long(code, 0);
    EXPECT_EQ(en, ExpectedLong(code, false));
    // English is the default, so language 2 and -1 must give the same bytes as 0.
    EXPECT_EQ(Long(code, 2), en) << "any language but 1 is English";
    EXPECT_EQ(Long(code, -1), en);
    std::string bg = Long(code, kLanguageBulgarian);
    EXPECT_EQ(bg, ExpectedLong(code, true));
    EXPECT_LE(en.size(), 139u);
    EXPECT_LE(bg.size(), 139u);
  }
}

TEST(ResultText, WorkedExamples) {
  EXPECT_EQ(Short(0x41), "FP: Open fiscal receipt; Command: Invalid.");
  // State 1 with command nibble 0x0A: the short command text is just the nibble.
  EXPECT_EQ(Short(0x1A), "FP: Paper out; Command: 0x0A.");
  EXPECT_EQ(Short(16), "FP: Paper out; Command: OK.");
  // 256 lies past the nibble codes and is not in the table; 264 is in the table but has no short
  // text.
  EXPECT_EQ(Short(256), "Unknown error.");
  EXPECT_EQ(Short(264), "Unknown error.");
  EXPECT_EQ(Short(-1), "Unknown error.");
  EXPECT_EQ(Long(258, 0), "258 (0102 hex) timeout while waiting for fiscal printer response!");
  // In the long form 256 takes the nibble branch: state 16 is unknown and command nibble 0 reads
  // OK.
  EXPECT_EQ(Long(256, 0), "256 (0100 hex) F.P.: unknown error / command: OK!");
  EXPECT_EQ(Long(272, 1), "272 (0110 hex) " + Cp1251("непозната грешка!"));
  // -1 is shown as an unsigned hex value and gets the unknown state and command row 15.
  EXPECT_EQ(Long(-1, 0), "-1 (ffffffff hex) F.P.: unknown error / command: unknown error!");
  // "ОК" is Cyrillic, so the bytes are 0xCE 0xCA in code page 1251.
  EXPECT_EQ(Long(0x4C, 1), "76 (004c hex) \xd4.\xcf.: \xee\xf2\xe2\xee\xf0\xe5\xed "
                           "\xf4\xe8\xf1\xea\xe0\xeb\xe5\xed \xe1\xee\xed / "
                           "\xea\xee\xec\xe0\xed\xe4\xe0: \xed\xe5\xef\xee\xe7\xed\xe0\xf2\xe0 "
                           "\xe3\xf0\xe5\xf8\xea\xe0!");
  EXPECT_EQ(Long(0, 1), "0 (0000 hex) " + Cp1251("операцията завърши успешно!"));
  // The prefix "1 (0001 hex) " is 13 bytes, so these 8 bytes are the state text's start, which
  // must end in Cyrillic letters and not Latin ones.
  EXPECT_EQ(Long(1, 1).substr(13, 8), "\xd4.\xcf.: \xce\xca");
}

// The driver's own short tables, checked at the first and last of their 16 rows.
TEST(ResultText, ShortTablesHaveSixteenRows) {
  EXPECT_STREQ(g_stateTexts[0], "OK");
  EXPECT_STREQ(g_stateTexts[15], "Not enough conditions met");
  EXPECT_STREQ(g_commandResultTexts[9], "Tax groups conflict");
  EXPECT_STREQ(g_commandResultTexts[15], "0x0F");
}

}  // namespace
