// The emulated printer's link layer, seen from the host with raw bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fp_emulator.h"
#include "host_port.h"

using namespace fpemu_test;

namespace {

// Each test gets a freshly started emulator with default options and a host port opened on its
// path.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emu.Start());
    port.reset(new HostPort(emu.Path()));
    ASSERT_TRUE(port->ok());
  }
  fpemu::Emulator emu;
  std::unique_ptr<HostPort> port;
};

TEST_F(LinkTest, WorkedExampleStatusFrameGetsAnAnswerWithItsSeq) {
  // Worked example with seq 0x21, command 0x20 and no data. LEN is 0 + 0x23. The checksum is
  // 0x23^0x21^0x20 = 0x22, written as 0x32 0x32.
  Bytes req{0x02, 0x23, 0x21, 0x20, 0x32, 0x32, 0x0A};
  ASSERT_EQ(Frame(0x21, 0x20, ""), req);
  port->Write(req);
  Bytes a = port->ReadAnswer();
  ASSERT_GE(a.size(), 7u);
  EXPECT_EQ(a[0], 0x02);
  EXPECT_EQ(a[2], 0x21);
  EXPECT_EQ(a[3], 0x20);
  EXPECT_EQ(a.back(), 0x0A);
  uint8_t cs = 0;
  for (size_t i = 1; i + 3 < a.size(); ++i) cs ^= a[i];
  EXPECT_EQ(a[a.size() - 3], 0x30 | (cs >> 4));
  EXPECT_EQ(a[a.size() - 2], 0x30 | (cs & 0x0F));
  std::string status = AnswerData(a);
  ASSERT_GE(status.size(), 3u);
  EXPECT_EQ(status[2] & 0x03, 0);  // nothing open
  // The emulator records the accepted frame byte for byte.
  ASSERT_EQ(emu.Requests().size(), 1u);
  EXPECT_EQ(emu.Requests()[0], req);
}

TEST_F(LinkTest, BadChecksumIsRefusedWithNakAndNotRecorded) {
  // The last checksum digit is 0x33 instead of 0x32, so the frame is refused with 0x15 and not
  // recorded.
  port->Write({0x02, 0x23, 0x21, 0x20, 0x32, 0x33, 0x0A});
  EXPECT_EQ(port->ReadAnswer(), Bytes{0x15});
  EXPECT_TRUE(emu.Requests().empty());
}

TEST_F(LinkTest, PingsAndAFrameInOneWriteAreAllAnswered) {
  Bytes in{0x03, 0x04, 0x03, 0x05};
  Bytes f = Frame(0x42, 0x20, "");
  in.insert(in.end(), f.begin(), f.end());
  port->Write(in);
  // Each two-byte ping is answered with one byte, in order, before the frame's answer.
  EXPECT_EQ(port->Read(2), (Bytes{0x04, 0x05}));
  Bytes a = port->ReadAnswer();
  ASSERT_GE(a.size(), 7u);
  EXPECT_EQ(a[2], 0x42);
  auto ex = emu.Exchanges();
  ASSERT_FALSE(ex.empty());
  EXPECT_TRUE(ex[0].fromHost);
  // The test expects the whole write to be recorded as a single exchange from the host.
  EXPECT_EQ(ex[0].bytes, in);
}

TEST_F(LinkTest, UnknownCommandGetsInvalidStatus) {
  port->Write(Frame(0x21, 0xF0, ""));
  // An unknown command gets a short answer with status 0x01.
  EXPECT_EQ(ShortStatus(port->ReadAnswer()), 0x01);
}

TEST_F(LinkTest, PaperOutAnswersTheReadyPingOnlyUntilCleared) {
  emu.SetPaperOut(true);
  port->Write({0x03, 0x05});
  // While paper is out, the ready ping (0x03 0x05) gets 0x07 instead of 0x05.
  EXPECT_EQ(port->Read(1), Bytes{0x07});
  emu.ClearPaperOut();
  port->Write({0x03, 0x05});
  EXPECT_EQ(port->Read(1), Bytes{0x05});
}

TEST_F(LinkTest, NotPresentAnswersNothing) {
  emu.SetPresent(false);
  port->Write({0x03, 0x04});
  port->Write(Frame(0x21, 0x20, ""));
  // Neither the ping nor the frame gets any byte back within 300 ms.
  EXPECT_TRUE(port->Read(1, 300).empty());
}

struct FaultCase {
  const char* name;
  fpemu::Fault fault;
  Bytes expectFirst;   // leading bytes of the answer to the faulted frame
  size_t expectSize;   // 0: don't care
};

