/*
 * Turns the driver's integer result codes into readable text: a short English form, and a long
 * form in English or Bulgarian. In the short form, codes 1..255 are split into two nibbles: the
 * high nibble picks a printer-state text and the low nibble a command-result text, and the two are
 * joined into one line. Other nonzero codes are looked up in a table of per-code link and device
 * errors. The long form starts with the code in decimal and hex. It splits codes not above
 * FP_ERR_NO_STATUS_PACKET the same way and looks higher codes up in its own table. Every text is
 * assembled by Compose into the caller's buffer, which must hold kShortErrorTextSize or
 * kLongErrorTextSize bytes.
 */
#include "result_text.h"

#include <cstdio>
#include <initializer_list>

#include "fp_result.h"

// The Bulgarian texts are code page 1251 bytes; the comments show them.
// Short texts, indexed by the nibble.
const char g_stateTexts[16][kShortNibbleTextSize] = {
    "OK",
    "Paper out",
    "Daily registers overflow",
    "Invalid RTC date/time",
    "Open fiscal receipt",
    "Bill remainder not paid; Open receipt",
    "Open non-fiscal receipt",
    "Bill payment finished; Open receipt",
    "Fiscal memory is read-only",
    "Wrong password or command not allowed",
    "Missing display",
    "24 hours without daily report",
    "Printer overheat",
    "Power down",
    "Electronic journal is full",
    "Not enough conditions met",
};
// Indexed by the low nibble of a code. The last six entries name their own nibble in hex instead
// of a sentence, so every nibble 0..15 has a text.
const char g_commandResultTexts[16][kShortNibbleTextSize] = {
    "OK",
    "Invalid",
    "Illegal",
    "Denied because of uncommitted report",
    "Syntax error",
    "Syntax error / Input register overflow",
    "Syntax error / Input register is zero",
    "Missing transaction for void",
    "Insufficient subtotal",
    "Tax groups conflict",
    "0x0A",
    "0x0B",
    "0x0C",
    "0x0D",
    "0x0E",
    "0x0F",
};

