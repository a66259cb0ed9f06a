// receipt / refund against the emulated printer: the frames of each kind of
// document, the printed journal, the result file and the operation log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "karvo_fixture.h"
#include "receipt_frames.h"

namespace {

using namespace karvo_test;

// Free-text sale: text in 36, VAT group, price*quantity, adjustment.
Frame Sale(const std::string& text, const std::string& rest, char cmd = '1') {
  // Pads the text to 36 characters with spaces, which never shortens it, and puts ';' before the
  // rest. For example, Sale("Water", "2;...") is "Water", 31 spaces, ";2;...". cmd is '1', or '<'
  // for the RO void sale.
  return {cmd, Pad(text, 36) + ";" + rest};
}
// A free text line: command '7' with the text padded to 34 characters.
Frame Text(const std::string& text) { return {'7', Pad(text, 34)}; }

// The exact result file of a successful run. output is pasted in as the attributes of the one
// Output element, so a missing attribute such as Total simply leaves it out of the string.
std::string ResultWith(const std::string& output) {
  return "<?xml version=\"1.0\" ?>\n"
         "<KalvexPellinOutput ErrorCode=\"0\" ErrorFP=\"0\" ErrorDescription=\"\">\n"
         "\t<Output " +
         output +
         " />\n"
         "</KalvexPellinOutput>\n";
}

// One successful run: its configuration, its command file and everything it must leave behind.
struct ReceiptCase {
  const char* name;
  std::string conf;  // extra karvo.conf keys
  std::string root;  // root attributes
  std::string children;
  // The whole request sequence, compared frame by frame and in order.
  std::vector<Frame> frames;
  std::string output;  // attributes of the Output element
  // The op.log messages, in order, after RunCase empties the file.
  std::vector<std::string> opLog;
  std::string kind;                  // the journal's one document
  std::vector<std::string> printed;  // texts that must each appear once in it
};

// Runs successful receipts against the fixture's emulator. Cases within one test share the
// emulator, so receipt numbers count up from 000001 across them.
class ReceiptTest : public karvo_test::KarvoE2E {
 protected:
  // Checks, for a single run, the exit status, silence on standard error, the request frames, the
  // exact result file and op.log. It then checks that exactly one closed, uncancelled document of
  // the expected kind was printed and that nothing is left open.
  void RunCase(const ReceiptCase& c) {
    SCOPED_TRACE(c.name);
    dir.WriteConf(emu.Path(), c.conf);
    // Emptying op.log here means OpLogMessages holds only this run's messages.
    dir.WriteFile("op.log", "");
    // The journal keeps every earlier case's document, so the new one is found as the single entry
    // past this count.
    const size_t before = emu.Journal().size();
    // Only the recorded requests are cleared. The journal and the receipt numbering carry on.
    emu.ResetRecord();
    karvo_test::RunResult r = dir.RunCommand(CommandXml(c.root, c.children));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Frames(emu.Requests()), c.frames);
    EXPECT_EQ(dir.ResultFile(), ResultWith(c.output));
    EXPECT_EQ(dir.OpLogMessages(), c.opLog);
    EXPECT_EQ(emu.CurrentDocument().kind, "");
    std::vector<fpemu::PrintedDocument> journal = emu.Journal();
    ASSERT_EQ(journal.size(), before + 1);
    const fpemu::PrintedDocument& doc = journal.back();
    EXPECT_EQ(doc.kind, c.kind);
    EXPECT_TRUE(doc.closed);
    EXPECT_FALSE(doc.cancelled);
    // seen counts the lines that contain the text, so each text must appear on exactly one printed
    // line of the new document.
    for (const std::string& text : c.printed) {
      int seen = 0;
      for (const std::string& line : doc.lines) seen += line.find(text) != std::string::npos;
      EXPECT_EQ(seen, 1) << "printed \"" << text << "\"";
    }
  }
};

// Coffee is 2 x 1.50 = 3.00 and Water's 1.749 is sent as 1.75, so the total is 4.75. Cash of 20
// leaves change of 15.25. The leading spaces of "  Coffee" are gone from the sale frame.
TEST_F(ReceiptTest, SaleWithChange) {
  RunCase({"BG sale paid in cash with change",
           "",
           "Command=\"receipt\"",
           "<Item Description=\"  Coffee\" Price=\"1.5\" Quantity=\"2\"/>"
           "<Item Description=\"Water\" Price=\"1.749\" VatInfo=\"2\"/>"
           "<Payment Type=\"0\" Amount=\"20\"/>"
           "<Payment Type=\"1\" Amount=\"1\"/>",  // the change is not due
           Full(OpenSale(), {Sale("Coffee", "1;0000001.50*000002.000"),
                             Sale("Water", "2;0000001.75*000001.000"), kTotal, kTotal,
                             Pay("0;0;0000020.00;0"), kTotal, kTotal}),
           "Total=\"4.75\" Change=\"15.25\" ReceiptNumber=\"000001\"",
           {"BeginFiscalReceipt\tSALES", "PrintRecItem\tItem Coffee, Qty 2.000, Price 1.50",
            "PrintRecItem\tItem Water, Qty 1.000, Price 1.75", "PrintRecTotal\t0: 20.00",
            "EndFiscalReceipt"},
           "fiscal",
           {"Coffee", "Water"}});
}

