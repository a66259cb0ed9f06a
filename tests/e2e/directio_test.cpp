// directio against the emulated printer: raw commands in text and
// hexadecimal, their answers in the result file, the service request, the
// Continue rule and resuming.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "karvo_fixture.h"

namespace {

using karvo_test::CommandXml;
using karvo_test::Frame;
using karvo_test::Frames;
using karvo_test::ResultText;
using karvo_test::ResumePointOf;

// Sent first unless Continue="1" skips it.
const Frame kStatus{' ', ""};
// The answer to this read is kRange unless an earlier 'P' object changed the range.
const Frame kReadRange{'p', ""};
const std::string kRange = "0000000001;0000009999";  // the emulated printer's own

// The root text is appended directly after the Command attribute, so callers start it with a
// blank, as in " Continue=\"1\"".
std::string Xml(const std::string& children, const std::string& root = "") {
  return CommandXml("Command=\"directio\"" + root, children);
}

// One Output line of the result file. The object and the ID must already be XML-escaped by the
// caller.
std::string OutputLine(const std::string& object, const std::string& id) {
  return "\t<Output Data=\"0\" Object=\"" + object + "\" ID=\"" + id + "\" />\n";
}

// Lower-case hexadecimal of text.
std::string Hex(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    // High nibble first, so 'F' (0x46) becomes "46".
    hex += digits[c >> 4];
    hex += digits[c & 0x0F];
  }
  return hex;
}

class DirectIOTest : public karvo_test::KarvoE2E {};

TEST_F(DirectIOTest, RawCommandsAndTheirAnswers) {
  // 219 is the longest data the request accepts; 220 is refused with 257 in the test below.
  const std::string data219(219, 'x');
  const struct {
    const char* name;
    std::string children;
    std::vector<Frame> frames;
    std::vector<std::string> outputs;
  } cases[] = {
      {"no DirectIO: nothing sent", "<Print Data=\"x\"/>", {}, {}},
      {"text object, answer as escaped text, IDs from 1",
       "<DirectIO Object=\"P0001&amp;2&lt;3&quot;4;0000009999\"/><DirectIO Object=\"p\"/>"
       "<DirectIO Object=\"P" + kRange + "\"/>",
       {kStatus, {'P', "0001&2<3\"4;0000009999"}, kReadRange, {'P', kRange}},
       {OutputLine("0001&amp;2&lt;3&quot;4;0000009999", "2")}},
      {"Command 7: hexadecimal both ways; the ID escaped",
       "<DirectIO Command=\"7\" Object=\"21\" ID=\"v&amp;1\"/>",
       {kStatus, {'!', ""}},
       {OutputLine(Hex("FP EMULATOR 1.0"), "v&amp;1")}},
      {"Command 7 with data bytes", "<DirectIO Command=\"7\" Object=\"2070\"/>",
       {kStatus, {' ', "p"}}, {OutputLine("808080808080", "1")}},
      {"hexadecimal object in either case, text answer",
       "<DirectIO Command=\"0x3\" Object=\"704a6B\"/>",
       {kStatus, {'p', "Jk"}},
       {OutputLine(kRange, "1")}},
      {"Command in octal (5), text after the number ignored; Data unused",
       "<DirectIO Command=\"05 flags\" Data=\"8\" Object=\"p21\"/>",
       {kStatus, {'p', "21"}},
       {OutputLine(Hex(kRange), "1")}},
      {"an answer without data adds no Output",
       "<DirectIO Object=\"%HELLO\" ID=\"d\"/><DirectIO Object=\"p\" ID=\"r\"/>",
       {kStatus, {'%', "HELLO"}, kReadRange},
       {OutputLine(kRange, "r")}},
      {"the longest request: 219 data bytes", "<DirectIO Object=\"%" + data219 + "\"/>",
       {kStatus, {'%', data219}}, {}},
      {"service 8 waits for a ready printer, then the next element runs",
       "<DirectIO Command=\"9\" Data=\"8\"/><DirectIO Object=\"p\"/>",
       {kStatus, kReadRange},
       {OutputLine(kRange, "2")}},
      {"service 8 with hexadecimal time-out",
       "<DirectIO Command=\"11\" Data=\"0x8\" Object=\"3530\"/>", {kStatus}, {}},
  };
  // Only the record is reset between cases. Printer state such as the range set by 'P' carries
  // over, which is why the 'P' case restores kRange last.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu.ResetRecord();
    karvo_test::RunResult r = dir.RunCommand(Xml(c.children));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Frames(emu.Requests()), c.frames);
    // The result file lists an Output only for answers that carry data.
    EXPECT_EQ(dir.ResultFile(), ResultText(0, "", c.outputs));
  }
  EXPECT_EQ(emu.DisplayLine(1), std::string(20, 'x'));
}

