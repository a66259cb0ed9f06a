// The unframed 0x1D commands on the wire and their replies, against the
// scripted line on its virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fp_result.h"
#include "link_sim.h"
#include "lumo_fp.h"

namespace {

// Bytes of a string as written, with no terminator.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
// A raw command as it goes on the wire: 0x1D, then its text unframed, with no length byte,
// checksum or line end.
Bytes Raw(const std::string& s) { return Cat({{0x1D}, B(s)}); }
// What the host writes before a command that checks the printer first: the presence ping, then the
// ready ping.
const Bytes kPings = Cat({kPingPresent, kPingReady});

class RawStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(line.ok());
    ASSERT_EQ(fp.OpenPort(line.Path(), 115200), FP_OK);
  }
  // The printer answers the pings at once and the command after ms.
  void Reply(const Bytes& reply, uint32_t ms = 10) {
    line.Now(kPingsOk);
    // An empty reply schedules nothing, so the printer answers only the pings.
    if (!reply.empty()) line.At(line.Elapsed() + ms, reply);
  }

  ScriptedLine line;
  CLumoFP fp;
};

// One raw command: a label for failure messages, the driver call, and every byte the host must
// write for it, with the pings when that command sends them.
struct RawCase {
  const char* what;
  std::function<FpResult(CLumoFP&)> call;
  Bytes wire;
};

const RawCase kRaw[] = {
    {"select", [](CLumoFP& f) { return f.RawSelect(3); }, Cat({kPings, Raw("S3")})},
    {"select 0", [](CLumoFP& f) { return f.RawSelect(0); }, Cat({kPings, Raw("S0")})},
    {"number without pings", [](CLumoFP& f) { return f.RawSetNumber(1, 7); }, Raw("=1F0007")},
    {"number with pings", [](CLumoFP& f) { return f.RawSetNumber(0, 7); }, Cat({kPings, Raw("=0F0007")})},
    {"number of more digits", [](CLumoFP& f) { return f.RawSetNumber(1, 4294967295u); }, Raw("=1F4294967295")},
    {"text with a line feed", [](CLumoFP& f) { return f.RawSendText("A\\nB"); },
     Cat({kPings, Raw("s0003;A\nB")})},
    {"text escapes", [](CLumoFP& f) { return f.RawSendText("\\r\\\\\\t\\"); },
     Cat({kPings, Raw("s0005;\r\\\\t\\")})},
    {"empty text", [](CLumoFP& f) { return f.RawSendText(""); }, Cat({kPings, Raw("s0000;")})},
    {"query", [](CLumoFP& f) {
       // No reply is scheduled, so the query times out; a timeout is mapped to FP_OK so only its
       // wire bytes are judged.
       char text[254];
       return f.RawQuery(text) == FP_ERR_TIMEOUT ? FP_OK : -1;
     },
     Cat({kPings, Raw("?")})},
};

TEST_F(RawStatus, EachCommandOnTheWire) {
  for (const RawCase& c : kRaw) {
    // Each case starts from an empty record of host bytes, with the pings answered at once.
    line.ForgetHost();
    line.Now(kPingsOk);
    EXPECT_EQ(c.call(fp), FP_OK) << c.what;
    EXPECT_EQ(Hex(line.HostBytes(c.wire.size())), Hex(c.wire)) << c.what;
    // m_txLength holds only the 0x1D command, so the four ping bytes are taken off when the wire
    // starts with them: "select" is 7 bytes on the wire and 3 in the frame.
    EXPECT_EQ(fp.m_txLength, static_cast<int>(c.wire.size() - (c.wire[0] == 0x1D ? 0 : 4))) << c.what;
  }
}

TEST_F(RawStatus, LongestTextFillsTheFrameWithoutATerminator) {
  // The marks show where the cut falls: text[247] must be the frame's last byte, so 248 characters
  // go out and the 'M' at 248 is the first one dropped.
  std::string text(300, 'x');
  text[247] = 'L';
  text[248] = 'M';
  Reply({});
  EXPECT_EQ(fp.RawSendText(text.c_str()), FP_OK);
  Bytes wire = Cat({kPings, Raw("s0248;" + text.substr(0, 248))});
  EXPECT_EQ(line.HostBytes(wire.size()), wire);
  EXPECT_EQ(fp.m_txLength, kFrameSize);
  EXPECT_EQ(fp.m_txFrame[kFrameSize - 1], 'L');
}

