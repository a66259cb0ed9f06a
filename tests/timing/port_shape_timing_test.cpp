// The driver against the emulated printer on a real pty and the real clock,
// through ports that hand bytes over unevenly: one or two at a time, a
// start byte alone before the rest, pieces far apart, random pieces. Every answer is taken whole, in order, within a millisecond or so
// of its last byte. These run alone (RUN_SERIAL), so a busy machine does not
// make its wake-ups late.
#include <gtest/gtest.h>

#include <algorithm>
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
  int items;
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
    {"2-byte pieces at 9600", 12, Line(9600, 2, 0, 0, 0)},
    {"1-byte pieces at 9600", 8, Line(9600, 1, 0, 0, 0)},
    {"start byte alone, the next two 5 ms later, FIFO pieces at 115200", 20,
     Line(115200, 0, 5, 0, 0)},
    {"three 2-byte pieces 40 ms apart, then the rest", 10, Line(0, 0, 0, 40, 0)},
    {"random pieces up to 40 ms apart", 8, Line(0, 0, 0, 0, 40)},
};

constexpr double kMedianLateMs = 1.0;
constexpr double kP90LateMs = 2.5;

double Percentile(std::vector<double> v, size_t percent) {
  std::sort(v.begin(), v.end());
  return v[(v.size() - 1) * percent / 100];
}

class PortShapeTiming : public ::testing::TestWithParam<RealShape> {};

TEST_P(PortShapeTiming, EveryAnswerIsTakenTheMomentItsLastByteIsIn) {
  const RealShape& shape = GetParam();
  fpemu::Emulator emu(shape.options);
  ASSERT_TRUE(emu.Start());
  CLumoFP fp;
  ASSERT_EQ(FP_OK, fp.OpenPort(emu.Path().c_str(), shape.options.baud));
  for (int i = 1; i <= shape.items; ++i)
    emu.AddItem(i, "Item number " + std::to_string(i) + " of the shop", 1.25 * i);
  emu.ResetRecord();
  for (int i = 1; i <= shape.items; ++i) {
    SCOPED_TRACE(i);
    ItemRecord item;
    ASSERT_EQ(FP_OK, fp.ReadItem(static_cast<unsigned>(i), &item));
    EXPECT_EQ("Item number " + std::to_string(i) + " of the shop", std::string(item.name));
  }
  // The last answer's lateness is that of the next request.
  ASSERT_EQ(FP_OK, fp.IsPresent());
  std::vector<double> late;
  for (const fpemu::AnswerTiming& t : emu.AnswerTimings())
    if (t.nextRequestIn > 0) late.push_back((t.nextRequestIn - t.lastByteOut) / 1e6);
  ASSERT_GE(late.size(), static_cast<size_t>(shape.items) * 3);
  EXPECT_LE(Percentile(late, 50), kMedianLateMs);
  EXPECT_LE(Percentile(late, 90), kP90LateMs);
  EXPECT_EQ(0, fp.m_serial.Pending());
}

INSTANTIATE_TEST_SUITE_P(Shapes, PortShapeTiming, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<RealShape>& info) {
                           return test_support::TestName(info.param.what);
                         });

}  // namespace
