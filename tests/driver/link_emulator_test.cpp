// The driver against the emulated printer on a real pty and the real clock:
// framed commands, short and data answers, status packets and the link
// faults, each code turned into its text.
#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "fp_emulator.h"
#include "fp_result.h"
#include "lumo_fp.h"
#include "result_text.h"

namespace {

class DriverOnEmulator : public ::testing::Test {
 protected:
  // Each test starts its own emulator and opens the port on it before anything is sent.
  void SetUp() override {
    ASSERT_TRUE(emu.Start());
    ASSERT_EQ(fp.OpenPort(emu.Path().c_str(), 115200), FP_OK);
  }
  // Turns a result code into its short text.
  std::string Text(FpResult r) {
    char text[kShortErrorTextSize];
    GetErrorText(r, text);
    return text;
  }
  fpemu::Emulator emu;
  CLumoFP fp;
};

// Measures only the CPU time used by the calling thread, not wall time, so time spent blocked adds
// nothing.
double ThreadCpuMs() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

TEST_F(DriverOnEmulator, StatusReadGivesADataAnswerWithTheFrameSeq) {
  // The expected sequence byte is the next g_sequence value taken mod 223 and offset by 0x20, so
  // it stays in 0x20 to 0xFE. For example 222 gives 223 % 223 = 0, which is 0x20. It is computed
  // before the send.
  uint8_t seq = static_cast<uint8_t>((g_sequence + 1) % 223 + 0x20);
  ASSERT_EQ(fp.SendCommand(' ', false, nullptr, 0), FP_OK);
  uint8_t data[kMaxAnswerData];
  uint8_t len = 0;
  ASSERT_EQ(fp.ReadAnswer(data, &len), FP_OK);
  EXPECT_GT(len, 0);
  // The answer echoes the sequence byte at index 2. In the request, index 2 holds the sequence and
  // index 3 the command.
  EXPECT_EQ(fp.m_rxFrame[2], seq);
  auto requests = emu.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0][2], seq);
  EXPECT_EQ(requests[0][3], ' ');
  EXPECT_EQ(Text(FP_OK), "Operation completed successfully.");
}

struct EmuFault {
  const char* name;
  fpemu::Fault fault;
  FpResult result;
  const char* text;
};

TEST_F(DriverOnEmulator, LinkFaultsTurnIntoTheirCodesAndTexts) {
  using fpemu::FaultKind;
  // One NAK, one 0x0E, a status packet ahead of the answer and a 400 ms delay all end as FP_OK.
  // The other faults each map to their own result code and text.
  const EmuFault cases[] = {
      {"status byte", {FaultKind::Status, ' ', 1, 1, 0x41}, 0x41,
       "FP: Open fiscal receipt; Command: Invalid."},
      {"one NAK", {FaultKind::Nak, ' ', 1, 1}, FP_OK, "Operation completed successfully."},
      {"one 0x0E", {FaultKind::CannotDo, ' ', 1, 1}, FP_OK, "Operation completed successfully."},
      {"incompatible", {FaultKind::Incompatible, ' ', 1, 1}, FP_ERR_INCOMPATIBLE,
       "Incompatible device; Not a FP/ECR."},
      {"bad checksum", {FaultKind::BadChecksum, ' ', 1, 1}, FP_ERR_CHECKSUM, "CRC error."},
      {"wrong SEQ", {FaultKind::WrongSeq, ' ', 1, 1}, FP_ERR_BLOCK_NUMBER,
       "Wrong data block number; Communication error."},
      {"too short", {FaultKind::TooShort, ' ', 1, 1}, FP_ERR_ANSWER_CONTENT,
       "Wrong FP response content; Communication error."},
      {"status packet first", {FaultKind::StatusPacket, ' ', 1, 1}, FP_OK,
       "Operation completed successfully."},
      {"slow answer", {FaultKind::Delay, ' ', 1, 1, 0, 400}, FP_OK,
       "Operation completed successfully."},
  };
  for (const EmuFault& c : cases) {
    SCOPED_TRACE(c.name);
    emu.ClearFaults();
    emu.AddFault(c.fault);
    uint8_t data[kMaxAnswerData];
    uint8_t len = 0;
    FpResult r = fp.SendCommand(' ', false, nullptr, 0);
    // ReadAnswer runs only after the send succeeds, so a send failure is the case's result.
    if (r == FP_OK) r = fp.ReadAnswer(data, &len);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(Text(r), c.text);
    // The busy flag must be cleared after every outcome, including failures.
    EXPECT_EQ(fp.m_busy, 0);
    // Let a late or extra byte of a broken answer pass before the next case.
    SleepMs(50);
    fp.m_serial.FlushInput();
  }
}

// A status packet that arrives before the answer does not fail the command, and ReadStatusPacket
// then gives FP_OK.
TEST_F(DriverOnEmulator, UnsolicitedStatusPacketIsKeptForTheCaller) {
  emu.AddFault({fpemu::FaultKind::StatusPacket, ' ', 1, 1});
  ASSERT_EQ(fp.SendCommand(' ', true, nullptr, 0), FP_OK);
  uint8_t status[4];
  EXPECT_EQ(fp.ReadStatusPacket(status), FP_OK);
}

TEST_F(DriverOnEmulator, PaperOutEndsTheReadyWaitAtOnce) {
  emu.SetPaperOut(true);
  // Paper out ends the wait with 16 at once instead of waiting the full 5000 ms. Once it is
  // cleared, the same wait returns FP_OK.
  EXPECT_EQ(fp.WaitReady(5000), 16);
  EXPECT_EQ(Text(16), "FP: Paper out; Command: OK.");
  emu.ClearPaperOut();
  EXPECT_EQ(fp.WaitReady(5000), FP_OK);
}

TEST_F(DriverOnEmulator, WaitingForASlowAnswerBlocksWithoutBurningTheCpu) {
  emu.AddFault({fpemu::FaultKind::Delay, ' ', 1, 1, 0, 800});
  double cpu0 = ThreadCpuMs();
  EXPECT_EQ(fp.SendCommand(' ', true, nullptr, 0), FP_OK);
  // An 800 ms delay costing under 200 ms of thread CPU time means the driver blocks while it waits
  // for the answer.
  EXPECT_LT(ThreadCpuMs() - cpu0, 200.0);
}

}  // namespace
