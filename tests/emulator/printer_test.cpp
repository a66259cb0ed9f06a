// The emulated printer's commands and state, driven with raw frames.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "fp_emulator.h"
#include "host_port.h"

using namespace fpemu_test;

namespace {

// Cmd fills this: a short answer's status byte, -1 left for a data answer whose sequence byte
// matches, and -2 for any answer that is neither, such as a wrong length, a wrong lead byte or
// another sequence.
struct Reply {
  int status = -1;      // short answer's status, -1 for a data answer
  std::string data;     // data answer's data
};

// Each test gets its own default-constructed Emulator, so journal, totals and databases start
// empty apart from what the emulator programs itself.
class PrinterTest : public ::testing::Test {
 protected:
  // The port is opened on emu.Path() only after Start succeeds; a fatal assert here keeps the test
  // body from running.
  void SetUp() override {
    ASSERT_TRUE(emu.Start());
    port.reset(new HostPort(emu.Path()));
    ASSERT_TRUE(port->ok());
  }
  // Sends one framed command and sorts the answer into a Reply; only the sequence byte of the last
  // frame sent is compared, so a stale answer to an earlier frame reads as -2.
  Reply Cmd(uint8_t cmd, const std::string& data = "") {
    // (seq + 1) % 223 + 0x20 always lands in 0x20..0xFE; from the starting 0 the first frame gets
    // 0x21.
    seq = static_cast<uint8_t>((seq + 1) % 223 + 0x20);
    port->Write(Frame(seq, cmd, data));
    Bytes a = port->ReadAnswer();
    Reply r;
    // A 7-byte answer led by 0x06 is a short status answer; a data answer needs 0x02 in front and
    // the frame's own sequence at index 2.
    if (a.size() == 7 && a[0] == 0x06) r.status = ShortStatus(a);
    else if (a.size() >= 7 && a[0] == 0x02 && a[2] == seq) r.data = AnswerData(a);
    else r.status = -2;
    return r;
  }
  // Status of the exchange; a data answer counts as accepted.
  int St(uint8_t cmd, const std::string& data = "") {
    int s = Cmd(cmd, data).status;
    // Only -1 becomes 0, so a data answer compares equal to success while -2 still differs from
    // every status.
    return s == -1 ? 0 : s;
  }
  // Left-justifies the text to at least 36 columns, then adds ";vat;price*qty". Sale("Bread", '1',
  // "0000001.20", "000001.000") gives the same string as kBread. snprintf cuts anything past 127
  // characters.
  static std::string Sale(const char* text, char vat, const char* price, const char* qty) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-36s;%c;%s*%s", text, vat, price, qty);
    return buf;
  }
  // Opens a receipt and sells Bread 2 x 1.20 in VAT group '2' and Milk 1 x 2.35 in group '1', so
  // the receipt stands at 4.75. Each step must answer status 0.
  void OpenSell() {
    ASSERT_EQ(St('0', "1;0000;0;0;0"), 0);
    ASSERT_EQ(St('1', Sale("Bread", '2', "0000001.20", "000002.000")), 0);
    ASSERT_EQ(St('1', Sale("Milk", '1', "0000002.35", "000001.000")), 0);
  }

  // emu is built before SetUp runs, and port only once it has started, hence the pointer. seq
  // holds the last sequence byte sent and is 0 before any command.
  fpemu::Emulator emu;
  std::unique_ptr<HostPort> port;
  uint8_t seq = 0;
};