// Elements are checked one at a time as they come, so the status is already sent and a good
// element before the bad one keeps its frame and its Output. Attribute errors exit 37 with the
// unescaped ID. Empty or oversized objects reach the printer side and exit 39 with code 257.
TEST_F(DirectIOTest, BadElementsAndRefusedObjects) {
  const std::string code257 = "257 (0x0101) - ";
  const struct {
    const char* name;
    std::string children;
    int status;
    std::string message;  // the error line, or its start for a printer error
    std::vector<Frame> frames;
    std::vector<std::string> outputs;  // of the elements before the failing one
  } cases[] = {
      {"Command without bit 0", "<DirectIO Command=\"2\" Object=\"70\" ID=\"x&amp;y\"/>", 37,
       "Invalid value for Command attribute (ID:x&y).", {kStatus}, {}},
      {"Command 4 after a good element",
       "<DirectIO Object=\"p\"/><DirectIO Command=\"4\" Object=\"p\"/>", 37,
       "Invalid value for Command attribute (ID:2).", {kStatus, kReadRange},
       {OutputLine(kRange, "1")}},
      {"Command 0", "<DirectIO Command=\"0\"/>", 37,
       "Invalid value for Command attribute (ID:1).", {kStatus}, {}},
      {"odd number of digits", "<DirectIO Command=\"3\" Object=\"707\"/>", 37,
       "Invalid value for Object attribute (ID:1).", {kStatus}, {}},
      {"not a digit", "<DirectIO Command=\"3\" Object=\"7G\"/>", 37,
       "Invalid value for Object attribute (ID:1).", {kStatus}, {}},
      {"service 7", "<DirectIO Command=\"9\" Data=\"7\" ID=\"s\"/>", 37,
       "Service command \"7\" is not supported (ID:s).", {kStatus}, {}},
      {"service without Data", "<DirectIO Command=\"9\"/>", 37,
       "Service command \"0\" is not supported (ID:1).", {kStatus}, {}},
      {"empty object", "<DirectIO/>", 39, code257, {kStatus}, {}},
      {"empty hexadecimal object", "<DirectIO Command=\"3\" Object=\"\"/>", 39, code257,
       {kStatus}, {}},
      {"220 data bytes", "<DirectIO Object=\"%" + std::string(220, 'x') + "\"/>", 39, code257,
       {kStatus}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu.ResetRecord();
    karvo_test::RunResult r = dir.RunCommand(Xml(c.children));
    EXPECT_EQ(r.status, c.status);
    // An input error's message is compared whole. For a printer error only its code prefix is
    // compared, since the rest of the line varies.
    if (c.status == 37) {
      EXPECT_EQ(r.err, c.message + "\n");
    } else {
      EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    }
    EXPECT_EQ(Frames(emu.Requests()), c.frames);
    std::string result = dir.ResultFile();
    EXPECT_NE(result.find("ErrorCode=\"" + std::to_string(c.status) + "\""), std::string::npos);
    for (const std::string& line : c.outputs) {
      EXPECT_NE(result.find(line), std::string::npos) << result;
    }
    // Without earlier good elements, the result file must hold no Output at all.
    if (c.outputs.empty()) {
      EXPECT_EQ(result.find("<Output"), std::string::npos) << result;
    }
  }
}

// Any Continue value other than "1", including "2", cancels the receipt left open and then still
// runs the elements.
TEST_F(DirectIOTest, OpenReceiptIsCancelledFirstUnlessContinueIsOne) {
  const std::string openNonFiscal = "<DirectIO Object=\".1;    ;0\"/>";
  const std::string display = "<DirectIO Object=\"%HI\"/>";
  const struct {
    const char* continueAttribute;
    std::vector<Frame> frames;
    bool leftOpen;
  } cases[] = {
      {"", {kStatus, {'/', ""}, {'%', "HI"}}, false},
      {" Continue=\"0\"", {kStatus, {'/', ""}, {'%', "HI"}}, false},
      {" Continue=\"2\"", {kStatus, {'/', ""}, {'%', "HI"}}, false},  // and still runs
      {" Continue=\"1\"", {{'%', "HI"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.continueAttribute);
    // a receipt left open by an earlier run
    ASSERT_EQ(dir.RunCommand(Xml(openNonFiscal, " Continue=\"1\"")).status, 0);
    ASSERT_EQ(emu.CurrentDocument().kind, "nonfiscal");
    emu.ResetRecord();
    karvo_test::RunResult r = dir.RunCommand(Xml(display, c.continueAttribute));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Frames(emu.Requests()), c.frames);
    EXPECT_EQ(emu.CurrentDocument().kind, c.leftOpen ? "nonfiscal" : "");
    EXPECT_EQ(emu.DisplayLine(1), "HI");
    if (c.leftOpen) {
      // Only the Continue="1" case leaves the receipt open. A run without Continue cancels it, so
      // nothing stays open after the loop.
      ASSERT_EQ(dir.RunCommand(Xml(display)).status, 0);  // closes it
    }
  }
}

// The fault refuses the first '&' with 0x11, so the failing run reports resume point 2, the
// element that was refused.
TEST(DirectIOResume, RerunSkipsTheRawCommandsBeforeTheResumePoint) {
  const std::string xml = Xml("<DirectIO Object=\"%ONE\"/><DirectIO Object=\"&amp;TWO\"/>");
  karvo_test::FailThenResume run(karvo_test::StatusFault('&', 1, 0x11));
  ASSERT_TRUE(run.started());
  karvo_test::RunResult first = run.Fail(xml);
  EXPECT_EQ(first.status, 39);
  EXPECT_EQ(first.err, "17 (0x0011) {2} - FP: Paper out; Command: Invalid.\n");
  EXPECT_EQ(Frames(run.emu.Requests()),
            (std::vector<Frame>{kStatus, {'%', "ONE"}, {'&', "TWO"}}));

  // Resuming at 2 skips the status and the first element and repeats only the refused one.
  karvo_test::RunResult again = run.Resume(xml, 2);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Frames(run.emu.Requests()), (std::vector<Frame>{{'&', "TWO"}}));
  EXPECT_EQ(run.emu.DisplayLine(1), "ONE");
  EXPECT_EQ(run.emu.DisplayLine(2), "TWO");

  // past both: nothing is sent and no answer is written
  run.emu.ResetRecord();
  // With -c 2 on a one-element command the resume point lies past every element: no status is sent
  // and no Output is written.
  karvo_test::RunResult past = run.dir.RunCommand(
      Xml("<DirectIO Object=\"p\"/>"), {"-c", "2"});
  EXPECT_EQ(past.status, 0) << past.err;
  EXPECT_TRUE(run.emu.Requests().empty());
  EXPECT_EQ(run.dir.ResultFile(), ResultText(0, ""));
}

// One short busy spell: the wait outlasts it by default and gives up after
// the time-out the object names.
TEST(DirectIOService, WaitForTheReadyPrinterAndItsTimeOut) {
  // The printer turns busy for 400 ms after the '%' command.
  fpemu::Fault busy{fpemu::FaultKind::BusyAfter};
  busy.command = '%';
  busy.delayMs = 400;
  // The %s placeholder is replaced with the service request's time-out text: empty in the first
  // block, "50 ms" in the second.
  const std::string xml = Xml(
      "<DirectIO Object=\"%A\"/><DirectIO Command=\"9\" Data=\"8\" Object=\"%s\"/>"
      "<DirectIO Object=\"p\"/>");
  {
    // Each block builds its own emulator and folder, so the busy spell happens afresh.
    karvo_test::FailThenResume run(busy);
    ASSERT_TRUE(run.started());
    std::string waitLong = xml;
    waitLong.replace(waitLong.find("%s"), 2, "");
    // An empty object uses the default wait, which outlasts the 400 ms. The element after the wait
    // then runs normally.
    karvo_test::RunResult r = run.Fail(waitLong);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Frames(run.emu.Requests()), (std::vector<Frame>{kStatus, {'%', "A"}, kReadRange}));
  }
  {
    karvo_test::FailThenResume run(busy);
    ASSERT_TRUE(run.started());
    std::string waitShort = xml;
    waitShort.replace(waitShort.find("%s"), 2, "50 ms");
    karvo_test::RunResult r = run.Fail(waitShort);
    // A 50 ms wait gives up inside the busy spell with code 269, reporting the service request
    // (element 2). The read after it is never sent.
    EXPECT_EQ(r.status, 39);
    EXPECT_EQ(r.err.rfind("269 (0x010d) {2} - ", 0), 0u) << r.err;
    EXPECT_EQ(Frames(run.emu.Requests()), (std::vector<Frame>{kStatus, {'%', "A"}}));
  }
}