namespace {

// One message in both languages; GetErrorTextLong picks a field by its bulgarian flag.
struct LongText {
  const char* en;
  const char* bg;  // code page 1251
};

// Long state texts, indexed by the high nibble (code >> 4) when that value is 0..15.
const LongText kStateLong[16] = {
    {"F.P.: OK",
     "\324.\317.: \316\312"},  // Ф.П.: ОК
    {"F.P.: paper out",
     "\324.\317.: \355\377\354\340 \365\340\360\362\350\377"},  // Ф.П.: няма хартия
    {"F.P.: daily registers overflow",
     "\324.\317.: \357\360\345\357\372\353\342\340\355\345 \342 \356\341\371\350\362\345 \360\345\343\350\361\362\360\350"},  // Ф.П.: препълване в общите регистри
    {"F.P.: not adjusted/wrong clock",
     "\324.\317.: \355\345\361\342\345\360\345\355 / \343\360\345\370\345\355 \367\340\361\356\342\355\350\352"},  // Ф.П.: несверен / грешен часовник
    {"F.P.: opened fiscal receipt",
     "\324.\317.: \356\362\342\356\360\345\355 \364\350\361\352\340\353\345\355 \341\356\355"},  // Ф.П.: отворен фискален бон
    {"F.P.: account with remainder to be paid (opened receipt)",
     "\324.\317.: \361\354\345\362\352\340 \361 \356\361\362\340\362\372\352 \347\340 \357\353\340\371\340\355\345 (\356\362\342\356\360\345\355 \341\356\355)"},  // Ф.П.: сметка с остатък за плащане (отворен бон)
    {"F.P.: opened non fiscal receipt",
     "\324.\317.: \356\362\342\356\360\345\355 \355\345\364\350\361\352\340\353\345\355 \341\356\355"},  // Ф.П.: отворен нефискален бон
    {"F.P.: account payment finished (opened receipt)",
     "\324.\317.: \361\354\345\362\352\340 \361 \357\360\350\352\353\376\367\345\355\356 \357\353\340\371\340\355\345 (\356\362\342\356\360\345\355 \341\356\355)"},  // Ф.П.: сметка с приключено плащане (отворен бон)
    {"F.P.: fiscal memory is read-only",
     "\324.\317.: \364\350\361\352\340\353\355\340 \357\340\354\345\362 \361\340\354\356 \347\340 \367\345\362\345\355\345"},  // Ф.П.: фискална памет само за четене
    {"F.P.: bad password or command not allowed",
     "\324.\317.: \343\360\345\370\355\340 \357\340\360\356\353\340 \350\353\350 \355\345\357\356\347\342\356\353\345\355\340 \352\356\354\340\355\344\340"},  // Ф.П.: грешна парола или непозволена команда
    {"F.P.: missing display",
     "\324.\317.: \353\350\357\361\342\340\371 \342\372\355\370\345\355 \344\350\361\357\353\345\351"},  // Ф.П.: липсващ външен дисплей
    {"F.P.: 24 hours without daily report blocked",
     "\324.\317.: 24 \367\340\361\340 \341\345\347 \344\355\345\342\345\355 \356\362\367\345\362 (\341\353\356\352\350\360\356\342\352\340)"},  // Ф.П.: 24 часа без дневен отчет (блокировка)
    {"F.P.: printer overheat",
     "\324.\317.: \357\360\345\343\360\377\362 \357\360\350\355\362\345\360"},  // Ф.П.: прегрят принтер
    {"F.P.: power down",
     "\324.\317.: \361\357\340\344 \355\340 \355\340\357\360\345\346\345\355\350\345 \342\372\342 \364\350\361\352\340\353\345\355 \341\356\355"},  // Ф.П.: спад на напрежение във фискален бон
    {"F.P.: electronic journal overflow",
     "\324.\317.: \357\360\345\357\372\353\342\340\355\345 \342 \345\353\345\352\362\360\356\355\355\340\362\340 \352\356\355\362\360\356\353\355\340 \353\345\355\362\340"},  // Ф.П.: препълване в електронната контролна лента
    {"F.P.: not enough conditions met",
     "\324.\317.: \355\345\344\356\361\362\340\362\372\367\355\350 \363\361\353\356\342\350\377"},  // Ф.П.: недостатъчни условия
};

// Long command texts, indexed by code & 0x0F. Since that mask gives 0..15 even for negative codes,
// every index stays inside the 16 entries, and nibbles 10..15 share one unknown-error text.
const LongText kCommandLong[16] = {
    {"command: OK!",
     "\352\356\354\340\355\344\340: \316\312!"},  // команда: ОК!
    {"command: invalid!",
     "\352\356\354\340\355\344\340: \355\345\342\340\353\350\344\355\340!"},  // команда: невалидна!
    {"command: illegal!",
     "\352\356\354\340\355\344\340: \355\345\357\356\347\342\356\353\345\355\340!"},  // команда: непозволена!
    {"command: denied because of uncommitted report!",
     "\352\356\354\340\355\344\340: \355\345\357\356\347\342\356\353\345\355\340 \357\356\360\340\344\350 \355\345\355\363\353\345\342 \356\362\367\345\362!"},  // команда: непозволена поради ненулев отчет!
    {"command: syntax error!",
     "\352\356\354\340\355\344\340: \361\350\355\362\340\352\362\350\367\355\340 \343\360\345\370\352\340!"},  // команда: синтактична грешка!
    {"command: syntax error / input register overflow!",
     "\352\356\354\340\355\344\340: \361\350\355\362\340\352\362\350\367\355\340 \343\360\345\370\352\340 / \357\360\345\357\372\353\342\340\355\345 \355\340 \342\365\356\344\355\350\362\345 \360\345\343\350\361\362\360\350!"},  // команда: синтактична грешка / препълване на входните регистри!
    {"command: syntax error / input register is zero!",
     "\352\356\354\340\355\344\340: \361\350\355\362\340\352\362\350\367\355\340 \343\360\345\370\352\340 / \355\363\353\345\342 \342\365\356\344\345\355 \360\345\343\350\361\362\372\360!"},  // команда: синтактична грешка / нулев входен регистър!
    {"command: missing transaction for void!",
     "\352\356\354\340\355\344\340: \353\350\357\361\342\340 \362\360\340\355\347\340\352\366\350\377 \352\356\377\362\356 \344\340 \361\345 \342\356\351\344\350\360\340!"},  // команда: липсва транзакция която да се войдира!
    {"command: insufficient subtotal!",
     "\352\356\354\340\355\344\340: \355\345\344\356\361\362\340\362\372\367\355\340 \355\340\353\350\367\355\340 \361\363\354\340!"},  // команда: недостатъчна налична сума!
    {"command: tax groups conflict!",
     "\352\356\354\340\355\344\340: \352\356\355\364\353\350\352\362 \342 \344\340\355\372\367\355\350\362\345 \343\360\363\357\350!"},  // команда: конфликт в данъчните групи!
    {"command: unknown error!",
     "\352\356\354\340\355\344\340: \355\345\357\356\347\355\340\362\340 \343\360\345\370\352\340!"},  // команда: непозната грешка!
    {"command: unknown error!",
     "\352\356\354\340\355\344\340: \355\345\357\356\347\355\340\362\340 \343\360\345\370\352\340!"},  // команда: непозната грешка!
    {"command: unknown error!",
     "\352\356\354\340\355\344\340: \355\345\357\356\347\355\340\362\340 \343\360\345\370\352\340!"},  // команда: непозната грешка!
    {"command: unknown error!",
     "\352\356\354\340\355\344\340: \355\345\357\356\347\355\340\362\340 \343\360\345\370\352\340!"},  // команда: непозната грешка!
    {"command: unknown error!",
     "\352\356\354\340\355\344\340: \355\345\357\356\347\355\340\362\340 \343\360\345\370\352\340!"},  // команда: непозната грешка!
    {"command: unknown error!",
     "\352\356\354\340\355\344\340: \355\345\357\356\347\355\340\362\340 \343\360\345\370\352\340!"},  // команда: непозната грешка!
};

// Pairs a result code with its short English sentence for codes outside the nibble range.
struct CodeText {
  int code;
  const char* text;
};

// Searched in order by GetErrorText. A code not listed here ends up as "Unknown error.".
const CodeText kShortCodes[] = {
    {257, "Incorrect input data."},
    {258, "Timeout while waiting for fiscal printer response."},
    {259, "Negative response from FP."},
    {260, "CRC error."},
    {261, "Wrong FP receipt; Communication error."},
    {262, "Wrong FP response content; Communication error."},
    {263, "The Fiscal Printer cannot complete the operation; Try again later."},
    {265, "Fiscal Printer device cannot be found."},
    {266, "The Fiscal Printer is busy; Try again later."},
    {267, "Wrong data block number; Communication error."},
    {268, "File I/O error."},
    {269, "The Fiscal Printer is busy more than expected."},
    {270, "Incompatible device; Not a FP/ECR."},
    {272, "Item database in FP is not synchronized with PC file."},
};

// Pairs a result code with its long English and Bulgarian sentences.
struct CodeLongText {
  int code;
  LongText text;
};

// Searched by GetErrorTextLong only for codes above FP_ERR_NO_STATUS_PACKET and not above
// kLastLinkCode. This list is separate from kShortCodes, so the short and long forms of one code
// come from different tables.
const CodeLongText kLongCodes[] = {
    {257,
     {"incorrect input data!",
      "\355\345\352\356\360\345\352\362\355\350 \342\365\356\344\355\350 \344\340\355\355\350!"}},  // некоректни входни данни!
    {258,
     {"timeout while waiting for fiscal printer response!",
      "\357\360\356\361\360\356\367\345\355\356 \342\360\345\354\345 \347\340 \356\362\343\356\342\356\360 \356\362 \364\350\361\352\340\353\355\350\377 \357\360\350\355\362\345\360!"}},  // просрочено време за отговор от фискалния принтер!
    {259,
     {"fiscal printer returned negative (NACK) response!",
      "\356\362\360\350\366\340\362\345\353\345\355 (NACK) \356\362\343\356\342\356\360 \356\362 \364\350\361\352\340\353\355\350\377 \357\360\350\355\362\345\360!"}},  // отрицателен (NACK) отговор от фискалния принтер!
    {260,
     {"CRC error!",
      "\343\360\345\370\355\340 \352\356\355\362\360\356\353\355\340 \361\363\354\340!"}},  // грешна контролна сума!
    {261,
     {"bad fiscal printer response / communication error!",
      "\357\356\353\363\367\345\355 \345 \343\360\345\370\345\355 \356\362\343\356\342\356\360 \356\362 \364\350\361\352\340\353\355\350\377 \357\360\350\355\362\345\360 / \343\360\345\370\352\340 \357\360\350 \352\356\354\363\355\350\352\340\366\350\377!"}},  // получен е грешен отговор от фискалния принтер / грешка при комуникация!
    {262,
     {"bad fiscal printer response data / communication error!",
      "\357\356\353\363\367\345\355\350 \361\340 \343\360\345\370\355\350 \344\340\355\355\350 \356\362 \364\350\361\352\340\353\355\350\377 \357\360\350\355\362\345\360 / \343\360\345\370\352\340 \357\360\350 \352\356\354\363\355\350\352\340\366\350\377!"}},  // получени са грешни данни от фискалния принтер / грешка при комуникация!
    {263,
     {"fiscal printer cannot complete the operation / try again later!",
      "\364\350\361\352\340\353\355\350\377 \357\360\350\355\362\345\360 \355\345 \354\356\346\345 \344\340 \350\347\357\372\353\355\350 \356\357\345\360\340\366\350\377\362\340 / \356\357\350\362\340\351\362\345 \357\356-\352\372\361\355\356!"}},  // фискалния принтер не може да изпълни операцията / опитайте по-късно!
    {264,
     {"invalid logo file!",
      "\355\345\342\340\353\350\344\345\355 \364\340\351\353 \347\340 \353\356\343\356!"}},  // невалиден файл за лого!
    {265,
     {"fiscal printer device cannot be found!",
      "\364\350\361\352\340\353\355\350\377 \357\360\350\355\362\345\360 \355\345 \354\356\346\345 \344\340 \341\372\344\345 \356\362\352\360\350\362!"}},  // фискалния принтер не може да бъде открит!
    {266,
     {"fiscal printer is busy / try again later!",
      "\364\350\361\352\340\353\355\350\377 \357\360\350\355\362\345\360 \345 \347\340\345\362 / \356\357\350\362\340\351\362\345 \357\356-\352\372\361\355\356!"}},  // фискалния принтер е зает / опитайте по-късно!
    {267,
     {"bad data block number / communication error!",
      "\360\340\347\353\350\367\345\355 \355\356\354\345\360 \355\340 \341\353\356\352 \355\340 \344\340\355\355\350\362\345 / \343\360\345\370\352\340 \357\360\350 \352\356\354\363\355\350\352\340\366\350\377!"}},  // различен номер на блок на данните / грешка при комуникация!
    {268,
     {"file I/O error!",
      "\342\365\356\344\355\356 / \350\347\365\356\344\355\340 \343\360\345\370\352\340!"}},  // входно / изходна грешка!
    {269,
     {"fiscal printer is busy (timeout while waiting)!",
      "\364\350\361\352\340\353\355\350\377 \357\360\350\355\362\345\360 \345 \347\340\345\362 (\357\360\356\361\360\356\367\345\355\356 \342\360\345\354\345 \347\340 \356\362\343\356\342\356\360)!"}},  // фискалния принтер е зает (просрочено време за отговор)!
    {270,
     {"invalid device found!",
      "\355\345\357\356\347\355\340\362\356 \363\361\362\360\356\351\361\362\342\356!"}},  // непознато устройство!
};

// The fallback sentences for one language: the success text, the text for an unlisted code, and
// the state text used when the high part of a code is outside 0..15.
struct Language {
  const char* success;
  const char* unknown;
  const char* unknownState;
};

const Language kEnglish = {"operation completed successfully!", "unknown error!",
                           "F.P.: unknown error"};
const Language kBulgarian = {
    "\356\357\345\360\340\366\350\377\362\340 \347\340\342\372\360\370\350 "
    "\363\361\357\345\370\355\356!",                                          // операцията завърши успешно!
    "\355\345\357\356\347\355\340\362\340 \343\360\345\370\352\340!",          // непозната грешка!
    "\324.\317.: \355\345\357\356\347\355\340\362\340 \343\360\345\370\352\340"  // Ф.П.: непозната грешка
};

// Upper bound of the kLongCodes search; a larger code gets the language's unknown sentence without
// being looked up.
constexpr int kLastLinkCode = FP_ERR_INCOMPATIBLE;

// Writes the pieces one after another into text[size], cutting at the end.
void Compose(char* text, size_t size, std::initializer_list<const char*> pieces) {
  // Counts bytes written so far. One byte of size is kept back for the terminator, so the result
  // is at most size - 1 characters; size must be at least 1.
  size_t used = 0;
  // Copies piece after piece and skips null pieces. Once the buffer is full, the rest is dropped.
  // Example: size 5 with pieces "ab" and "cde" stops at used 4 and gives "abcd".
  for (const char* p : pieces)
    while (p && *p && used + 1 < size) text[used++] = *p++;
  // Terminates the text even when nothing was copied, so an empty or null piece list yields an
  // empty string.
  text[used] = '\0';
}

// Builds "<code> (<hex> hex) " followed by a sentence in the chosen language and writes it into
// text, which needs room for kLongErrorTextSize bytes. A null text does nothing.
void GetErrorTextLong(int code, bool bulgarian, char* text) {
  if (!text) return;
  const Language& lang = bulgarian ? kBulgarian : kEnglish;
  char prefix[32];
  // The code is shown in decimal and as at least four hex digits. Example: 35 gives "35 (0023 hex)
  // ". A negative code prints as its unsigned hex value, which still fits in 32 bytes.
  std::snprintf(prefix, sizeof prefix, "%d (%04x hex) ", code, static_cast<unsigned>(code));
  if (code == FP_OK) {
    Compose(text, kLongErrorTextSize, {prefix, lang.success});
    return;
  }
  // Codes above FP_ERR_NO_STATUS_PACKET are link or device errors with one sentence each, not a
  // state and command pair.
  if (code > FP_ERR_NO_STATUS_PACKET) {
    const char* sentence = lang.unknown;
    if (code <= kLastLinkCode) {
      // The loop does not stop at the first match; codes in kLongCodes are distinct, so at most
      // one entry sets sentence.
      for (const CodeLongText& c : kLongCodes)
        if (c.code == code) sentence = bulgarian ? c.text.bg : c.text.en;
    }
    Compose(text, kLongErrorTextSize, {prefix, sentence});
    return;
  }
  // The high part of the code selects the printer state. A negative code gives a negative state,
  // so the unknown-state text is used instead of indexing the table.
  const int state = code >> 4;
  const char* statePart = state >= 0 && state <= 15
                              ? (bulgarian ? kStateLong[state].bg : kStateLong[state].en)
                              : lang.unknownState;
  const LongText& command = kCommandLong[code & 0x0F];
  // Example: code 35 has state 2 and command 3, giving the prefix, the daily-registers-overflow
  // state text, " / ", and the uncommitted-report command text.
  Compose(text, kLongErrorTextSize,
          {prefix, statePart, " / ", bulgarian ? command.bg : command.en});
}

}  // namespace