TEST_F(PrinterTest, SaleWithChangeIsPrintedOnceClosed) {
  OpenSell();
  EXPECT_EQ(emu.CurrentDocument().kind, "fiscal");
  // The sale is not journalled while the receipt is open; the document shows up only when '8'
  // closes it.
  EXPECT_TRUE(emu.Journal().empty());
  // The subtotal answer is 2 x 1.20 + 2.35 = 4.75, in data form.
  EXPECT_EQ(Cmd('3', "0;0").data, "4.75");
  // Paying 20.00 against 4.75 leaves the 15.25 of change that the journal's last line shows.
  EXPECT_EQ(St('5', "0;0;0000020.00;0"), 0);
  EXPECT_EQ(St('8'), 0);
  auto j = emu.Journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].kind, "fiscal");
  EXPECT_TRUE(j[0].closed);
  EXPECT_EQ(j[0].lines, (std::vector<std::string>{"Bread 2.000 x 1.20 = 2.40 2", "Milk 1.000 x 2.35 = 2.35 1",
                                                  "TOTAL 4.75", "Cash 20.00", "CHANGE 15.25"}));
  // closed layout: the change at character 56
  std::string r = Cmd('r').data;
  // The size check keeps the scan at offset 56 inside the string.
  ASSERT_GT(r.size(), 56u);
  EXPECT_EQ(r[0], '0');
  double change = 0;
  int digit = -1;
  // %le takes the change and %1d one digit after the ';'; a count of 2 shows both fields are
  // there.
  EXPECT_EQ(std::sscanf(r.c_str() + 56, "%le;%1d", &change, &digit), 2);
  EXPECT_DOUBLE_EQ(change, 15.25);
  // first and second start at values the checks reject, so they pass only if sscanf wrote both.
  unsigned first = 0, second = 9;
  EXPECT_EQ(std::sscanf(Cmd('q').data.c_str(), "%u;%u", &first, &second), 2);
  // The first number of the 'q' answer must be the journal number of the receipt just closed.
  EXPECT_EQ(first, static_cast<unsigned>(j[0].number));
  EXPECT_EQ(second, 0u);
}

// Pays 1.00 of the 4.75 with payment type 1, so the receipt stays open and 'r' answers with its
// open-receipt layout.
TEST_F(PrinterTest, OpenReceiptStateHasEighteenFields) {
  OpenSell();
  ASSERT_EQ(St('5', "1;0;0000001.00;0"), 0);
  std::string r = Cmd('r').data;
  ASSERT_EQ(r.substr(0, 2), "1;");
  // n, c and d are checked only through the conversion count. f holds seven single characters with
  // no terminator and is read one element at a time.
  unsigned n;
  double a[8] = {0}, c;
  char f[7];
  int d;
  // The 18 conversions are 1 count, 3 amounts, 7 flag characters, 1 amount, 1 digit and 5 amounts.
  int got = std::sscanf(r.c_str() + 2, "%u;%le;%le;%le;%1c;%1c;%1c;%1c;%1c;%1c;%1c;%le;%1d;%le;%le;%le;%le;%le", &n,
                        &a[0], &a[1], &a[2], &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &c, &d, &a[3], &a[4],
                        &a[5], &a[6], &a[7]);
  EXPECT_EQ(got, 18) << r;
  // These match the milk line (group '1', 2.35) and the bread line (group '2', 2 x 1.20 = 2.40).
  EXPECT_DOUBLE_EQ(a[1], 2.35);
  EXPECT_DOUBLE_EQ(a[2], 2.40);
  EXPECT_EQ(f[3], '1');  // a payment was made
  EXPECT_EQ(f[4], '0');  // not paid up
}

// One refusal case: commands in before, each of which must answer 0, set up the state; then cmd
// with data must answer exactly status.
struct Refusal {
  const char* what;
  std::vector<std::pair<uint8_t, std::string>> before;
  uint8_t cmd;
  std::string data;
  int status;
};

// Each parameter runs in a fresh PrinterTest fixture, so one case's state never reaches the next.
class RefusalTest : public PrinterTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, PrinterRefusesWithStateAndReason) {
  const Refusal& c = GetParam();
  // Asserting 0 on each setup step lets a case fail only on the refusal it names.
  for (const auto& b : c.before) ASSERT_EQ(St(b.first, b.second), 0) << c.what;
  EXPECT_EQ(St(c.cmd, c.data), c.status) << c.what;
}