class LinkFaultTest : public LinkTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(LinkFaultTest, FaultShapesTheAnswerOnceThenTheNextFrameIsNormal) {
  const FaultCase& c = GetParam();
  emu.AddFault(c.fault);
  port->Write(Frame(0x21, 0x20, ""));
  // Reads exactly the answer's expected size, or just the expected leading bytes when expectSize
  // is 0, within 500 ms.
  Bytes a = port->Read(c.expectSize ? c.expectSize : c.expectFirst.size(), 500);
  ASSERT_GE(a.size(), c.expectFirst.size()) << c.name;
  EXPECT_TRUE(std::equal(c.expectFirst.begin(), c.expectFirst.end(), a.begin())) << c.name;
  // Drains whatever is left of the faulted answer for up to 100 ms, so it cannot be mistaken for
  // the next answer.
  port->Read(64, 100);  // rest of a corrupted answer
  port->Write(Frame(0x42, 0x20, ""));
  Bytes b = port->ReadAnswer();
  ASSERT_GE(b.size(), 7u) << c.name;
  // The next frame gets a normal answer with its own seq 0x42, so the fault was used only once.
  EXPECT_EQ(b[2], 0x42) << c.name;
}

fpemu::Fault F(fpemu::FaultKind k, uint8_t status = 0) {
  fpemu::Fault f{k};
  f.status = status;
  return f;
}

// With packetBytes 1, only the 0x1D byte comes before the normal answer, as the "lone 0x1D" case
// expects.
fpemu::Fault LonePacketByte() {
  fpemu::Fault f{fpemu::FaultKind::StatusPacket};
  f.packetBytes = 1;
  return f;
}

// Worked example for the "status" case: ShortStatus reads a[2] '4' (0x34), which is not above
// 0x40, so it stays as is; (0x34 << 4) & 0xFF = 0x40, and with '1' & 0x0F = 1 that gives 0x41. A
// letter digit such as 'A' would become 0x41 - 0x37 = 10.
INSTANTIATE_TEST_SUITE_P(
    Faults, LinkFaultTest,
    ::testing::Values(
        FaultCase{"status", F(fpemu::FaultKind::Status, 0x41), {0x06, 'A', '4', '1'}, 7},
        FaultCase{"nak", F(fpemu::FaultKind::Nak), {0x15}, 1},
        FaultCase{"cannot", F(fpemu::FaultKind::CannotDo), {0x0E}, 1},
        FaultCase{"incompatible", F(fpemu::FaultKind::Incompatible), {0x03}, 1},
        FaultCase{"wrongseq", F(fpemu::FaultKind::WrongSeq), {0x02, 0x29, 0x22}, 0},
        FaultCase{"tooshort", F(fpemu::FaultKind::TooShort), {0x02, 0x23, 0x21, 0x0A}, 4},
        FaultCase{"packet", F(fpemu::FaultKind::StatusPacket), {0x1D, 0x80}, 0},
        FaultCase{"lone 0x1D", LonePacketByte(), {0x1D, 0x02, 0x29, 0x21}, 0}));

// Each identical transmission uses up one of the two NAKs; the third gets a normal data answer.
TEST_F(LinkTest, NakCountRefusesThatManyTransmissionsOfTheSameFrame) {
  fpemu::Fault f{fpemu::FaultKind::Nak};
  f.count = 2;
  emu.AddFault(f);
  Bytes req = Frame(0x21, 0x20, "");
  for (int i = 0; i < 2; ++i) {
    port->Write(req);
    EXPECT_EQ(port->ReadAnswer(), Bytes{0x15});
  }
  port->Write(req);
  EXPECT_EQ(port->ReadAnswer()[0], 0x02);
}

TEST_F(LinkTest, StatusFaultHitsOnlyTheNthMatchingCommand) {
  fpemu::Fault f{fpemu::FaultKind::Status};
  f.command = 0x20;
  // nth counts only frames whose command matches: the 0xF0 frame is not counted, the first 0x20 is
  // answered normally, and the second gets 0x11.
  f.nth = 2;
  f.status = 0x11;
  emu.AddFault(f);
  port->Write(Frame(0x21, 0xF0, ""));  // other command: not counted
  EXPECT_EQ(ShortStatus(port->ReadAnswer()), 0x01);
  port->Write(Frame(0x42, 0x20, ""));
  EXPECT_EQ(port->ReadAnswer()[0], 0x02);
  port->Write(Frame(0x63, 0x20, ""));
  EXPECT_EQ(ShortStatus(port->ReadAnswer()), 0x11);
}

