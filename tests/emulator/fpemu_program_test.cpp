// The fpemu program as scripts use it: ready line, fault spec, journal file, SIGTERM.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>

#include "fp_emulator.h"
#include "host_port.h"
#include "process.h"
#include "scratch_dir.h"

using namespace fpemu_test;

namespace {

// The ready line fpemu prints is the link path. The fault answers the first '.' with status 0x11
// and is not repeated, so the second '.' gets an ordinary answer. The text sent with '7' must
// reach the journal between a nonfiscal header and an end marker.
TEST(FpemuProgram, ServesFaultsAndWritesTheJournalUntilSigterm) {
  if (access(FPEMU_BIN, X_OK) != 0) GTEST_SKIP() << "fpemu not built";
  test_support::ScratchDir dir("fpemu_prog_");
  const std::string link = dir / "link", journal = dir / "journal";
  test_support::Child fpemu(FPEMU_BIN, {"--link", link, "--journal", journal, "--fault",
                                        "status=0x11,cmd='.',nth=1", "--parameter-flags", "9"});
  ASSERT_TRUE(fpemu.ok());
  std::string ready = fpemu.ReadLine(10000);
  EXPECT_EQ(ready, link);
  {
    HostPort port(link);
    ASSERT_TRUE(port.ok());
    port.Write(Frame(0x21, '.', "1;0000;0"));
    EXPECT_EQ(ShortStatus(port.ReadAnswer()), 0x11);  // one-shot
    port.Write(Frame(0x42, '.', "1;0000;0"));
    EXPECT_EQ(port.ReadAnswer()[0], 0x02);
    port.Write(Frame(0x63, '7', "Hello"));
    EXPECT_EQ(ShortStatus(port.ReadAnswer()), 0);
    port.Write(Frame(0x84, '/', ""));
    EXPECT_EQ(ShortStatus(port.ReadAnswer()), 0);
    port.Write(Frame(0x85, 'e', ""));
    EXPECT_EQ(AnswerData(port.ReadAnswer()), "0000;0;0;0;0;0;0;0;0;0");
  }
  // On SIGTERM fpemu exits with 0, removes the link and leaves the journal written.
  fpemu.Signal(SIGTERM);
  EXPECT_EQ(fpemu.Finish().status, 0);
  EXPECT_NE(access(link.c_str(), F_OK), 0);
  EXPECT_EQ(test_support::ReadFile(journal), "=== nonfiscal 1 ===\nHello\n=== end ===\n");
}

// --refuse-item 7 refuses record 7 with 0x03 but accepts record 8, and --report-uncommitted sets
// bit 0x10 in status byte 1.
TEST(FpemuProgram, ItemDatabaseOptions) {
  if (access(FPEMU_BIN, X_OK) != 0) GTEST_SKIP() << "fpemu not built";
  test_support::ScratchDir dir("fpemu_prog_");
  const std::string link = dir / "link";
  test_support::Child fpemu(FPEMU_BIN, {"--link", link, "--refuse-item", "7", "--service-code", "A123BC",
                                        "--report-uncommitted"});
  ASSERT_TRUE(fpemu.ok());
  EXPECT_EQ(fpemu.ReadLine(10000), link);
  {
    HostPort port(link);
    ASSERT_TRUE(port.ok());
    port.Write(Frame(0x21, 'K', "00007;Bread               ;0000001.20;1;\x80"));
    EXPECT_EQ(ShortStatus(port.ReadAnswer()), 0x03);
    port.Write(Frame(0x22, 'K', "00008;Bread               ;0000001.20;1;\x80"));
    EXPECT_EQ(ShortStatus(port.ReadAnswer()), 0);
    port.Write(Frame(0x23, ' ', ""));
    std::string status = AnswerData(port.ReadAnswer());
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status[1] & 0x10, 0x10);
    // The default code is wrong here; the right one meets the unreported day.
    port.Write(Frame(0x24, 'K', "00000;Q907MW              ;0;$"));
    EXPECT_EQ(ShortStatus(port.ReadAnswer()), 0x02);
    port.Write(Frame(0x25, 'K', "00000;A123BC              ;0;$"));
    EXPECT_EQ(ShortStatus(port.ReadAnswer()), 0x03);
  }
  fpemu.Signal(SIGTERM);
  EXPECT_EQ(fpemu.Finish().status, 0);

  // An item number of 100000 makes fpemu exit with status 2.
  test_support::Child bad(FPEMU_BIN, {"--link", dir / "other", "--refuse-item", "100000"});
  EXPECT_EQ(bad.Finish().status, 2);
}