// The frame's data is this text without its leading 'K', hence object.substr(1) below. The code is
// padded with blanks to 20 characters.
std::string EraseCommand(const std::string& code) {
  return "K00000;" + code + std::string(20 - code.size(), ' ') + ";0;$";
}

// The item-database erase: the printer's items, the item file, SyncItemID
// and the operation log, by country, configured code and database keys.
TEST(DirectIOErase, PrinterAndLocalItemDatabase) {
  const std::string kItems = "1\tBread\t1.20\t1\n2\tMilk\t2.60\t2\n";
  const struct {
    const char* name;
    std::string keys;         // karvo.conf beyond Port and OpLogFile
    std::string printerCode;  // the emulated printer's service code
    std::string objectCode;   // the code in the command sent
    bool itemDirectory;       // SyncItemDB names a folder: the file cannot be cut
    int status;
    bool printerErased;
    bool fileEmptied;
    const char* syncItemId;   // afterwards
    bool logged;
  } cases[] = {
      {"BA, default code", "Country=BA\nSyncItemID=17\n", "Q907MW", "Q907MW", false, 0, true,
       true, "0", true},
      {"BA, configured code", "Country=BA\nServiceCode=X123AB\nSyncItemID=17\n", "X123AB",
       "X123AB", false, 0, true, true, "0", true},
      {"BA, the printer's code but another one configured",
       "Country=BA\nServiceCode=X123AB\nSyncItemID=17\n", "Q907MW", "Q907MW", false, 0, true,
       false, "17", false},
      {"BA, an empty ServiceCode is the default", "Country=BA\nServiceCode=\nSyncItemID=17\n",
       "Q907MW", "Q907MW", false, 0, true, true, "0", true},
      {"outside BA", "SyncItemID=17\n", "Q907MW", "Q907MW", false, 0, true, false, "17", false},
      {"BA without SyncItemID: the file alone", "Country=BA\n", "Q907MW", "Q907MW", false, 0,
       true, true, nullptr, true},
      {"BA, item file that cannot be cut", "Country=BA\nSyncItemID=17\n", "Q907MW", "Q907MW",
       true, 35, true, false, "17", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fpemu::Options options;
    options.serviceCode = c.printerCode;
    // Each case gets its own emulator, because the printer's service code is fixed when it is
    // built.
    fpemu::Emulator emu(options);
    ASSERT_TRUE(emu.Start());
    emu.AddItem(1, "Bread", 1.20);
    emu.SetItemDatabaseId(17);
    karvo_test::KarvoDir dir;
    const std::string items = dir.PathOf(c.itemDirectory ? "items.d" : "items.txt");
    if (c.itemDirectory) {
      ASSERT_EQ(mkdir(items.c_str(), 0755), 0);
    } else {
      dir.WriteFile("items.txt", kItems);
    }
    // SyncItemDB names either the file or the folder that stands in its place.
    dir.WriteConf(emu.Path(), "SyncItemDB=" + items + "\n" + c.keys);

    const std::string object = EraseCommand(c.objectCode);
    karvo_test::RunResult r =
        dir.RunCommand(Xml("<DirectIO Object=\"" + object + "\"/><DirectIO Object=\"p\"/>"));
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 35) {
      EXPECT_EQ(r.err, "File I/O error: " + items + "\n");
      // On the file error the run stops right after the erase frame, so the following read is
      // never sent.
      EXPECT_EQ(Frames(emu.Requests()), (std::vector<Frame>{kStatus, {'K', object.substr(1)}}));
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(Frames(emu.Requests()),
                (std::vector<Frame>{kStatus, {'K', object.substr(1)}, kReadRange}));
    }
    EXPECT_EQ(emu.ItemCount(), c.printerErased ? 0 : 1);
    // The emulator's item database ID goes to 0 together with its items.
    EXPECT_EQ(emu.ItemDatabaseId(), c.printerErased ? 0 : 17);
    if (!c.itemDirectory) {
      EXPECT_EQ(dir.ReadFile("items.txt"), c.fileEmptied ? "" : kItems);
    }
    const std::string conf = dir.ReadFile("karvo.conf");
    // A null syncItemId means the key must be absent, not written as 0.
    if (c.syncItemId) {
      EXPECT_NE(conf.find(std::string("\nSyncItemID=") + c.syncItemId + "\n"), std::string::npos)
          << conf;
    } else {
      EXPECT_EQ(conf.find("SyncItemID"), std::string::npos) << conf;
    }
    std::vector<std::string> ops = dir.OpLogMessages();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "_EraseItemDB"), c.logged ? 1 : 0);
    emu.Stop();
  }
}

