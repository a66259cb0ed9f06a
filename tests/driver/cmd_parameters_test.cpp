// The parameter record: read in each of its answer layouts and written back
// byte for byte, and the read-modify-write of flag 5.
#include <cstring>
#include <string>

#include "cmd_fixture.h"
#include "totals_parameters.h"

namespace cmdtest {
namespace {

// One read case: the answer the peer gives to 'e', the result and record contents expected after
// the read, and the data that writing that same record back is expected to send.
struct RecordCase {
  const char* what;
  std::string answer;
  FpResult result;
  unsigned number;
  unsigned flags[5];
  // In this table, nine-flag answers carry 0xC000 and seven-flag answers 0x8000, with flags 6 and
  // up in the low bits. For example, flags 6 to 9 of "…;0;1;1;0" give 0xC006, and flag 6 on its
  // own gives bit 0. Six-flag answers carry only flag 6 in bit 0, and shorter answers give 0.
  uint32_t layoutFlags;
  std::string written;  // ProgramParameterRecord of the record read
};

// The failing cases show what a read leaves behind. From "12345" the number still holds 1234, and
// the empty answer leaves the number and flags at 0 despite the 0x5a fill. Four- and five-flag
// answers are written back in the six-flag layout with the missing flags 0, and a flag read as 5
// is written back as 1.
const RecordCase kRecords[] = {
    {"nine flags", "9999;1;1;1;1;1;0;1;1;0", 0, 9999, {1, 1, 1, 1, 1}, 0xC006, "9999;1;1;1;1;1;0;1;1;0"},
    {"nine flags, the last on", "0000;0;0;0;0;0;1;0;0;1", 0, 0, {0, 0, 0, 0, 0}, 0xC009, "0000;0;0;0;0;0;1;0;0;1"},
    {"seven flags", "0123;1;0;1;0;1;1;0", 0, 123, {1, 0, 1, 0, 1}, 0x8001, "0123;1;0;1;0;1;1;0"},
    {"seven flags, flag 7 on", "0001;0;0;0;0;0;0;1", 0, 1, {0, 0, 0, 0, 0}, 0x8002, "0001;0;0;0;0;0;0;1"},
    {"six flags", "0005;1;1;0;0;1;1", 0, 5, {1, 1, 0, 0, 1}, 1, "0005;1;1;0;0;1;1"},
    {"six flags, the sixth off", "0005;1;1;0;0;1;0", 0, 5, {1, 1, 0, 0, 1}, 0, "0005;1;1;0;0;1;0"},
    {"five flags", "0042;0;0;0;0;1", 0, 42, {0, 0, 0, 0, 1}, 0, "0042;0;0;0;0;1;0"},
    {"four flags", "0042;1;0;0;1", 0, 42, {1, 0, 0, 1, 0}, 0, "0042;1;0;0;1;0;0"},
    {"a flag above 1 is on", "0001;5;0;0;0", 0, 1, {5, 0, 0, 0, 0}, 0, "0001;1;0;0;0;0;0"},
    {"three flags", "0042;1;0;0", FP_ERR_ANSWER_CONTENT, 42, {1, 0, 0, 0, 0}, 0, ""},
    {"five-digit number", "12345;1;0;0;1", FP_ERR_ANSWER_CONTENT, 1234, {0, 0, 0, 0, 0}, 0, ""},
    {"empty", "", FP_ERR_ANSWER_CONTENT, 0, {0, 0, 0, 0, 0}, 0, ""},
};

class ParametersTest : public DriverOnPeer {};

TEST_F(ParametersTest, RecordReadInEachLayoutIsWrittenBackByteForByte) {
  for (const RecordCase& c : kRecords) {
    peer.Clear();
    peer.Answer('e', c.answer);
    ParameterRecord r;
    // The 0x5a fill makes any field the read does not set show up as a mismatch below.
    memset(&r, 0x5a, sizeof r);
    EXPECT_EQ(c.result, fp.ReadParameterRecord(&r)) << c.what;
    EXPECT_EQ(c.number, r.number) << c.what;
    const uint32_t flags[5] = {r.flag1, r.flag2, r.flag3, r.flag4, r.flag5};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.flags[i], flags[i]) << c.what << " flag " << i + 1;
    EXPECT_EQ(c.layoutFlags, r.layoutFlags) << c.what;
    // Only records that were read successfully are written back.
    if (c.result != 0) continue;
    peer.Clear();
    EXPECT_EQ(0, fp.ProgramParameterRecord(&r)) << c.what;
    uint8_t cmd = 0;
    EXPECT_EQ(c.written, OnlyRequest(&cmd)) << c.what;
    // Reads go out as 'e' and writes as 'E'.
    EXPECT_EQ('E', cmd) << c.what;
  }
}

// The length follows the layout. "0007" with six flags is 16 bytes whether flag 6 is on or off;
// 0x8000 adds a seventh flag (18 bytes) and 0xC000 adds three more (22 bytes).
TEST_F(ParametersTest, RecordsWrittenInTheirLengths) {
  ParameterRecord r = {};
  r.number = 7;
  const struct {
    uint32_t layoutFlags;
    size_t length;
  } cases[] = {{0, 16}, {1, 16}, {0x8000, 18}, {0xC000 | 0xF, 22}};
  for (const auto& c : cases) {
    peer.Clear();
    r.layoutFlags = c.layoutFlags;
    EXPECT_EQ(0, fp.ProgramParameterRecord(&r));
    EXPECT_EQ(c.length, OnlyRequest().size()) << OnlyRequest();
  }
  // A number of five digits, or a null record, is refused before anything is sent.
  r.number = 10000;
  peer.Clear();
  EXPECT_EQ(FP_ERR_INPUT, fp.ProgramParameterRecord(&r));
  EXPECT_EQ(FP_ERR_INPUT, fp.ProgramParameterRecord(nullptr));
  EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(ParametersTest, PlainParameters) {
  // Each nonzero flag argument, whether 2, 5 or -1, goes out as 1, and the number is zero-padded
  // to four digits.
  EXPECT_EQ(0, fp.ProgramParameters(42, 2, 0, 0, 5));
  EXPECT_EQ("0042;1;0;0;1", OnlyRequest());
  peer.Clear();
  EXPECT_EQ(0, fp.ProgramParameters(9999, 0, -1, 0, 0));
  EXPECT_EQ("9999;0;1;0;0", OnlyRequest());
  peer.Clear();
  EXPECT_EQ(FP_ERR_INPUT, fp.ProgramParameters(10000, 0, 0, 0, 0));
  EXPECT_TRUE(peer.Requests().empty());

  unsigned n = 0, f[5] = {9, 9, 9, 9, 9};
  peer.Answer('e', "0123;1;0;1;0;1;1;0");
  // A seven-flag answer satisfies the four-flag read, while an answer with only two flags fails
  // with a content error.
  EXPECT_EQ(0, fp.ReadParameters(&n, &f[0], &f[1], &f[2], &f[3]));
  EXPECT_EQ(123u, n);
  EXPECT_EQ(1u, f[0]);
  EXPECT_EQ(1u, f[2]);
  EXPECT_EQ(0u, f[3]);
  peer.Answer('e', "0123;1;0");
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.ReadParameters(&n, &f[0], &f[1], &f[2], &f[3]));

  peer.Answer('e', "0123;0;0;0;0;1");
  // Flag 5 needs an answer with at least five flags; four flags give a content error, and a null
  // output is refused.
  EXPECT_EQ(0, fp.ReadParameterFlag5(&f[4]));
  EXPECT_EQ(1u, f[4]);
  peer.Answer('e', "0123;0;0;0;0");
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.ReadParameterFlag5(&f[4]));
  EXPECT_EQ(FP_ERR_INPUT, fp.ReadParameterFlag5(nullptr));
}

