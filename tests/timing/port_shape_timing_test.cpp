// The driver against the emulated printer on a real pty and the real clock,
// through ports that hand bytes over unevenly: one or two at a time, a
// start byte alone before the rest, pieces far apart, random pieces. Every
// answer is taken whole and in order, and the read returns within a few
// milliseconds of the answer's last byte.
//
// RUN_SERIAL only keeps other ctest tests away; a busy machine still makes
// wake-ups late, at times for seconds on end. So a shape passes on the
// first of up to kRounds rounds whose 90th percentile is within kLateMs,
// while a reader that naps is late in every round. The exact check, with
// no margin, is the virtual-time shaped-read suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fp_emulator.h"
#include "fp_result.h"
#include "item_records.h"
#include "lumo_fp.h"
#include "test_name.h"

namespace {

struct RealShape {
  const char* what;
  int reads;  // item reads a round: one to three seconds of the line
  fpemu::Options options;
};

void PrintTo(const RealShape& s, std::ostream* os) { *os << s.what; }

fpemu::Options Line(int baud, int fifoBytes, int leadMs, int spacedMs, int randomGapMs) {
  fpemu::Options o;
  o.baud = baud;
  o.fifoBytes = fifoBytes;
  o.leadMs = leadMs;
  o.spacedMs = spacedMs;
  o.randomGapMs = randomGapMs;
  return o;
}

const RealShape kShapes[] = {
    {"2-byte pieces at 19200", 30, Line(19200, 2, 0, 0, 0)},
    {"1-byte pieces at 38400", 40, Line(38400, 1, 0, 0, 0)},
    {"start byte alone, the next two 5 ms later, FIFO pieces at 115200", 60,
     Line(115200, 0, 5, 0, 0)},
    {"three 2-byte pieces 40 ms apart, then the rest", 20, Line(0, 0, 0, 40, 0)},
    {"random pieces up to 10 ms apart", 20, Line(0, 0, 0, 0, 10)},
};

constexpr int kRounds = 3;
constexpr double kLateMs = 3.0;

std::string ItemName(int i) { return "Item number " + std::to_string(i) + " of the shop"; }

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double Percentile(std::vector<double> v, size_t percent) {
  std::sort(v.begin(), v.end());
  return v[(v.size() - 1) * percent / 100];
}

// Reads items 1..reads; lateMs gets, for each, the time from its answer's
// last byte to the read's return. The answers are the replies of more than
// one byte, in order: a ping's reply is one.
void ReadRound(fpemu::Emulator& emu, CLumoFP& fp, int reads, std::vector<double>* lateMs) {
  emu.ResetRecord();
  std::vector<int64_t> returnedNs;
  for (int i = 1; i <= reads; ++i) {
    SCOPED_TRACE(i);
    ItemRecord item;
    ASSERT_EQ(FP_OK, fp.ReadItem(static_cast<unsigned>(i), &item));
    returnedNs.push_back(NowNs());
    EXPECT_EQ(ItemName(i), std::string(item.name));
  }
  // The printer notes an answer after its write; it has noted the last one
  // once it answers a ping after it.
  ASSERT_EQ(FP_OK, fp.IsPresent());
  lateMs->clear();
  for (const fpemu::AnswerTiming& t : emu.AnswerTimings())
    if (t.bytes > 1 && lateMs->size() < returnedNs.size())
      lateMs->push_back((returnedNs[lateMs->size()] - t.lastByteOut) / 1e6);
  ASSERT_EQ(returnedNs.size(), lateMs->size());
}

class PortShapeTiming : public ::testing::TestWithParam<RealShape> {};

TEST_P(PortShapeTiming, EveryAnswerIsTakenTheMomentItsLastByteIsIn) {
  const RealShape& shape = GetParam();
  fpemu::Emulator emu(shape.options);
  ASSERT_TRUE(emu.Start());
  CLumoFP fp;
  ASSERT_EQ(FP_OK, fp.OpenPort(emu.Path().c_str(), shape.options.baud));
  for (int i = 1; i <= shape.reads; ++i) emu.AddItem(i, ItemName(i), 1.25 * i);
  double p90 = 0;
  std::string each;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<double> late;
    ASSERT_NO_FATAL_FAILURE(ReadRound(emu, fp, shape.reads, &late));
    p90 = Percentile(late, 90);
    each += " " + std::to_string(p90);
    if (p90 <= kLateMs) break;
  }
  EXPECT_LE(p90, kLateMs) << "90th percentile of each round, ms:" << each;
  EXPECT_EQ(0, fp.m_serial.Pending());
}

INSTANTIATE_TEST_SUITE_P(Shapes, PortShapeTiming, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<RealShape>& info) {
                           return test_support::TestName(info.param.what);
                         });

}  // namespace