// Prices rounded from their text, half away from zero; an empty VatInfo is
// group 1; a payment amount that rounds to 0 pays nothing (not the whole rest).
TEST_F(ReceiptTest, AmountsAsWritten) {
  // Rounding works from the text, so 1.005 becomes 1.01 and 0.145 becomes 0.15, for a total of
  // 1.16. The 0.001 payment rounds to 0, so only a total read is sent for it, and the whole 1.16
  // then goes as a type 0 payment.
  RunCase({"amounts as written",
           "",
           "Command=\"receipt\"",
           "<Item Description=\"Apple\" Price=\"1.005\" VatInfo=\"\"/>"
           "<Item Description=\"Bun\" Price=\"0.145\" VatInfo=\"2\"/>"
           "<Payment Type=\"1\" Amount=\"0.001\"/>",
           Full(OpenSale(), {Sale("Apple", "1;0000001.01*000001.000"),
                             Sale("Bun", "2;0000000.15*000001.000"), kTotal, kTotal, kTotal,
                             Pay("0;0;0000001.16;0")}),
           "Total=\"1.16\" Change=\"0.00\" ReceiptNumber=\"000001\"",
           {"BeginFiscalReceipt\tSALES", "PrintRecItem\tItem Apple, Qty 1.000, Price 1.01",
            "PrintRecItem\tItem Bun, Qty 1.000, Price 0.15", "PrintRecTotal\t0: 1.16",
            "EndFiscalReceipt"},
           "fiscal",
           {"Apple", "Bun"}});
}