TEST_F(RawStatus, EscapesCountAsOneCharacterTowardsTheCut) {
  std::string text;
  // 400 source characters but 200 after translation; the count 0200 and the cut both go by the
  // translated length, so all of them fit.
  for (int i = 0; i < 200; ++i) text += "\\n";
  Reply({});
  EXPECT_EQ(fp.RawSendText(text.c_str()), FP_OK);
  Bytes wire = Cat({kPings, Raw("s0200;" + std::string(200, '\n'))});
  EXPECT_EQ(line.HostBytes(wire.size()), wire);
}

// Bad arguments are refused before the port is touched, so not even the pings go out.
TEST_F(RawStatus, OutOfRangeIsNeverSent) {
  EXPECT_EQ(fp.RawSelect(5), FP_ERR_INPUT);
  EXPECT_EQ(fp.RawSetNumber(2, 0), FP_ERR_INPUT);
  EXPECT_EQ(fp.RawSendText(nullptr), FP_ERR_INPUT);
  EXPECT_EQ(fp.RawQuery(nullptr), FP_ERR_INPUT);
  EXPECT_TRUE(line.HostBytes().empty()) << Hex(line.HostBytes());
}

// Only 0x1D followed by '-' at the reply's start refuses the text; '+', the two bytes reversed, a
// lone 0x1D or silence all count as accepted.
TEST_F(RawStatus, TextVerdict) {
  const struct {
    Bytes reply;
    FpResult result;
  } cases[] = {
      {{0x1D, '-'}, FP_ERR_ANSWER_CONTENT},
      {{0x1D, '+'}, FP_OK},
      {{'-', 0x1D}, FP_OK},
      {{0x1D}, FP_OK},
      {{}, FP_OK},
  };
  for (const auto& c : cases) {
    Reply(c.reply);
    EXPECT_EQ(fp.RawSendText("T"), c.result) << Hex(c.reply);
    // m_rxLength counts just the reply bytes, not the ping answers.
    EXPECT_EQ(fp.m_rxLength, static_cast<int>(c.reply.size())) << Hex(c.reply);
  }
}

TEST_F(RawStatus, VerdictAfter100MsIsNotWaitedFor) {
  // The refusal arrives at 150 ms, after the driver stopped listening, so nothing was read and the
  // text counts as accepted.
  Reply({0x1D, '-'}, 150);
  EXPECT_EQ(fp.RawSendText("T"), FP_OK);
  EXPECT_EQ(fp.m_rxLength, 0);
}

// Text starts after the two leading bytes and ends at the first zero byte; a 255-byte reply leaves
// 253 characters, which fill the 254-byte buffer together with the terminator.
TEST_F(RawStatus, QueryReplyTextFromItsThirdByte) {
  const struct {
    Bytes reply;
    std::string text;
  } cases[] = {
      {B("AB12"), "12"},
      {Cat({B("AB1"), {0}, B("2")}), "1"},
      {B("AB" + std::string(253, 't')), std::string(253, 't')},
  };
  for (const auto& c : cases) {
    char text[254];
    // Filled with 'z' so that a missing terminator shows in the comparison.
    memset(text, 'z', sizeof text);
    Reply(c.reply);
    EXPECT_EQ(fp.RawQuery(text), FP_OK);
    EXPECT_EQ(std::string(text), c.text);
    EXPECT_EQ(fp.m_rxLength, static_cast<int>(c.reply.size()));
  }
}

TEST_F(RawStatus, QueryDropsOlderBytesAndWaitsForTheWholeReply) {
  // "old" comes with the ping answers, before the query, and is dropped; "AB" alone is under four
  // bytes, so the driver keeps waiting and the text starts at "CD".
  line.Now(Cat({kPingsOk, B("old")}));
  line.At(line.Elapsed() + 10, B("AB"));
  line.At(line.Elapsed() + 150, B("CD"));
  char text[254];
  EXPECT_EQ(fp.RawQuery(text), FP_OK);
  EXPECT_STREQ(text, "CD");
}