// Fills text, which needs kShortErrorTextSize bytes, with an English sentence; a null text does
// nothing. Unlike the long form, it adds no numeric prefix.
void GetErrorText(int code, char* text) {
  if (!text) return;
  if (code == FP_OK) {
    Compose(text, kShortErrorTextSize, {"Operation completed successfully."});
    return;
  }
  // Within 1..255, code >> 4 is 0..15, so both table lookups stay in bounds. Example: 0x94 (148)
  // gives "FP: Wrong password or command not allowed; Command: Syntax error.".
  if (code >= 1 && code <= 255) {
    Compose(text, kShortErrorTextSize,
            {"FP: ", g_stateTexts[code >> 4], "; Command: ", g_commandResultTexts[code & 0x0F], "."});
    return;
  }
  // Codes outside 0..255, including negative ones, are looked up here; the first match wins.
  for (const CodeText& c : kShortCodes) {
    if (c.code == code) {
      Compose(text, kShortErrorTextSize, {c.text});
      return;
    }
  }
  // Reached for any code that is not 0, not in 1..255 and not in kShortCodes.
  Compose(text, kShortErrorTextSize, {"Unknown error."});
}

// Long form in English.
void GetErrorTextEn(int code, char* text) { GetErrorTextLong(code, false, text); }

// Long form in Bulgarian, as code page 1251 bytes.
void GetErrorTextBg(int code, char* text) { GetErrorTextLong(code, true, text); }

void GetErrorTextLang(int code, int language, char* text) {
  // Only kLanguageBulgarian selects Bulgarian; any other value, including unknown ones, gives
  // English.
  GetErrorTextLong(code, language == kLanguageBulgarian, text);
}