TEST_F(ReceiptTest, DocumentKinds) {
  // The cases run in order on one emulator, so receipt numbers 000001 to 000004 follow across
  // them. Refunds are paid with a type 0 payment of 0.00. RefundReceipt "0042" is sent as written
  // but logged as 42. In the RO case the void sale of 5.00 with 10% off (4.50) leaves 5.00 - 4.50
  // = 0.50 to pay. In the PA case CompanyCity does not reach the frame: a field of 22 spaces
  // stands in its place, and a state read follows each total read.
  const std::vector<ReceiptCase> cases = {
      {"refund: remainder paid with 0, the refund's number reported",
       "",
       "Command=\"refund\" RefundReceipt=\"17\"",
       "<Item Description=\"Water\" Price=\"2\"/>",
       Full(OpenSale("4;" + std::string(13, ' ') + ";17"),
            {Sale("Water", "1;0000002.00*000001.000"), kTotal, kTotal, Pay("0;0;0000000.00;0")}),
       "Total=\"2.00\" Change=\"0.00\" ReceiptNumber=\"000001\"",
       {"BeginFiscalReceipt\tREFUND, Rcpt 17", "PrintRecItem\tItem Water, Qty 1.000, Price 2.00",
        "PrintRecTotal\t0: 0.00", "EndFiscalReceipt"},
       "refund",
       {"Water"}},
      {"refund with a client reference",
       "",
       "Command=\"receipt\" RefundReceipt=\"0042\" ClientID=\"77\"",
       "<Item Description=\"Water\" Price=\"2\"/>",
       Full(OpenSale("4;#77          ;0042"),
            {Sale("Water", "1;0000002.00*000001.000"), kTotal, kTotal, Pay("0;0;0000000.00;0")}),
       "Total=\"2.00\" Change=\"0.00\" ReceiptNumber=\"000002\"",
       {"BeginFiscalReceipt\tREFUND, Client #77, Rcpt 42",
        "PrintRecItem\tItem Water, Qty 1.000, Price 2.00", "PrintRecTotal\t0: 0.00",
        "EndFiscalReceipt"},
       "refund",
       {"Water"}},
      {"BG invoice with the customer fields",
       "DeferredPrint=1\n",
       "Command=\"receipt\" CompanyID=\"123456789\" CompanyName=\"Acme Ltd\" "
       "CompanyPerson=\"J. Doe\" CompanyVAT=\"BG123456789\" CompanyAddress=\"1 Main St\"",
       "<Item Description=\"Desk\" Price=\"100\"/>",
       Full({'0', "1;" + kPwd + ";0;0;1;" + Pad("Acme Ltd", 26) + ";" + Pad("J. Doe", 16) + ";" +
                      Pad("123456789", 13) + ";" + Pad("BG123456789", 13) + ";" +
                      Pad("1 Main St", 30)},
            {Sale("Desk", "1;0000100.00*000001.000"), kTotal, kTotal, Pay("0;0;0000100.00;0")}),
       "Total=\"100.00\" Change=\"0.00\" ReceiptNumber=\"000001\"",
       {"BeginFiscalReceipt\tSALES", "PrintRecItem\tItem Desk, Qty 1.000, Price 100.00",
        "PrintRecTotal\t0: 100.00", "EndFiscalReceipt"},
       "invoice",
       {"Desk"}},
      {"client reference, operator, detailed, VAT and deferred flags",
       "DetailedReceipt=1\nPrintVAT=257\nDeferredPrint=1\n",
       "Command=\"receipt\" ClientID=\"\" Operator=\"12\"",
       "<Item Description=\"Tea\" Price=\"1\" UnitName=\"pc\"/>",
       Full({'0', "12;" + kPwd + ";1;1;2;#            "},
            {Sale("Tea/pc", "1;0000001.00*000001.000"), kTotal, kTotal, Pay("0;0;0000001.00;0")}),
       "Total=\"1.00\" Change=\"0.00\" ReceiptNumber=\"000002\"",
       {"BeginFiscalReceipt\tINVOICE, Client #", "PrintRecItem\tItem Tea/pc, Qty 1.000, Price 1.00",
        "PrintRecTotal\t0: 1.00", "EndFiscalReceipt"},
       "fiscal",
       {"Tea/pc"}},
      {"RO: a void sale is command '<' with the absolute price",
       "Country=RO\n",
       "Command=\"receipt\"",
       "<Item Description=\"Juice\" Price=\"5\"/>"
       "<Item Description=\"Juice\" Price=\"5\" Quantity=\"-1\" Discount=\"10%\"/>",
       Full(OpenSale(), {Sale("Juice", "1;0000005.00*000001.000"),
                         Sale("Juice", "1;0000005.00*000001.000,-10.00%", '<'), kTotal, kTotal,
                         Pay("0;0;0000000.50;0")}),
       "Total=\"0.50\" Change=\"0.00\" ReceiptNumber=\"000003\"",
       {"BeginFiscalReceipt\tSALES", "PrintRecItem\tItem Juice, Qty 1.000, Price 5.00",
        "PrintRecItemVoid\tItem Juice, Qty 1.000, Price -5.00", "PrintRecTotal\t0: 0.50",
        "EndFiscalReceipt"},
       "fiscal",
       {}},
      {"PA fiscal document with buyer lines",
       "Country=PA\n",
       "Command=\"receipt\" Type=\"2\" CompanyName=\"Acme\" CompanyAddress=\"Street 1\" "
       "CompanyLine3=\"Panama\" CompanyCity=\"unused\" CompanyVAT=\"RUC-1\" "
       "AppliedToReceipt=\"A-7\" AppliedToReceiptDate=\"2024-01-02\"",
       "<Item Description=\"Rice\" Code=\"R1\" Price=\"3\" Quantity=\"2\" Description1=\"bag\" "
       "ISC=\"yes\"/>",
       Full({'0', "1;" + kPwd + ";2;0;1;" + Pad("Acme", 32) + ";" + Pad("Street 1", 32) + ";" +
                      Pad("Panama", 32) + ";" + Pad("RUC-1", 20) + ";" + std::string(22, ' ') +
                      ";" + Pad("A-7", 22) + ";" + Pad("2024-01-02", 16)},
            {{'1', Pad("R1", 20) + ";" + Pad("Rice", 30) + "$" + Pad("bag", 30) +
                       ";1; 5%;0000003.00*000002.000"},
             kTotal,
             kState,
             kTotal,
             kState,
             Pay("0;0;0000006.00;0")}),
       "Total=\"6.00\" Change=\"0.00\" ReceiptNumber=\"000004\"",
       {"BeginFiscalReceipt\tSALES", "PrintRecItem\tItem Rice, Qty 2.000, Price 3.00",
        "PrintRecTotal\t0: 6.00", "EndFiscalReceipt"},
       "document",
       {"Rice"}},
  };
  // Each case is checked by RunCase in the shared emulator.
  for (const ReceiptCase& c : cases) RunCase(c);
}