// The reply is taken once it has four bytes, 100 ms passed since the query
// and 20 ms went by with nothing new: the moment that is true, waiting on
// the port, never sleeping.
TEST_F(RawStatus, QueryReplyIsTakenTheMomentItIsQuietEnough) {
  // By that rule, a reply at 95 ms plus 20 quiet ms is taken at 115; one complete at 60 ms is held
  // until 100; "AB" at 10 is too short, so "CD" at 150 ends the wait at 170.
  const struct {
    std::vector<std::pair<uint32_t, Bytes>> pieces;  // ms after the query
    uint32_t takenAt;
    std::string text;
  } cases[] = {
      {{{10, B("AB12")}}, 100, "12"},
      {{{95, B("AB12")}}, 115, "12"},
      {{{10, B("AB")}, {150, B("CD")}}, 170, "CD"},
      {{{10, B("AB1")}, {90, B("2")}, {105, B("3")}}, 125, "123"},
      {{{10, B("AB12")}, {40, B("3")}, {60, B("4")}}, 100, "1234"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.takenAt);
    line.Now(kPingsOk);
    line.HostBytes(kPings.size());
    // Pieces are timed from the virtual moment just before the query is made.
    const uint32_t from = line.Elapsed();
    for (const auto& p : c.pieces) line.At(from + p.first, p.second);
    const size_t sleeps = line.Sleeps().size();
    char text[254];
    ASSERT_EQ(fp.RawQuery(text), FP_OK);
    EXPECT_EQ(c.text, text);
    EXPECT_EQ(c.takenAt, line.Elapsed() - from);
    // No new SleepMs calls, so all the waiting was done inside WaitReadable.
    EXPECT_EQ(sleeps, line.Sleeps().size());
    line.ForgetHost();
  }
}

TEST_F(RawStatus, QueryWithoutEnoughReplyTimesOutAfter3000Ms) {
  // Three bytes never make the four a reply needs.
  Reply(B("AB1"));
  char text[254];
  EXPECT_EQ(fp.RawQuery(text), FP_ERR_TIMEOUT);
  EXPECT_GT(line.Elapsed(), 3000u);
  EXPECT_LT(line.Elapsed(), 3100u);
  // The partial reply stays counted in m_rxLength.
  EXPECT_EQ(fp.m_rxLength, 3);
}

TEST_F(RawStatus, SilentPrinterIsNotFound) {
  char text[254];
  // No answer to the pings means no printer; an answer to the presence ping alone means busy, and
  // then the command itself is never written.
  EXPECT_EQ(fp.RawQuery(text), FP_ERR_NOT_FOUND);
  EXPECT_EQ(fp.RawSelect(1), FP_ERR_NOT_FOUND);
  line.Now(kPresent);
  EXPECT_EQ(fp.RawSendText("x"), FP_ERR_BUSY);
  // Hex puts a space between bytes, so "1d" can only match a 0x1D byte.
  EXPECT_EQ(Hex(line.HostBytes()).find("1d"), std::string::npos);
}

TEST_F(RawStatus, WriteThatDoesNotTakeEveryByteFails) {
  // Fill the line: the printer side reads nothing until it is full.
  char fill[4096];
  memset(fill, 'f', sizeof fill);
  // A pty moves written bytes on to its reader a moment later, which frees
  // room again: fill until a pause leaves no room at all.
  for (int settled = 0; settled < 3;) {
    bool took = false;
    while (write(fp.m_serial.Fd(), fill, sizeof fill) > 0) took = true;
    ASSERT_EQ(errno, EAGAIN);
    // Three rounds in a row where nothing was taken, 20 ms of real time apart, count as full.
    settled = took ? 0 : settled + 1;
    usleep(20000);
  }
  // The no-ping variant goes straight to its write, so the short write is what fails; after the
  // port is closed the result is the same.
  EXPECT_EQ(fp.RawSetNumber(1, 7), FP_ERR_TIMEOUT);
  fp.ClosePort();
  EXPECT_EQ(fp.RawSetNumber(1, 7), FP_ERR_TIMEOUT);
}

}  // namespace