// kOpen is the data that opens a fiscal receipt. kBread sells one Bread at 1.20 in VAT group '1',
// padded to 36 columns as Sale pads it.
const std::string kOpen = "1;0000;0;0;0";
const std::string kBread = "Bread                               ;1;0000001.20*000001.000";

// In every row the high nibble of the expected status follows the state before the command: 0x0
// idle, 0x4 receipt open, 0x5 part paid, 0x7 paid in full, 0x6 non-fiscal open. The low nibble
// differs by reason, with 1 for an unknown command as the command-byte test also checks. "erase
// after a sale" ends with '8', so its printer is idle again.
INSTANTIATE_TEST_SUITE_P(
    Printer, RefusalTest,
    ::testing::Values(
        Refusal{"sale without receipt", {}, '1', kBread, 0x02},
        Refusal{"sale after part payment", {{'0', kOpen}, {'1', kBread}, {'5', "1;0;0000000.20;0"}}, '1', kBread, 0x52},
        Refusal{"sale after full payment", {{'0', kOpen}, {'1', kBread}, {'5', "0;0;0000005.00;0"}}, '1', kBread, 0x72},
        Refusal{"open on open receipt", {{'0', kOpen}}, '0', kOpen, 0x42},
        Refusal{"report with receipt open", {{'0', kOpen}}, '|', "Z", 0x42},
        Refusal{"report with non-fiscal open", {{'.', "1;0000;0"}}, '|', "X", 0x62},
        Refusal{"close unpaid", {{'0', kOpen}, {'1', kBread}}, '8', "", 0x42},
        Refusal{"cancel after payment", {{'0', kOpen}, {'1', kBread}, {'5', "1;0;0000000.20;0"}}, '9', "", 0x52},
        Refusal{"card beyond the total", {{'0', kOpen}, {'1', kBread}}, '5', "1;0;0000002.00;0", 0x48},
        Refusal{"void of what was not sold", {{'0', kOpen}, {'1', kBread}}, '<',
                "Bread                               ;2;0000001.20*000001.000", 0x47},
        Refusal{"bad VAT group", {{'0', kOpen}}, '1', "Bread                               ;9;0000001.20*000001.000",
                0x49},
        Refusal{"hex price", {{'0', kOpen}}, '1', "Bread                               ;1;0x1p3*000001.000", 0x44},
        Refusal{"date report with day 0", {}, '{', "000317;310317", 0x04},
        Refusal{"unknown command in receipt", {{'0', kOpen}}, 0xF0, "", 0x41},
        Refusal{"item with VAT group 9", {}, 'K', "00042;Bread               ;0000001.20;9;\x80", 0x09},
        Refusal{"item department 100", {}, 'K', "00042;Bread               ;0000001.20;1;\xE4", 0x04},
        Refusal{"quantity of an item never programmed", {}, 'K',
                "05000;                    ;0000001.00;#;\x80;  ;            ;2.000", 0x02},
        Refusal{"erase with a wrong service code", {}, 'K', "00000;Q907MX              ;0;$", 0x02},
        Refusal{"erase after a sale", {{'0', kOpen}, {'1', kBread}, {'5', "0;0;\";1"}, {'8', ""}}, 'K',
                "00000;Q907MW              ;0;$", 0x03},
        Refusal{"customer 0", {}, 'R', "P;0000;" + std::string(13 + 4 * 19, ' '), 0x04},
        Refusal{"item read by a short number", {}, 'k', "0042", 0x04}));