// DescriptionLength=3 cuts "Chocolate" to "Cho". DisplayLine1 is cut to 20 characters for '%', and
// an empty DisplayLine2 is still sent as 20 spaces with '&'. The 19-character ClientID leaves the
// open frame as OpenSale() gives it. DescriptionLength=200 falls back to 32, and ItemNameLength=5
// then has no effect. ItemNameLength=5 does apply when DescriptionLength is not set.
TEST_F(ReceiptTest, DescriptionLengthClientIdAndDisplay) {
  // A 40-character name, longer than 32, so the cut to 32 shows.
  const std::string longName(40, 'N');
  const std::vector<ReceiptCase> cases = {
      {"description cut to DescriptionLength; ClientID of 19 characters ignored; display",
       "DescriptionLength=3\n",
       "Command=\"receipt\" ClientID=\"1234567890123456789\"",
       "<Item Description=\"Chocolate\" Price=\"2\" DisplayLine1=\"Chocolate bar 2.00 EUR\" "
       "DisplayLine2=\"\"/>",
       Full(OpenSale(), {Sale("Cho", "1;0000002.00*000001.000"),
                         {'%', "Chocolate bar 2.00 E"},
                         {'&', std::string(20, ' ')},
                         kTotal,
                         kTotal,
                         Pay("0;0;0000002.00;0")}),
       "Total=\"2.00\" Change=\"0.00\" ReceiptNumber=\"000001\"",
       {"BeginFiscalReceipt\tSALES", "PrintRecItem\tItem Cho, Qty 1.000, Price 2.00",
        "PrintRecTotal\t0: 2.00", "EndFiscalReceipt"},
       "fiscal",
       {"Cho"}},
      {"DescriptionLength out of range gives 32",
       "DescriptionLength=200\nItemNameLength=5\n",
       "Command=\"receipt\"",
       "<Item Description=\"" + longName + "\" Price=\"1\"/>",
       Full(OpenSale(), {Sale(std::string(32, 'N'), "1;0000001.00*000001.000"), kTotal, kTotal,
                         Pay("0;0;0000001.00;0")}),
       "Total=\"1.00\" Change=\"0.00\" ReceiptNumber=\"000002\"",
       {"BeginFiscalReceipt\tSALES",
        "PrintRecItem\tItem " + std::string(32, 'N') + ", Qty 1.000, Price 1.00",
        "PrintRecTotal\t0: 1.00", "EndFiscalReceipt"},
       "fiscal",
       {std::string(32, 'N')}},
      {"ItemNameLength is the default of DescriptionLength",
       "ItemNameLength=5\n",
       "Command=\"receipt\"",
       "<Item Description=\"Chocolate\" Price=\"1\"/>",
       Full(OpenSale(),
            {Sale("Choco", "1;0000001.00*000001.000"), kTotal, kTotal, Pay("0;0;0000001.00;0")}),
       "Total=\"1.00\" Change=\"0.00\" ReceiptNumber=\"000003\"",
       {"BeginFiscalReceipt\tSALES", "PrintRecItem\tItem Choco, Qty 1.000, Price 1.00",
        "PrintRecTotal\t0: 1.00", "EndFiscalReceipt"},
       "fiscal",
       {"Choco"}},
  };
  for (const ReceiptCase& c : cases) RunCase(c);
}

// The printer answers the first total read with status 0x42. The run still succeeds: the frames
// are unchanged, 2.00 is paid and the receipt closes, but the result file has no Total attribute.
TEST_F(ReceiptTest, TotalRefusedAsIllegalIsLeftOut) {
  emu.AddFault({fpemu::FaultKind::Status, '3', 1, 1, 0x42});
  RunCase({"illegal total read",
           "",
           "Command=\"receipt\"",
           "<Item Description=\"Water\" Price=\"2\"/>",
           Full(OpenSale(), {Sale("Water", "1;0000002.00*000001.000"), kTotal, kTotal,
                             Pay("0;0;0000002.00;0")}),
           "Change=\"0.00\" ReceiptNumber=\"000001\"",
           {"BeginFiscalReceipt\tSALES", "PrintRecItem\tItem Water, Qty 1.000, Price 2.00",
            "PrintRecTotal\t0: 2.00", "EndFiscalReceipt"},
           "fiscal",
           {"Water"}});
}

// Bread and Milk sold as if no packet had come, each once.
ReceiptCase BreadAndMilk(const char* name) {
  // The expected run for Bread 1.20 and Milk 2.00, total 3.20, with no trace of any status packet.
  // The fault tests reuse it so that a packet that caused a resend or a double sale would fail the
  // frame comparison.
  return {name,
          "",
          "Command=\"receipt\"",
          "<Item Description=\"Bread\" Price=\"1.2\"/><Item Description=\"Milk\" Price=\"2\"/>",
          Full(OpenSale(), {Sale("Bread", "1;0000001.20*000001.000"),
                            Sale("Milk", "1;0000002.00*000001.000"), kTotal, kTotal,
                            Pay("0;0;0000003.20;0")}),
          "Total=\"3.20\" Change=\"0.00\" ReceiptNumber=\"000001\"",
          {"BeginFiscalReceipt\tSALES", "PrintRecItem\tItem Bread, Qty 1.000, Price 1.20",
           "PrintRecItem\tItem Milk, Qty 1.000, Price 2.00", "PrintRecTotal\t0: 3.20",
           "EndFiscalReceipt"},
          "fiscal",
          {"Bread", "Milk"}};
}