TEST_F(LinkTest, CorruptedAnswersKeepTheirShape) {
  emu.AddFault(F(fpemu::FaultKind::BadChecksum));
  port->Write(Frame(0x21, 0xF0, ""));
  Bytes a = port->ReadAnswer();
  ASSERT_EQ(a.size(), 7u);
  // A short answer's checksum covers bytes 1 to 3, and its low digit is at a[5].
  uint8_t cs = a[1] ^ a[2] ^ a[3];
  EXPECT_NE(a[5], 0x30 | (cs & 0x0F));
  emu.AddFault(F(fpemu::FaultKind::NoLineFeed));
  port->Write(Frame(0x42, 0xF0, ""));
  // Reads seven raw bytes, because without the LF the last byte is something else.
  a = port->Read(7);
  ASSERT_EQ(a.size(), 7u);
  EXPECT_NE(a[6], 0x0A);
}

TEST_F(LinkTest, SilenceAndDelay) {
  emu.AddFault(F(fpemu::FaultKind::Silence));
  port->Write(Frame(0x21, 0x20, ""));
  EXPECT_TRUE(port->Read(1, 300).empty());
  fpemu::Fault d{fpemu::FaultKind::Delay};
  d.delayMs = 300;
  emu.AddFault(d);
  auto t0 = std::chrono::steady_clock::now();
  port->Write(Frame(0x42, 0x20, ""));
  EXPECT_FALSE(port->ReadAnswer(2000).empty());
  // Allows 20 ms of slack below the 300 ms delay for timer granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(280));
}

// The printer did the command, but the host cannot see it from the answer.
TEST_F(LinkTest, ExecutedStatusAndLostAnswerStillExecuteTheCommand) {
  const struct {
    fpemu::Fault fault;
    Bytes answer;
  } cases[] = {
      {F(fpemu::FaultKind::ExecutedStatus, 0x10), {0x06, 'A', '1', '0'}},
      {F(fpemu::FaultKind::LostAnswer), {}},
  };
  uint8_t seq = 0x21;
  for (const auto& c : cases) {
    emu.AddFault(c.fault);
    // Opens a non-fiscal receipt. Closing it with '/' at the end of each round lets the next case
    // start with no document open.
    port->Write(Frame(seq++, '.', "1;    ;0"));  // open a non-fiscal receipt
    // A lost answer must give nothing within 300 ms; an executed status gives seven bytes.
    Bytes a = port->Read(c.answer.empty() ? 1 : 7, 300);
    ASSERT_GE(a.size(), c.answer.size());
    EXPECT_TRUE(std::equal(c.answer.begin(), c.answer.end(), a.begin()));
    if (c.answer.empty()) {
      EXPECT_TRUE(a.empty());
    }
    // Even though the answer is missing or shows a status, the command has run.
    EXPECT_EQ(emu.CurrentDocument().kind, "nonfiscal");
    port->Write(Frame(seq++, '/', ""));
    ASSERT_FALSE(port->ReadAnswer().empty());
    EXPECT_EQ(emu.CurrentDocument().kind, "");
  }
}

TEST_F(LinkTest, PaperOutAfterACommandLastsUntilCleared) {
  fpemu::Fault f{fpemu::FaultKind::PaperOutAfter};
  f.command = 0x20;
  emu.AddFault(f);
  port->Write(Frame(0x21, 0x20, ""));
  ASSERT_FALSE(port->ReadAnswer().empty());
  for (int i = 0; i < 2; ++i) {
    port->Write({0x03, 0x05});
    // The paper stays out for every ready ping until ClearPaperOut(), not just for the first one.
    EXPECT_EQ(port->Read(1), Bytes{0x07});
  }
  emu.ClearPaperOut();
  port->Write({0x03, 0x05});
  EXPECT_EQ(port->Read(1), Bytes{0x05});
}

TEST_F(LinkTest, PingReplyFault) {
  fpemu::Fault f{fpemu::FaultKind::PingReply};
  f.command = 0x05;
  f.status = 0x09;
  f.count = 2;
  emu.AddFault(f);
  port->Write({0x03, 0x04, 0x03, 0x05, 0x03, 0x05, 0x03, 0x05});
  // The 0x04 ping is not affected. The first two 0x05 pings get 0x09, and with the count used up,
  // the third gets 0x05.
  EXPECT_EQ(port->Read(4), (Bytes{0x04, 0x09, 0x09, 0x05}));
}