// An X report leaves the day's 4.75 of sales and the 0x10 flag in place. A Z report zeroes sales
// and receipt count, counts itself and clears the flag.
TEST_F(PrinterTest, ZReportZeroesTheDayAndXDoesNot) {
  OpenSell();
  ASSERT_EQ(St('5', "0;0;\";1"), 0);
  ASSERT_EQ(St('8'), 0);
  ASSERT_EQ(St('|', "X"), 0);
  EXPECT_DOUBLE_EQ(emu.GetTotals().dailySales, 4.75);
  // Bit 0x10 of the second byte of the ' ' answer is the flag this test ties to a day with sales
  // not yet in a Z report.
  EXPECT_EQ(Cmd(' ').data[1] & 0x10, 0x10);  // a day to report
  ASSERT_EQ(St('|', "Z"), 0);
  fpemu::Totals t = emu.GetTotals();
  EXPECT_DOUBLE_EQ(t.dailySales, 0);
  EXPECT_EQ(t.dailyReceipts, 0);
  EXPECT_EQ(t.zReports, 1);
  EXPECT_EQ(Cmd(' ').data[1] & 0x10, 0);
  auto j = emu.Journal();
  // Journal order is the receipt, the X report, then the Z report, which is numbered 1 as the
  // first Z.
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[1].title, "DAILY X REPORT");
  EXPECT_EQ(j[2].title, "DAILY Z REPORT");
  EXPECT_EQ(j[2].number, 1);
  EXPECT_NE(std::find(j[2].lines.begin(), j[2].lines.end(), "TOTAL 4.75"), j[2].lines.end());
}

// A part payment makes '9' refuse with 0x52. '5' with data "0;0;-" is then taken, and negative
// lines for the same amounts and groups bring the subtotal to 10.00 - 10.00 + 5.50 - 5.50 = 0.00.
// Closing then journals a zero receipt and adds nothing to daily sales.
TEST_F(PrinterTest, VoidPathEndsAPaidReceiptWithoutASale) {
  ASSERT_EQ(St('0', kOpen), 0);
  ASSERT_EQ(St('1', Sale("A", '1', "0000010.00", "000001.000")), 0);
  ASSERT_EQ(St('1', Sale("B", '2', "0000005.50", "000001.000")), 0);
  ASSERT_EQ(St('5', "1;0;0000001.00;0"), 0);
  ASSERT_EQ(St('9'), 0x52);
  EXPECT_EQ(St('5', "0;0;-"), 0);
  EXPECT_EQ(St('1', Sale("(void)", '1', "-000010.00", "000001.000")), 0);
  EXPECT_EQ(St('1', Sale("(void)", '2', "-000005.50", "000001.000")), 0);
  EXPECT_EQ(Cmd('3', "0;0").data, "0.00");
  EXPECT_EQ(St('5', "0;0;\";1"), 0);
  EXPECT_EQ(St('8'), 0);
  auto j = emu.Journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].lines.back(), "Cash 0.00");
  EXPECT_EQ(j[0].lines[j[0].lines.size() - 2], "TOTAL 0.00");
  EXPECT_DOUBLE_EQ(emu.GetTotals().dailySales, 0);
}

TEST_F(PrinterTest, CancelNonFiscalAndCashAreJournalled) {
  ASSERT_EQ(St('0', kOpen), 0);
  ASSERT_EQ(St('9'), 0);
  // Cmd rather than St, so -1 shows '.' answered with data instead of a short status.
  ASSERT_EQ(Cmd('.', "1;0000;0").status, -1);
  ASSERT_EQ(St(';', "1;0000;0;0000100.00"), 0);
  ASSERT_EQ(St('7', "Thank you                         "), 0);
  ASSERT_EQ(St('/'), 0);
  ASSERT_EQ(St(';', "1;0000;0;-000025.00;@Till"), 0);
  auto j = emu.Journal();
  ASSERT_EQ(j.size(), 3u);
  EXPECT_TRUE(j[0].cancelled);
  EXPECT_EQ(j[1].kind, "nonfiscal");
  EXPECT_EQ(j[1].lines, (std::vector<std::string>{"CASH IN 100.00", "Thank you"}));
  EXPECT_EQ(j[2].kind, "cash");
  EXPECT_EQ(j[2].lines, std::vector<std::string>{"CASH OUT 25.00 Till"});
  // The cancelled receipt stays in the journal, but CountDocuments("fiscal") still gives 0.
  EXPECT_EQ(emu.CountDocuments("fiscal"), 0);
}