// A lone 0x1D (a status packet that lost its status bytes) 5 ms before the
// first sale's answer costs nothing but the packet.
TEST_F(ReceiptTest, ALoneStatusByteBeforeASalesAnswerCostsNothing) {
  // The fault's packet keeps a single byte and is delayed 5 ms.
  fpemu::Fault lone{fpemu::FaultKind::StatusPacket, '1', 1, 1};
  lone.packetBytes = 1;
  lone.delayMs = 5;
  emu.AddFault(lone);
  RunCase(BreadAndMilk("lone 0x1D before the first sale's answer"));
}

// A whole status packet whose bytes look like a NAK, written together with
// the first sale's answer, is only a packet: the line is sold once and the
// receipt closes at its own total.
TEST_F(ReceiptTest, AStatusPacketWithTheSalesAnswerSellsTheLineOnce) {
  // A whole packet whose status bytes include 0x15, written with the first sale's answer.
  fpemu::Fault packet{fpemu::FaultKind::StatusPacket, '1', 1, 1};
  packet.packetStatus = {0x80, 0x15, 0x80, 0x80};
  emu.AddFault(packet);
  RunCase(BreadAndMilk("1D 80 15 80 80 with the first sale's answer"));
}

// A status packet whose bytes look like a NAK ahead of every sale's answer,
// on lines that hand bytes over as real ports do: each line is sold once.
TEST(PacedStatusPackets, EveryLineIsSoldOnceHoweverThePortHandsThePacketOver) {
  // One way a port hands bytes over: the line speed, the bytes handed over at a time, random gaps
  // between pieces, and how far the first byte runs ahead of the rest.
  struct Line {
    const char* name;
    int baud, fifoBytes, randomGapMs, leadMs;
  } lines[] = {
      {"a byte at a time at 9600", 9600, 1, 0, 0},
      {"a byte at a time at 115200", 115200, 1, 0, 0},
      {"UART FIFOs at 9600", 9600, 0, 0, 0},
      {"random pieces", 0, 0, 2, 0},
      {"0x1D alone, the rest 2 ms later", 0, 0, 0, 2},
      {"0x1D alone, the rest 16 ms later", 0, 0, 0, 16},
  };
  // Ten items at 1.00 each, so a line sold twice would show as a total other than 10.00.
  constexpr int kLines = 10;
  std::string items;
  for (int i = 0; i < kLines; ++i)
    items += "<Item Description=\"Item" + std::to_string(i) + "\" Price=\"1\"/>";
  for (const Line& l : lines) {
    SCOPED_TRACE(l.name);
    fpemu::Options options;
    options.baud = l.baud;
    options.fifoBytes = l.fifoBytes;
    options.randomGapMs = l.randomGapMs;
    options.leadMs = l.leadMs;
    // A fresh emulator and directory for each shape, so each journal holds exactly this run's one
    // receipt and its numbering starts over.
    fpemu::Emulator emu(options);
    ASSERT_TRUE(emu.Start());
    fpemu::Fault packet{fpemu::FaultKind::StatusPacket, '1', 1, kLines};
    packet.packetStatus = {0x80, 0x15, 0x80, 0x80};
    emu.AddFault(packet);
    karvo_test::KarvoDir dir;
    dir.WriteConf(emu.Path());
    const karvo_test::RunResult r =
        dir.RunCommand(karvo_test::CommandXml("Command=\"receipt\"", items));
    EXPECT_EQ(r.status, 0) << r.err;
    // The total must be exactly 10.00, which proves no line was sold twice or lost.
    EXPECT_NE(dir.ResultFile().find("Total=\"10.00\""), std::string::npos) << dir.ResultFile();
    const std::vector<fpemu::PrintedDocument> journal = emu.Journal();
    ASSERT_EQ(journal.size(), 1u);
    // Each ItemN must appear on exactly one printed line of the one receipt.
    for (int i = 0; i < kLines; ++i) {
      int seen = 0;
      for (const std::string& printed : journal[0].lines)
        seen += printed.find("Item" + std::to_string(i)) != std::string::npos;
      EXPECT_EQ(seen, 1) << "Item" << i;
    }
    // Stops this shape's emulator before the next one starts.
    emu.Stop();
  }
}