struct Flag5Case {
  const char* what;
  std::string answer;
  bool value;
  std::string written;
};

// The record goes back in its own layout with flag 5 replaced; longer
// records keep flags 6 to 9 as they were.
const Flag5Case kFlag5[] = {
    {"four flags", "0001;1;1;1;1", true, "0001;1;1;1;1;1;0"},
    {"five flags", "0001;1;1;1;1;1", false, "0001;1;1;1;1;0;0"},
    {"six flags, the sixth off", "0005;1;1;0;0;0;0", true, "0005;1;1;0;0;1;0"},
    {"six flags, the sixth on", "0005;1;1;0;0;0;1", true, "0005;1;1;0;0;1;1"},
    {"seven flags", "0123;1;0;1;0;0;0;1", true, "0123;1;0;1;0;1;0;1"},
    {"nine flags", "0123;1;0;1;0;1;0;0;1;1", false, "0123;1;0;1;0;0;0;0;1;1"},
};

// Each call is expected to send exactly one 'e' read and then one 'E' write, in that order.
TEST_F(ParametersTest, Flag5ReplacedInTheRecordRead) {
  for (const Flag5Case& c : kFlag5) {
    peer.Clear();
    peer.Answer('e', c.answer);
    EXPECT_EQ(0, fp.SetParameterFlag5(c.value)) << c.what;
    auto r = peer.Requests();
    ASSERT_EQ(2u, r.size()) << c.what;
    EXPECT_EQ('e', r[0].cmd) << c.what;
    EXPECT_EQ('E', r[1].cmd) << c.what;
    EXPECT_EQ(c.written, r[1].data) << c.what;
  }
}

TEST_F(ParametersTest, Flag5IsNotWrittenWhenTheReadFails) {
  // A refused read returns the printer's status, and an unreadable answer returns a content error.
  // In both cases only the 'e' goes out. A refused write also returns its own status.
  peer.Status('e', 0x41);
  EXPECT_EQ(0x41, fp.SetParameterFlag5(true));
  peer.Answer('e', "12");
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.SetParameterFlag5(true));
  EXPECT_EQ("ee", peer.Commands());
  peer.Clear();
  peer.Answer('e', "0001;1;1;1;1");
  peer.Status('E', 0x42);
  EXPECT_EQ(0x42, fp.SetParameterFlag5(true));
}

// A status refusal leaves every byte of the record as it was filled, whereas the content-error
// cases above overwrite the number and flags.
TEST_F(ParametersTest, RefusedRecordReadLeavesTheRecordUntouched) {
  peer.Status('e', 0x41);
  ParameterRecord r;
  memset(&r, 0x5a, sizeof r);
  EXPECT_EQ(0x41, fp.ReadParameterRecord(&r));
  EXPECT_EQ(0x5a5au, r.number);
  EXPECT_EQ(FP_ERR_INPUT, fp.ReadParameterRecord(nullptr));
}

}  // namespace
}  // namespace cmdtest