// The 'a' answer holds ';' at offset 26, then a 5-digit id, 5-digit item count and 4-digit client
// count. The 'd' answer is 55 characters of payment names, each padded to 10 and followed by ';'.
// 'P' data reads back unchanged through 'p'.
TEST_F(PrinterTest, ReadingCommandsKeepTheirLayouts) {
  std::string a = Cmd('a').data;
  ASSERT_GE(a.size(), 40u);
  EXPECT_EQ(a[26], ';');
  unsigned short id;
  int items, clients;
  EXPECT_EQ(std::sscanf(a.c_str() + 27, "%5hu;%5d;%4d", &id, &items, &clients), 3);
  std::string d = Cmd('d').data;
  EXPECT_EQ(d.size(), 55u);
  EXPECT_EQ(d.substr(0, 10), "Cash      ");
  EXPECT_EQ(d.substr(11, 10), "Card      ");
  EXPECT_EQ(Cmd('P', "   0000100;   0000200").status, 0);
  EXPECT_EQ(Cmd('p').data, "   0000100;   0000200");
}

// Sends each byte from 0x20 to 0xFF once with no data. A byte counts as invalid only for a short
// status whose low nibble is 1; data answers (-1) and state refusals with other nibbles count as
// taken.
TEST_F(PrinterTest, KnownCommandBytesAreTakenAndOthersAreInvalid) {
  // Every byte the printer knows, sent without data to an idle printer.
  const std::string known = " !\"#$%&'()*+./0123456789:;<=BDEFGHIJKPRX`abcdefghijklmnopqrstuvwxyz{|}~\x7F";
  // The literal and CommandBytes() must agree, so a byte added to the command table without
  // updating this string fails here first.
  EXPECT_EQ(known, fpemu::CommandBytes());
  for (int c = 0x20; c <= 0xFF; ++c) {
    Reply r = Cmd(static_cast<uint8_t>(c));
    // -2 means the answer could not be matched to the frame; stopping there keeps later sequence
    // numbers from drifting.
    ASSERT_NE(r.status, -2) << std::hex << c;
    if (c == 'u') port->ReadAnswer();  // the end line of its (empty) stream
    bool invalid = r.status >= 0 && (r.status & 0x0F) == 1;
    EXPECT_EQ(invalid, known.find(static_cast<char>(c)) == std::string::npos) << std::hex << c;
  }
}

// A handler on a byte something else takes stops the emulator as it starts,
// with what takes the byte; every other byte of 0x20 to 0x7F is free.
TEST(CommandTable, RefusesAHandlerOnAByteSomethingElseTakes) {
  // Each byte here must be refused with exactly this text.
  const struct {
    int byte;
    const char* says;
  } kTaken[] = {
      {'L', "after STX, LEN '9' and SEQ '7' it starts the upload of the logo"},
      {'M', "after STX, LEN '9' and SEQ '7' it starts the upload of a numbered logo"},
      {0x1D, "it starts the unframed raw commands"},
      {0x00, "a control byte of the line, not a command"},
      {0x0A, "a control byte of the line, not a command"},
      {0x1F, "a control byte of the line, not a command"},
      {0x80, "no command of the printer's is from 0x80 on"},
      {0xFF, "no command of the printer's is from 0x80 on"},
  };
  for (const auto& t : kTaken)
    EXPECT_EQ(fpemu::CommandRowRefusal(static_cast<uint8_t>(t.byte)), t.says) << std::hex << t.byte;
  // Rows of TakenCommandBytes carrying this note must refuse with text that names the printer's
  // own command, whatever that command is.
  const std::string unanswered = "not answered: the printer takes it, fpemu says Invalid";
  std::string taken;
  // A taken byte refuses exactly when its note is non-empty, and every taken byte is collected for
  // the sweep below.
  for (const fpemu::TakenByte& t : fpemu::TakenCommandBytes()) {
    const std::string refusal = fpemu::CommandRowRefusal(t.byte);
    EXPECT_EQ(refusal.empty(), *t.note == 0) << std::hex << int{t.byte};
    if (t.note == unanswered) {
      EXPECT_THAT(refusal, ::testing::StartsWith("the printer takes it for its own command of "));
      EXPECT_THAT(refusal, ::testing::EndsWith(", which fpemu answers Invalid"));
    }
    taken += static_cast<char>(t.byte);
  }
  // Any byte in the command range that no row takes must have an empty refusal, meaning a handler
  // may be placed on it.
  for (int b = fpemu::kFirstCommandByte; b <= fpemu::kLastCommandByte; ++b) {
    if (taken.find(static_cast<char>(b)) != std::string::npos) continue;
    EXPECT_EQ(fpemu::CommandRowRefusal(static_cast<uint8_t>(b)), "") << std::hex << b;
  }
}