// A PA document of Type 4 sends none of its items. After an open frame whose buyer fields are all
// blanks (32, 32, 32, 20, 22, 22 and 16 wide) come only the AdditionalLine text and the closing
// frames. The result file carries no Total.
TEST_F(ReceiptTest, PaDocumentOfTypeFourHasNoItems) {
  RunCase({"PA type 4",
           "Country=PA\n",
           "Command=\"receipt\" Type=\"4\"",
           "<Item Description=\"ignored\" Price=\"1\"/><AdditionalLine Message=\"Note\"/>",
           Full({'0', "1;" + kPwd + ";4;0;1;" + std::string(32, ' ') + ";" + std::string(32, ' ') +
                          ";" + std::string(32, ' ') + ";" + std::string(20, ' ') + ";" +
                          std::string(22, ' ') + ";" + std::string(22, ' ') + ";" +
                          std::string(16, ' ')},
                {Text("Note")}),
           "Change=\"0.00\" ReceiptNumber=\"000001\"",
           {"BeginFiscalReceipt\tSALES", "EndFiscalReceipt"},
           "document",
           {"Note"}});
}

// Codes are read in C notation, so "0x8" and "010" are both item 8. A code with a Price sends
// "$price". Department 5 goes with command '4' as the single byte \x85. A Description with a Code
// sells by text. The total is 2 x 1.20 + 1.10 - 1.00 + 30 + 2 + 1 = 35.50.
TEST_F(ReceiptTest, SalesByCodeAndDepartment) {
  emu.AddItem(7, "Bread", 1.20);
  emu.AddItem(8, "Milk", 0.90);
  RunCase({"programmed item, item with a price, void, department",
           "",
           "Command=\"receipt\"",
           "<Item Code=\"7\" Quantity=\"-2\"/>"
           "<Item Code=\"0x8\" Price=\"1.10\"/>"
           "<Item Code=\"010\" Price=\"1\" Quantity=\"-1\"/>"
           "<Item Description=\"Shoes\" Department=\"5\" Price=\"30\"/>"
           "<Item Description=\"Socks\" Price=\"2\"/>"
           "<Item Description=\"Sold by text\" Code=\"8\" Price=\"1\"/>",
           Full(OpenSale(), {{'2', "+00007*000002.000"},
                             {'2', "+00008$0000001.10*000001.000"},
                             {'2', "-00008$0000001.00*000001.000"},
                             {'4', Pad("Shoes", 36) + ";\x85;0000030.00*000001.000"},
                             // the department stays 5 but a sale by department needs the attribute
                             Sale("Socks", "1;0000002.00*000001.000"),
                             Sale("Sold by text", "1;0000001.00*000001.000"),
                             kTotal,
                             kTotal,
                             Pay("0;0;0000035.50;0")}),
           "Total=\"35.50\" Change=\"0.00\" ReceiptNumber=\"000001\"",
           {"BeginFiscalReceipt\tSALES", "PrintRecItem\tItem 7, Qty 2.000",
            "PrintRecItem\tItem 8, Qty 1.000, Price 1.10",
            "PrintRecItemVoid\tItem 8, Qty 1.000, Price 1.00",
            "PrintRecItem\tItem Shoes, Qty 1.000, Price 30.00",
            "PrintRecItem\tItem Socks, Qty 1.000, Price 2.00",
            "PrintRecItem\tItem Sold by text, Qty 1.000, Price 1.00", "PrintRecTotal\t0: 35.50",
            "EndFiscalReceipt"},
           "fiscal",
           {"Shoes", "Socks", "Sold by text"}});
}

// Alpha is 10 - 10% = 9.00 and Bravo is 10 - 1.50 = 8.50. Only Charlie's 5% surcharge is sent,
// giving 10.50, while Delta counts -2.00, for 26.00 in all. The Subtotal with no adjustment sends
// nothing. Loyalty's 5% off gives 24.70 and the surcharge of 1 gives 25.70. Delta's empty PostLine
// prints nothing.
TEST_F(ReceiptTest, DiscountsSurchargesAndSubtotals) {
  RunCase({"item and subtotal adjustments",
           "",
           "Command=\"receipt\"",
           "<Item Description=\"Alpha\" Price=\"10\" Discount=\"10%\"/>"
           "<Item Description=\"Bravo\" Price=\"10\" Discount=\"1.5 off\"/>"
           "<Item Description=\"Charlie\" Price=\"10\" Discount=\"3\" Surcharge=\"5%\"/>"
           "<Item Description=\"Delta\" Price=\"-2\" PreLine=\"Return\" PostLine=\"\"/>"
           "<Subtotal Description=\"never printed\"/>"
           "<Subtotal Description=\"Loyalty\" Discount=\"5%\"/>"
           "<Subtotal Surcharge=\"1\"/>",
           Full(OpenSale(), {Sale("Alpha", "1;0000010.00*000001.000,-10.00%"),
                             Sale("Bravo", "1;0000010.00*000001.000:-000001.50"),
                             Sale("Charlie", "1;0000010.00*000001.000,005.00%"),
                             Text("Return"),
                             Sale("Delta", "1;-000002.00*000001.000"),
                             Text("Loyalty"),
                             {'3', "1;0, -5.00%"},
                             {'3', "1;0:0000001.00"},
                             kTotal,
                             kTotal,
                             Pay("0;0;0000025.70;0")}),
           "Total=\"25.70\" Change=\"0.00\" ReceiptNumber=\"000001\"",
           {"BeginFiscalReceipt\tSALES", "PrintRecItem\tItem Alpha, Qty 1.000, Price 10.00",
            "PrintRecItem\tItem Bravo, Qty 1.000, Price 10.00",
            "PrintRecItem\tItem Charlie, Qty 1.000, Price 10.00",
            "PrintRecItemVoid\tItem Delta, Qty 1.000, Price -2.00", "PrintRecTotal\t0: 25.70",
            "EndFiscalReceipt"},
           "fiscal",
           {"Alpha", "Bravo", "Charlie", "Delta", "Return", "Loyalty"}});
}