TEST(DirectIOErase, WithoutSyncItemDBOnlyThePrinterIsErased) {
  fpemu::Emulator emu;
  ASSERT_TRUE(emu.Start());
  emu.AddItem(1, "Bread", 1.20);
  karvo_test::KarvoDir dir;
  dir.WriteConf(emu.Path(), "Country=BA\nSyncItemID=17\n");
  // Snapshot taken to show that the erase leaves karvo.conf byte for byte unchanged when there is
  // no item file to cut.
  const std::string conf = dir.ReadFile("karvo.conf");
  karvo_test::RunResult r =
      dir.RunCommand(Xml("<DirectIO Object=\"" + EraseCommand("Q907MW") + "\"/>"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(emu.ItemCount(), 0);
  EXPECT_EQ(dir.ReadFile("karvo.conf"), conf);
  EXPECT_EQ(dir.OpLogMessages(), std::vector<std::string>{"_EraseItemDB"});
  emu.Stop();
}

TEST(DirectIOErase, ResumedPastTheEraseLeavesEverything) {
  const std::string xml =
      Xml("<DirectIO Object=\"" + EraseCommand("Q907MW") + "\"/><DirectIO Object=\"p\"/>");
  karvo_test::FailThenResume run(karvo_test::StatusFault('p', 1, 0x11), "Country=BA\n");
  ASSERT_TRUE(run.started());
  run.emu.AddItem(1, "Bread", 1.20);
  // the first run erases, then stops at the read
  run.dir.WriteFile("items.txt", "1\tBread\t1.20\t1\n");
  // The configuration passed at start is replaced here to add the item file and SyncItemID=17
  // before the first run.
  run.dir.WriteConf(run.emu.Path(), "Country=BA\nSyncItemDB=" + run.dir.PathOf("items.txt") +
                                        "\nSyncItemID=17\n");
  karvo_test::RunResult first = run.Fail(xml);
  EXPECT_EQ(first.status, 39);
  // The erase ran, and the refused read is element 2.
  EXPECT_EQ(ResumePointOf(first.err), 2);
  EXPECT_EQ(run.dir.ReadFile("items.txt"), "");

  // items written again before the rerun stay
  run.dir.WriteFile("items.txt", "1\tBread\t1.20\t1\n");
  run.dir.WriteFile("op.log", "");
  // The rerun starts at the read, so the erase is not repeated. The refilled file stays, and the
  // operation log stays empty.
  karvo_test::RunResult again = run.Resume(xml, 2);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Frames(run.emu.Requests()), std::vector<Frame>{kReadRange});
  EXPECT_EQ(run.dir.ReadFile("items.txt"), "1\tBread\t1.20\t1\n");
  EXPECT_TRUE(run.dir.OpLogMessages().empty());
}

}  // namespace

// An item file that is a FIFO is not opened to be cut (that would wait for
// a reader): the erase says the file could not be cut and SyncItemID stays.
TEST(DirectIOErase, ItemFileThatIsAFifoIsRefused) {
  fpemu::Emulator emu;
  ASSERT_TRUE(emu.Start());
  emu.AddItem(1, "Bread", 1.20);
  karvo_test::KarvoDir dir;
  const std::string fifo = dir.PathOf("items.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  dir.WriteConf(emu.Path(), "Country=BA\nSyncItemDB=" + fifo + "\nSyncItemID=17\n");
  karvo_test::RunResult r =
      dir.RunCommand(Xml("<DirectIO Object=\"" + EraseCommand("Q907MW") + "\"/>"));
  // The printer is still erased, but the item file is refused without being opened, so the run
  // exits 35, SyncItemID stays at 17 and the FIFO remains a FIFO.
  EXPECT_EQ(r.status, 35);
  EXPECT_EQ(r.err, "File I/O error: " + fifo + "\n");
  EXPECT_EQ(emu.ItemCount(), 0);
  EXPECT_NE(dir.ReadFile("karvo.conf").find("\nSyncItemID=17\n"), std::string::npos);
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  emu.Stop();
}