// "0x7E '~'": a byte as `fpemu --commands` starts its line, the character
// left out when it prints none.
std::string Shown(int b) {
  // The longest text, "0x7E '~'", is 8 characters, so 16 bytes is ample.
  char text[16];
  // Printable ASCII, 0x20 to 0x7E, is shown with its character; 0x7F and control bytes show only
  // the hex.
  if (b >= 0x20 && b < 0x7F) std::snprintf(text, sizeof text, "0x%02X '%c'", b, b);
  else std::snprintf(text, sizeof text, "0x%02X", b);
  return text;
}

// The list a developer looks a free command byte up in: one line a taken
// byte, the bytes no handler answers marked with what takes them. A command
// byte is one from 0x20 to 0x7F; 0x1D is the one taken byte outside them.
TEST(FpemuProgram, ListsTheCommandBytesItTakes) {
  if (access(FPEMU_BIN, X_OK) != 0) GTEST_SKIP() << "fpemu not built";
  const test_support::RunResult r = test_support::RunProgram(FPEMU_BIN, {"--commands"});
  EXPECT_EQ(r.status, 0);
  // The leading newline lets a search for "\n" plus a line match the first output line too.
  const std::string out = "\n" + r.out;
  const std::string answered = fpemu::CommandBytes();
  std::string taken;
  for (const fpemu::TakenByte& t : fpemu::TakenCommandBytes()) {
    const std::string line = Shown(t.byte) + (*t.note ? " " + std::string(t.note) : "") + "\n";
    EXPECT_NE(out.find("\n" + line), std::string::npos) << line;
    // A note must be empty exactly when a handler answers the byte.
    EXPECT_EQ(*t.note == 0, answered.find(static_cast<char>(t.byte)) != std::string::npos) << line;
    EXPECT_TRUE((t.byte >= fpemu::kFirstCommandByte && t.byte <= fpemu::kLastCommandByte) || t.byte == 0x1D)
        << line;
    taken += static_cast<char>(t.byte);
  }
  // Each byte in the command range that is not taken must have no line.
  for (int b = fpemu::kFirstCommandByte; b <= fpemu::kLastCommandByte; ++b) {
    if (taken.find(static_cast<char>(b)) != std::string::npos) continue;
    EXPECT_EQ(out.find("\n" + Shown(b)), std::string::npos) << Shown(b) << " is free";
  }
  // The output has one line per taken byte and no other lines.
  EXPECT_EQ(static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')), taken.size());
}

// The four options are listed in --help, and a run with them must set the pty speed to 38400.
TEST(FpemuProgram, LineShapeOptions) {
  if (access(FPEMU_BIN, X_OK) != 0) GTEST_SKIP() << "fpemu not built";
  const std::string help = test_support::RunProgram(FPEMU_BIN, {"--help"}).out;
  for (const char* option : {"--piece N", "--piece-ms M", "--pty-baud B", "--len-over K"})
    EXPECT_NE(help.find(option), std::string::npos) << option;

  test_support::ScratchDir dir("fpemu_prog_");
  const std::string link = dir / "link";
  test_support::Child fpemu(FPEMU_BIN, {"--link", link, "--baud", "115200", "--piece", "64",
                                        "--piece-ms", "1", "--pty-baud", "38400", "--len-over", "3"});
  ASSERT_TRUE(fpemu.ok());
  EXPECT_EQ(fpemu.ReadLine(10000), link);
  {
    HostPort port(link);
    ASSERT_TRUE(port.ok());
    termios t;
    ASSERT_EQ(0, tcgetattr(port.fd(), &t));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B38400));
    port.Write(Frame(0x21, ' ', ""));
    const Bytes a = port.ReadAnswer(2000);
    ASSERT_GT(a.size(), 7u);
    // The answer's length byte is 3 above what its size gives, the amount passed to --len-over.
    EXPECT_EQ(a[1], a.size() - 7 + 0x23 + 3);
  }
  fpemu.Signal(SIGTERM);
  EXPECT_EQ(fpemu.Finish().status, 0);

  // Each of these argument sets, given with only --link, makes fpemu exit with status 2.
  const std::vector<std::vector<std::string>> bad = {
      {"--len-over", "256"}, {"--piece", "64"}, {"--piece-ms", "1"}, {"--pty-baud", "x"}};
  for (const auto& args : bad) {
    std::vector<std::string> all = {"--link", dir / "other"};
    all.insert(all.end(), args.begin(), args.end());
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(test_support::RunProgram(FPEMU_BIN, all).status, 2);
  }
}

}  // namespace
