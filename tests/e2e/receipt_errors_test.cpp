// Bad receipt command files: the message, exit status 37 and the log line;
// a receipt already opened for the items before the bad one is cancelled
// cleanly by the next run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "karvo_fixture.h"

namespace {

using karvo_test::CommandXml;

// One bad command file and what its run must give. conf holds extra karvo.conf keys, and root and
// children go to CommandXml. status is 37 for a refusal, where the whole message is compared, or
// 39 for a printer error, where message is only a prefix.
struct BadCase {
  const char* name;
  std::string conf;
  std::string root;
  std::string children;
  int status;
  std::string message;  // the first line on standard error and the log line's text
  bool sendsNothing;    // refused before anything goes to the printer
};

// A valid item with price 1. Placed before a bad item, it makes that item "#2" in the message. It
// is also the receipt of every follow-up run, which is why dailySales must rise by exactly 1.00.
const std::string kOk = "<Item Description=\"Good\" Price=\"1\"/>";

class ReceiptErrorTest : public karvo_test::KarvoE2E {
 protected:
  // Runs one case, then a good receipt after it, checking that the bad run left nothing open that
  // could spoil the next sale.
  void RunBadCase(const BadCase& c);
};

// All cases share one fixture and emulator, so each case relies on the follow-up receipt of the
// case before it having left the printer with no open document.
TEST_F(ReceiptErrorTest, BadContentIsRefused) {
  const std::vector<BadCase> cases = {
      {"no items", "", "Command=\"receipt\"", "<Payment Amount=\"1\"/>", 37, "No items in receipt.",
       true},
      {"BG refund that would be an invoice", "",
       "Command=\"refund\" RefundReceipt=\"12\" CompanyID=\"123456789\"", kOk, 37,
       "Refund receipt cannot have \"CompanyID\" attribute.", true},
      {"BA customer fields too long", "Country=BA\n",
       "Command=\"receipt\" CompanyID=\"12\" CompanyName=\"" + std::string(312, 'n') +
           "\" CompanyCity=\"" + std::string(194, 'c') + "\"",
       "<Item Code=\"7\"/>", 37, "Company info too long.", false},
      {"item without code and description", "", "Command=\"receipt\"",
       kOk + "<Item Description=\"   \" Price=\"1\"/>", 37,
       "Item #2 has to have \"Code\" or \"Description\" attribute.", false},
      {"PA item without description", "Country=PA\n", "Command=\"receipt\"",
       "<Item Code=\"7\" Price=\"1\"/>", 37, "Item #1 has to have \"Description\" attribute.",
       false},
      {"department with text after it", "", "Command=\"receipt\"",
       "<Item Description=\"x\" Department=\"5x\" Price=\"1\"/>", 37,
       "Invalid department for item #1.", false},
      {"department beyond 16 bits", "", "Command=\"receipt\"",
       "<Item Description=\"x\" Department=\"65537\" Price=\"1\"/>", 37,
       "Invalid department for item #1.", false},
      {"code with text after it", "", "Command=\"receipt\"", "<Item Code=\"7a\"/>", 37,
       "Invalid code for item #1.", false},
      {"code-only item with code 0", "", "Command=\"receipt\"", kOk + "<Item Code=\"0\"/>", 37,
       "Invalid code for item #2.", false},
      {"code-only item above 99999", "", "Command=\"receipt\"", "<Item Code=\"100000\"/>", 37,
       "Invalid code for item #1.", false},
      {"price with text after it", "", "Command=\"receipt\"",
       "<Item Description=\"x\" Price=\"1.5 EUR\"/>", 37, "Invalid price for item #1.", false},
      {"price that rounds to 0", "", "Command=\"receipt\"",
       "<Item Description=\"x\" Price=\"0.004\"/>", 37, "Invalid price for item #1.", false},
      {"price nan", "", "Command=\"receipt\"", "<Item Description=\"x\" Price=\"nan\"/>", 37,
       "Invalid price for item #1.", false},
      {"price inf", "", "Command=\"receipt\"", "<Item Description=\"x\" Price=\"-inf\"/>", 37,
       "Invalid price for item #1.", false},
      {"price hexadecimal float", "", "Command=\"receipt\"",
       "<Item Description=\"x\" Price=\"0x1p3\"/>", 37, "Invalid price for item #1.", false},
      {"price overflowing", "", "Command=\"receipt\"", "<Item Description=\"x\" Price=\"1e400\"/>",
       37, "Invalid price for item #1.", false},
      {"quantity nan", "", "Command=\"receipt\"",
       "<Item Description=\"x\" Price=\"1\" Quantity=\"NAN\"/>", 37,
       "Invalid quantity for item #1.", false},
      {"quantity with text", "", "Command=\"receipt\"",
       "<Item Description=\"x\" Price=\"1\" Quantity=\"2pcs\"/>", 37,
       "Invalid quantity for item #1.", false},
      {"item discount inf", "", "Command=\"receipt\"",
       "<Item Description=\"x\" Price=\"1\" Discount=\"inf%\"/>", 37,
       "Invalid discount for item #1.", false},
      {"item surcharge hexadecimal", "", "Command=\"receipt\"",
       "<Item Description=\"x\" Price=\"1\" Surcharge=\"0x10\"/>", 37,
       "Invalid surcharge for item #1.", false},
      {"subtotal discount with text", "", "Command=\"receipt\"",
       kOk + "<Subtotal Discount=\"5 %\"/>", 37, "Invalid discount for subtotal #1.", false},
      {"subtotal surcharge nan", "", "Command=\"receipt\"",
       kOk + "<Subtotal Discount=\"1\"/><Subtotal Surcharge=\"nan%\"/>", 37,
       "Invalid surcharge for subtotal #2.", false},
      {"unknown payment name", "", "Command=\"receipt\"",
       kOk + "<Payment Type=\"0\" Amount=\"0.5\"/><Payment Type=\"Bitcoin\"/>", 37,
       "Invalid type for payment #2.", false},
      {"negative payment type", "", "Command=\"receipt\"", kOk + "<Payment Type=\"-1\"/>", 37,
       "Invalid type for payment #1.", false},
      {"payment amount with text", "", "Command=\"receipt\"", kOk + "<Payment Amount=\"10 EUR\"/>",
       37, "Invalid amount for payment #1.", false},
      {"payment amount hexadecimal", "", "Command=\"receipt\"", kOk + "<Payment Amount=\"0x14\"/>",
       37, "Invalid amount for payment #1.", false},
      {"negative payment amount", "", "Command=\"receipt\"", kOk + "<Payment Amount=\"-5\"/>", 37,
       "Invalid amount for payment #1.", false},
      {"quantity that rounds to 0 at three decimals", "", "Command=\"receipt\"",
       kOk + "<Item Description=\"x\" Price=\"1\" Quantity=\"0.0004\"/>", 37,
       "Invalid quantity for item #2.", false},
      {"quantity 0", "", "Command=\"receipt\"",
       "<Item Description=\"x\" Price=\"1\" Quantity=\"-0\"/>", 37,
       "Invalid quantity for item #1.", false},
      {"an adjustment too large for its field", "", "Command=\"receipt\"",
       "<Item Description=\"x\" Price=\"1\" Discount=\"1e300\"/>", 39, "257 (0x0101) - ", false},
  };
  for (const BadCase& c : cases) RunBadCase(c);
}

// Baselines of journal length and daily sales are taken first, because the emulator keeps both
// across cases. ResetRecord only clears the recorded requests.
void ReceiptErrorTest::RunBadCase(const BadCase& c) {
  SCOPED_TRACE(c.name);
  // Each case's conf is written here. The WriteConf without extras further down puts the defaults
  // back for the follow-up run.
  dir.WriteConf(emu.Path(), c.conf);
  // Clears the recorded requests so that the sendsNothing check sees this run alone.
  emu.ResetRecord();
  const size_t printed = emu.Journal().size();
  const double sales = emu.GetTotals().dailySales;
  karvo_test::RunResult r = dir.RunCommand(CommandXml(c.root, c.children));
  EXPECT_EQ(r.status, c.status) << r.err;
  // Only the first line of standard error is compared. When there is no '\n', find gives npos and
  // substr keeps the whole text.
  std::string firstLine = r.err.substr(0, r.err.find('\n'));
  std::vector<std::string> log = dir.LogLines();
  ASSERT_FALSE(log.empty());
  // A refusal (37) must match exactly on standard error and in the log line's text, and the result
  // file must carry ErrorCode 37. For 39 only the prefix is checked, e.g. "257 (0x0101) - " for
  // the oversized discount, whose text after the dash comes from the printer's answer.
  if (c.status == 37) {
    EXPECT_EQ(firstLine, c.message);
    EXPECT_EQ(karvo_test::LogField(log.back(), 1), c.message);
    EXPECT_NE(dir.ResultFile().find("ErrorCode=\"37\""), std::string::npos);
  } else {
    EXPECT_EQ(firstLine.substr(0, c.message.size()), c.message);
  }
  // True only for the no-items and BG refund-with-CompanyID cases. Every other case may already
  // have opened a receipt and sent its good items.
  if (c.sendsNothing) {
    EXPECT_TRUE(emu.Requests().empty());
  }

  // The next run starts from a clean printer and prints its receipt.
  dir.WriteConf(emu.Path());
  // Sells kOk under the default configuration, whatever the bad run left on the printer.
  karvo_test::RunResult next = dir.RunCommand(CommandXml("Command=\"receipt\"", kOk));
  EXPECT_EQ(next.status, 0) << next.err;
  std::vector<fpemu::PrintedDocument> journal = emu.Journal();
  // At least the good receipt was added. Documents the bad run opened may sit between the baseline
  // and it.
  ASSERT_GE(journal.size(), printed + 1);
  // Every document added before the last one, including one left open by the bad run, must be
  // closed by now.
  for (size_t i = printed; i + 1 < journal.size(); ++i) EXPECT_TRUE(journal[i].closed);
  EXPECT_FALSE(journal.back().cancelled);
  // Whatever the bad run left open was cancelled or voided: only the good sale counts.
  EXPECT_NEAR(emu.GetTotals().dailySales, sales + 1.00, 1e-9);
  EXPECT_TRUE(journal.back().closed);
  // An empty kind means the printer has no document open after the good receipt.
  EXPECT_EQ(emu.CurrentDocument().kind, "");
}

}  // namespace