// Item records from the printer's side: the fixed offsets of the answer.
TEST_F(PrinterTest, ItemRecordKeepsEveryFixedOffset) {
  // Three 'K' writes build item 42. The full write sets name, price, VAT group 2, byte 0x85, "03",
  // the name's tail and 7. The '&' write sets the 12-digit code and the '#' write the quantity
  // 2.500. Name and price remain from the first write, so '&' and '#' writes leave them alone.
  const std::string blank12(12, ' ');
  EXPECT_EQ(St('K', "00042;Long item name 12345;0000012.50;2;\x85;03;tail of name;7"), 0);
  EXPECT_EQ(St('K', "00042;123456789012        ;0000001.00;&;\x80"), 0);
  EXPECT_EQ(St('K', "00042;                    ;0000001.00;#;\x80;  ;" + blank12 + ";2.500"), 0);
  std::string a = Cmd('k', "00042").data;
  // The answer is always 156 characters. The 20-character name ends at 26, price and group at 39,
  // and a 6-digit counter comes before a date-time with '-', ' ' and ':' at 75, 81 and 84.
  ASSERT_EQ(a.size(), 156u);
  EXPECT_EQ(a.substr(0, 27), "00042;Long item name 12345;");
  EXPECT_EQ(a.substr(27, 13), "0000012.50;2;");
  EXPECT_EQ(a.substr(66, 7), "000000;");  // counter before the date
  EXPECT_EQ(a[75], '-');
  EXPECT_EQ(a[81], ' ');
  EXPECT_EQ(a[84], ':');
  EXPECT_EQ(static_cast<uint8_t>(a[88]), 0x85);
  EXPECT_EQ(a.substr(89, 17), ";03;tail of name;");
  EXPECT_EQ(a.substr(106, 12), "0000002.500;");
  EXPECT_EQ(a.substr(118, 12), "00000000.00;");
  EXPECT_EQ(a.substr(130, 12), "0000000.000;");
  EXPECT_EQ(a.substr(142, 14), "7;123456789012");

  // An item never programmed keeps the layout, with a blank name, zero price and group 0. The
  // 12-character name tail at 93 and the code at 144 are spaces.
  std::string never = Cmd('k', "05000").data;
  ASSERT_EQ(never.size(), 156u);
  EXPECT_EQ(never.substr(0, 40), "05000;" + std::string(20, ' ') + ";0000000.00;0;");
  EXPECT_EQ(never.substr(93, 12), blank12);
  EXPECT_EQ(never.substr(144), blank12);
}