TEST(LinkPacing, WritesTakeTheirLineTime) {
  fpemu::Options o;
  o.baud = 9600;  // 1.04 ms a byte
  fpemu::Emulator emu(o);
  ASSERT_TRUE(emu.Start());
  HostPort port(emu.Path());
  auto t0 = std::chrono::steady_clock::now();
  port.Write(Frame(0x21, 0x20, ""));  // 7 bytes in, about 13 out
  Bytes a = port.ReadAnswer(2000);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_FALSE(a.empty());
  // Ten bits per byte. With a 13-byte answer, (7 + 13) * 10 * 1000 / 9600 = 20 ms is the least
  // time this can take.
  EXPECT_GE(ms, static_cast<long>((7 + a.size()) * 10 * 1000 / 9600));
}

TEST(LinkPath, StableSymlinkIsPublishedAndRemoved) {
  // Adding the process id keeps concurrent runs from sharing one link path.
  std::string path = "/tmp/fpemu-test-link-" + std::to_string(getpid());
  {
    fpemu::Options o;
    o.linkPath = path;
    fpemu::Emulator emu(o);
    ASSERT_TRUE(emu.Start());
    EXPECT_EQ(emu.Path(), path);
    char target[256];
    EXPECT_GT(readlink(path.c_str(), target, sizeof target), 0);
    HostPort p(path);
    EXPECT_TRUE(p.ok());
  }
  // Once the emulator leaves scope, the link is gone.
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(FaultSpec, ParsesTheCommandLineForms) {
  fpemu::Fault f;
  std::string err;
  ASSERT_TRUE(fpemu::ParseFaultSpec("status=0x11,cmd=0x31,nth=2", &f, &err)) << err;
  EXPECT_EQ(f.kind, fpemu::FaultKind::Status);
  EXPECT_EQ(f.status, 0x11);
  EXPECT_EQ(f.command, 0x31);
  EXPECT_EQ(f.nth, 2);
  ASSERT_TRUE(fpemu::ParseFaultSpec("paperout,cmd='5'", &f, &err)) << err;
  EXPECT_EQ(f.kind, fpemu::FaultKind::PaperOutAfter);
  EXPECT_EQ(f.command, '5');
  // For paperout, readyPings defaults to 1.
  EXPECT_EQ(f.readyPings, 1);
  ASSERT_TRUE(fpemu::ParseFaultSpec("nak,count=3", &f, &err));
  EXPECT_EQ(f.count, 3);
  ASSERT_TRUE(fpemu::ParseFaultSpec("executed=0x10,cmd='8'", &f, &err)) << err;
  EXPECT_EQ(f.kind, fpemu::FaultKind::ExecutedStatus);
  EXPECT_EQ(f.status, 0x10);
  EXPECT_EQ(f.command, '8');
  ASSERT_TRUE(fpemu::ParseFaultSpec("lost,cmd=0x38", &f, &err)) << err;
  EXPECT_EQ(f.kind, fpemu::FaultKind::LostAnswer);
  EXPECT_EQ(f.command, 0x38);
  ASSERT_TRUE(fpemu::ParseFaultSpec("statuspacket,bytes=1,ms=5", &f, &err)) << err;
  EXPECT_EQ(f.kind, fpemu::FaultKind::StatusPacket);
  EXPECT_EQ(f.packetBytes, 1);
  EXPECT_EQ(f.delayMs, 5);
  // The packet is parsed as four hex bytes.
  ASSERT_TRUE(fpemu::ParseFaultSpec("statuspacket,packet=80150aFF", &f, &err)) << err;
  EXPECT_EQ(f.packetStatus, (std::vector<uint8_t>{0x80, 0x15, 0x0A, 0xFF}));
  // Rejected forms include a three-byte or non-hex packet, a 0x prefix on the packet, bytes=0 or
  // bytes=6, nth=0, a status of 300, a kind such as status or executed without its value, and a
  // value given to kinds that take none.
  for (const char* bad : {"", "bogus", "status", "status=300", "nak,nth=0", "nak,cmd=x", "nak=1",
                          "executed", "lost=1", "statuspacket,bytes=0", "statuspacket,bytes=6",
                          "statuspacket,packet=801580", "statuspacket,packet=8015808g",
                          "statuspacket,packet=0x801580"})
    EXPECT_FALSE(fpemu::ParseFaultSpec(bad, &f, &err)) << bad;
}

}  // namespace