// Payment 1 is named "Card", so Type "Card" sends type 1. Its 50 is cut to the 7.00 still due
// after 3.00 of type 2. Once nothing is due, the later type 0 payments send only total reads. In
// the second case "0x1" is type 1, and the empty type and amount pay the remaining 6.00 as type 0.
// The log keeps "0x1" and "" as written.
TEST_F(ReceiptTest, PaymentsByNumberAndByName) {
  emu.SetPaymentName(1, "Card");
  const std::vector<ReceiptCase> cases = {
      {"card by name cut to the total, the rest in cash",
       "",
       "Command=\"receipt\"",
       "<Item Description=\"Apple\" Price=\"10\"/>"
       "<Payment Type=\"2\" Amount=\"3\"/>"
       "<Payment Type=\"Card\" Amount=\"50\"/>"
       "<Payment Type=\"0\"/>"
       "<Payment Type=\"0\" Amount=\"5\"/>",  // nothing due any more: not sent
       Full(OpenSale(),
            {Sale("Apple", "1;0000010.00*000001.000"), kTotal, kTotal, Pay("2;0;0000003.00;0"),
             kTotal, Pay("1;0;0000007.00;0"), kTotal, kTotal, kTotal}),
       "Total=\"10.00\" Change=\"0.00\" ReceiptNumber=\"000001\"",
       {"BeginFiscalReceipt\tSALES", "PrintRecItem\tItem Apple, Qty 1.000, Price 10.00",
        "PrintRecTotal\t2: 3.00", "PrintRecTotal\tCard: 7.00", "EndFiscalReceipt"},
       "fiscal",
       {"Apple"}},
      {"type in C notation and an empty type, logged as written",
       "",
       "Command=\"receipt\"",
       "<Item Description=\"Pear\" Price=\"10\"/>"
       "<Payment Type=\"0x1\" Amount=\"4\"/>"
       "<Payment Type=\"\" Amount=\"\"/>",
       Full(OpenSale(), {Sale("Pear", "1;0000010.00*000001.000"), kTotal, kTotal,
                         Pay("1;0;0000004.00;0"), kTotal, Pay("0;0;0000006.00;0"), kTotal}),
       "Total=\"10.00\" Change=\"0.00\" ReceiptNumber=\"000002\"",
       {"BeginFiscalReceipt\tSALES", "PrintRecItem\tItem Pear, Qty 1.000, Price 10.00",
        "PrintRecTotal\t0x1: 4.00", "PrintRecTotal\t: 6.00", "EndFiscalReceipt"},
       "fiscal",
       {"Pear"}},
  };
  for (const ReceiptCase& c : cases) RunCase(c);
}