// The id, item count and client count come from the 'a' answer at the offsets
// ReadingCommandsKeepTheirLayouts checks.
TEST_F(PrinterTest, DatabaseIdentifierCountsItemsProgrammedWithAVatGroup) {
  auto info = [&](unsigned* id, int* items, int* clients) {
    std::string a = Cmd('a').data;
    return a.size() >= 40 && a[26] == ';' && std::sscanf(a.c_str() + 27, "%5u;%5d;%4d", id, items, clients) == 3;
  };
  unsigned id;
  int items, clients;
  ASSERT_TRUE(info(&id, &items, &clients));
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(items, 1000);  // items 1..1000 come programmed
  EXPECT_EQ(clients, 0);
  // Four writes go to the same item 2001, so the item count rises by one. The id reaches 2,
  // matching the two writes that carry VAT group '1'.
  EXPECT_EQ(St('K', "02001;Bread               ;0000001.20;1;\x80"), 0);
  EXPECT_EQ(St('K', "02001;Bread               ;0000001.30;1;\x80"), 0);
  EXPECT_EQ(St('K', "02001;5901234123457       ;0000001.00;&;\x80"), 0);
  EXPECT_EQ(St('K', "02001;                    ;0000001.00;#;\x80;  ;            ;1.000"), 0);
  // 7 + 13 + 4 x (1 + 18) = 96 characters; reading it back with 'R' "R;0003" returns it without
  // the leading "P;".
  std::string client = "P;0003;" + std::string(13, 'I') + ";" + std::string(18, 'N') + ";" + std::string(18, 'H') +
                       ";" + std::string(18, 'A') + ";" + std::string(18, 'C');
  ASSERT_EQ(client.size(), 96u);
  EXPECT_EQ(St('R', client), 0);
  EXPECT_EQ(Cmd('R', "R;0003").data, client.substr(2));
  const std::string b18 = ";" + std::string(18, ' ');
  // An unwritten client reads back as its number and blank fields in the same layout.
  EXPECT_EQ(Cmd('R', "R;0004").data, "0004;" + std::string(13, ' ') + b18 + b18 + b18 + b18);
  ASSERT_TRUE(info(&id, &items, &clients));
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(items, 1001);
  EXPECT_EQ(clients, 1);
  EXPECT_EQ(emu.ItemDatabaseId(), 2);

  // The same erase data the refusal table refuses after a sale is taken on this idle printer. It
  // sets id and item count to 0 and blanks item 1's 20-character name at offset 6.
  EXPECT_EQ(St('K', "00000;Q907MW              ;0;$"), 0);
  ASSERT_TRUE(info(&id, &items, &clients));
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(items, 0);
  EXPECT_EQ(Cmd('k', "00001").data.substr(6, 20), std::string(20, ' '));
}

// RefuseItem makes writes to item 7 alone answer 0x03. SetReportUncommitted raises the 0x10 day
// flag and makes the erase answer 0x03 too. Both are undone before the last write, which item 7
// then takes.
TEST_F(PrinterTest, ChosenRecordAndUnreportedDayAnswerResultThree) {
  emu.RefuseItem(7);
  EXPECT_EQ(St('K', "00007;Bread               ;0000001.20;1;\x80"), 0x03);
  EXPECT_EQ(St('K', "00008;Bread               ;0000001.20;1;\x80"), 0);
  EXPECT_EQ(Cmd(' ').data[1] & 0x10, 0);
  emu.SetReportUncommitted(true);
  EXPECT_EQ(Cmd(' ').data[1] & 0x10, 0x10);
  EXPECT_EQ(St('K', "00000;Q907MW              ;0;$"), 0x03);
  emu.SetReportUncommitted(false);
  emu.RefuseItem(7, false);
  EXPECT_EQ(St('K', "00007;Bread               ;0000001.20;1;\x80"), 0);
}

TEST_F(PrinterTest, IndexedValuesShareTheItemBytes) {
  // The selector 0x85 is the same byte item 42 carries at offset 88. Values are read back without
  // their padding, eight of them, with unset ones as 0.00000. 99999.00000 is taken but
  // 100000.00000 answers 0x05.
  EXPECT_EQ(St('K', "\x85; 1234.50000;   -0.25000;99999.00000"), 0);
  EXPECT_EQ(Cmd('k', "\x85").data,
            "\x85;1234.50000;-0.25000;99999.00000;0.00000;0.00000;0.00000;0.00000;0.00000");
  EXPECT_EQ(St('K', "\x85;100000.00000;0.00000;0.00000"), 0x05);
}

}  // namespace
