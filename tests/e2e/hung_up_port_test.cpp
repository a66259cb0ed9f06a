// A printer that hangs up mid-run (its end of the line closed, as a USB
// serial adapter pulled out): karvo's wait on the port ends at once with
// the result its time-out would have given, and writes nothing past what
// came.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "karvo_fixture.h"

namespace {

using karvo_test::CommandXml;
using Steady = std::chrono::steady_clock;

// A document the emulated printer keeps, and the export of the journal
// lines that come before the stream stalls on its third.
fpemu::PrintedDocument Document() {
  fpemu::PrintedDocument d;
  d.kind = "fiscal";
  d.number = 1;
  d.date = "010224";
  d.lines = {"Bread 1 x 1.20 = 1.20", "TOTAL 1.20"};
  d.closed = true;
  return d;
}
const char kFirstLines[] = "DOC 0000001 fiscal 01-02-24\r\nBread 1 x 1.20 = 1.20\r\n";

bool Within(int ms, const std::function<bool()>& done) {
  const auto until = Steady::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Steady::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct HangUpCase {
  const char* what;
  std::string conf;     // more karvo.conf lines
  std::string command;  // the command file's root attributes
  std::function<void(fpemu::Emulator&)> prepare;
  // The printer hangs up once this holds.
  std::function<bool(const fpemu::Emulator&, const karvo_test::KarvoDir&)> hangUpOnce;
  int status;
  std::string err;
  std::string file;      // a file of the run's folder ...
  std::string contents;  // ... and what it holds afterwards ("": not there)
};

TEST(HungUpPort, EveryWaitEndsAtOnceAsItsTimeOutWould) {
  const HangUpCase cases[] = {
      {"after the journal's first lines", "",
       "Command=\"readej\" Type=\"0\" File=\"ej.txt\"",
       [](fpemu::Emulator& emu) {
         emu.AddPrintedDocument(Document());
         fpemu::Fault stall{fpemu::FaultKind::StreamStall, '|'};
         stall.line = 3;  // halfway through it, for good
         emu.AddFault(stall);
       },
       [](const fpemu::Emulator&, const karvo_test::KarvoDir& dir) {
         return dir.ReadFile("ej.txt") == kFirstLines;
       },
       38, "Timeout\n", "ej.txt", kFirstLines},
      {"waiting for the answer after a data answer",
       "SyncItemDB=items.txt\nSyncItemCount=5\n", "Command=\"syncitems\" Type=\"1\"",
       [](fpemu::Emulator& emu) {
         for (int n = 1; n <= 5; ++n) emu.AddItem(n, "Item " + std::to_string(n), 1.25 * n);
         fpemu::Fault lost{fpemu::FaultKind::LostAnswer, 'k', 3};
         emu.AddFault(lost);
       },
       [](const fpemu::Emulator& emu, const karvo_test::KarvoDir&) {
         return karvo_test::Commands(emu.Requests()).find("kkk") != std::string::npos;
       },
       39, "258 (0x0102) - Timeout while waiting for fiscal printer response.\n", "items.txt",
       ""},
      {"during the pings", "", "Command=\"report\" Type=\"0\"",
       [](fpemu::Emulator& emu) { emu.SetPresent(false); },
       [](const fpemu::Emulator& emu, const karvo_test::KarvoDir&) {
         return !emu.Exchanges().empty();
       },
       39, "265 (0x0109) - Fiscal Printer device cannot be found.\n", "cmd.out",
       "<?xml version=\"1.0\" ?>\n<KalvexPellinOutput ErrorCode=\"39\" ErrorFP=\"265\" "
       "ErrorDescription=\"265 (0x0109) - Fiscal Printer device cannot be found.\" />\n"},
  };
  for (const HangUpCase& c : cases) {
    SCOPED_TRACE(c.what);
    fpemu::Emulator emu;
    ASSERT_TRUE(emu.Start());
    karvo_test::KarvoDir dir;
    dir.WriteConf(emu.Path(), c.conf);
    c.prepare(emu);
    ASSERT_TRUE(dir.WriteFile("cmd.xml", CommandXml(c.command)));
    test_support::RunOptions here;
    here.cwd = dir.Dir();
    here.timeoutMs = 10000;
    test_support::Child karvo(KARVO_BIN, {"-f", "cmd.xml", "-o", "cmd.out", "-l", "karvo.log"},
                              here);
    ASSERT_TRUE(karvo.ok());
    ASSERT_TRUE(Within(10000, [&] { return c.hangUpOnce(emu, dir); }));
    const auto hungUp = Steady::now();
    emu.Stop();
    const karvo_test::RunResult r = karvo.Finish();
    const double seconds = std::chrono::duration<double>(Steady::now() - hungUp).count();
    EXPECT_LT(seconds, 1.0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.Exists(c.file), !c.contents.empty());
    EXPECT_EQ(dir.ReadFile(c.file), c.contents);
  }
}

}  // namespace