// Status 0x44 on the total read ends the first run with 39 and leaves a fiscal receipt open. The
// next run, after the name and status reads, cancels it with '9' before opening its own receipt,
// and the journal shows the first receipt cancelled.
TEST_F(ReceiptTest, ReceiptLeftOpenIsCancelledFirst) {
  // An interrupted run leaves a receipt open: the total read fails.
  emu.AddFault({fpemu::FaultKind::Status, '3', 1, 1, 0x44});
  karvo_test::RunResult first =
      dir.RunCommand(CommandXml("Command=\"receipt\"", "<Item Description=\"Lost\" Price=\"3\"/>"));
  ASSERT_EQ(first.status, 39) << first.err;
  ASSERT_EQ(emu.CurrentDocument().kind, "fiscal");

  emu.ResetRecord();
  karvo_test::RunResult r =
      dir.RunCommand(CommandXml("Command=\"receipt\"", "<Item Description=\"Kept\" Price=\"1\"/>"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Frame> frames = Frames(emu.Requests());
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(frames[1], kStatus);
  EXPECT_EQ(frames[2], Frame({'9', ""}));
  EXPECT_EQ(frames[3], OpenSale());
  std::vector<fpemu::PrintedDocument> journal = emu.Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_TRUE(journal[0].cancelled);
  EXPECT_FALSE(journal[1].cancelled);
  EXPECT_TRUE(journal[1].closed);
}

// The cancel is refused with 0x42, so the open receipt is closed at zero instead. A "(void)" sale
// of -3.00 undoes Lost's 3.00, and then come a total read, a payment, the close and the new sale.
TEST_F(ReceiptTest, ReceiptLeftOpenIsVoidedWhenCancelIsRefused) {
  emu.AddFault({fpemu::FaultKind::Status, '3', 1, 1, 0x44});
  ASSERT_EQ(
      dir.RunCommand(CommandXml("Command=\"receipt\"", "<Item Description=\"Lost\" Price=\"3\"/>"))
          .status,
      39);
  emu.AddFault({fpemu::FaultKind::Status, '9', 1, 1, 0x42});
  emu.ResetRecord();
  karvo_test::RunResult r =
      dir.RunCommand(CommandXml("Command=\"receipt\"", "<Item Description=\"Kept\" Price=\"1\"/>"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Frame> frames = Frames(emu.Requests());
  std::vector<Frame> expected = {
      kNames,          kStatus, {'9', ""}, kState, Sale("(void)", "1;-000003.00*000001.000"),
      kTotal,  // nothing may be due before the zero receipt closes
      Pay("0;0;\";1"), kClose,  OpenSale()};
  ASSERT_GE(frames.size(), expected.size());
  // Only the first nine frames are compared. The new receipt's own frames follow them.
  EXPECT_EQ(std::vector<Frame>(frames.begin(), frames.begin() + 9), expected);
  std::vector<fpemu::PrintedDocument> journal = emu.Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_TRUE(journal[0].closed);
  EXPECT_TRUE(journal[1].closed);
  EXPECT_EQ(emu.CurrentDocument().kind, "");
  EXPECT_DOUBLE_EQ(emu.GetTotals().dailySales, 1.00);  // the voided receipt sold nothing
}

// Continue=1 sells Second into the receipt left open and pays 3.00 + 2.00 = 5.00. It sends no name
// read, status read, cancel or open, and the journal keeps its one document. Continue=2 without
// items sends only the name and status reads and prints nothing. Its result file has no Output
// element.
TEST_F(ReceiptTest, ContinueModes) {
  emu.AddFault({fpemu::FaultKind::Status, '3', 1, 1, 0x44});
  ASSERT_EQ(
      dir.RunCommand(CommandXml("Command=\"receipt\"", "<Item Description=\"First\" Price=\"3\"/>"))
          .status,
      39);

  // Continue 1: no cancelling and no opening; the receipt left open is finished.
  emu.ResetRecord();
  // Emptying op.log keeps the earlier failed run's messages out of the check below.
  dir.WriteFile("op.log", "");
  karvo_test::RunResult r = dir.RunCommand(CommandXml(
      "Command=\"receipt\" Continue=\"1\"", "<Item Description=\"Second\" Price=\"2\"/>"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Frames(emu.Requests()),
            (std::vector<Frame>{Sale("Second", "1;0000002.00*000001.000"), kTotal, kTotal,
                                Pay("0;0;0000005.00;0"), kClose, kState, kNumbers}));
  EXPECT_EQ(dir.OpLogMessages(),
            (std::vector<std::string>{"PrintRecItem\tItem Second, Qty 1.000, Price 2.00",
                                      "PrintRecTotal\t0: 5.00", "EndFiscalReceipt"}));
  std::vector<fpemu::PrintedDocument> journal = emu.Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_TRUE(journal[0].closed);
  EXPECT_FALSE(journal[0].cancelled);

  // Continue 2 without items: only the cancelling, nothing printed.
  emu.ResetRecord();
  // No children at all: Continue=2 needs no items, unlike an ordinary receipt, which is refused
  // with "No items in receipt.".
  r = dir.RunCommand(CommandXml("Command=\"receipt\" Continue=\"2\""));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Frames(emu.Requests()), (std::vector<Frame>{kNames, kStatus}));
  EXPECT_EQ(emu.Journal().size(), 1u);
  EXPECT_EQ(dir.ResultFile(),
            "<?xml version=\"1.0\" ?>\n"
            "<KalvexPellinOutput ErrorCode=\"0\" ErrorFP=\"0\" ErrorDescription=\"\" />\n");
}

}  // namespace
