// Logo slots, named data and the clock against the printer emulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fp_emulator.h"
#include "local_clock.h"
#include "lumo_fp.h"
#include "scratch_dir.h"

namespace {

// A BMP of size bytes; pixelsAt 0 makes it one the printer will not keep.
std::string Bmp(size_t size, char fill, uint8_t pixelsAt = 62) {
  std::string b(size, fill);
  b[0] = 'B';
  b[1] = 'M';
  for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<char>(static_cast<uint32_t>(size) >> (8 * i));
  for (int i = 0; i < 4; ++i) b[10 + i] = static_cast<char>(i == 0 ? pixelsAt : 0);
  return b;
}

class LogoClockOnEmulator : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emu.Start());
    ASSERT_EQ(0, fp.OpenPort(emu.Path().c_str(), 115200));
  }
  std::string File(const std::string& name, const std::string& content) {
    EXPECT_TRUE(dir.WriteFile(name, content));
    return dir / name;
  }
  test_support::ScratchDir dir{"logo_emu_"};
  fpemu::Emulator emu;
  CLumoFP fp;
};

TEST_F(LogoClockOnEmulator, LogosNamedDataAndClock) {
  const std::string logo = Bmp(5000, 'L');
  const std::string slot7 = Bmp(300, '7');
  EXPECT_EQ(FP_OK, fp.UploadDefaultLogo(File("logo.bmp", logo).c_str()));
  EXPECT_EQ(FP_OK, fp.UploadLogo(7, File("seven.bmp", slot7).c_str()));
  EXPECT_EQ(logo, emu.Logo(-1));
  EXPECT_EQ(slot7, emu.Logo(7));

  // Refused by the printer after it read the whole file, and at its header
  // (too small to be a bitmap): nothing kept, nothing resent, and the line
  // serves the next command.
  const size_t frames = emu.Requests().size();
  EXPECT_EQ(FP_ERR_CANNOT_COMPLETE, fp.UploadLogo(2, File("bad.bmp", Bmp(300, 'x', 0)).c_str()));
  EXPECT_EQ(FP_ERR_CANNOT_COMPLETE, fp.UploadLogo(3, File("tiny.bmp", Bmp(20, 't')).c_str()));
  EXPECT_EQ("", emu.Logo(2));
  EXPECT_EQ("", emu.Logo(3));
  EXPECT_EQ(frames, emu.Requests().size());

  const std::string data = std::string("a\0b", 3) + std::string(120, 'd');
  EXPECT_EQ(FP_OK, fp.SendNamedData("CONFIG1", reinterpret_cast<const uint8_t*>(data.data()),
                                    static_cast<int>(data.size())));
  EXPECT_EQ(data.substr(0, 101), emu.NamedData("CONFIG"));
  EXPECT_EQ(FP_OK, fp.SendNamedDataFromFile("N", File("named.txt", "from a file").c_str()));
  EXPECT_EQ("from a file", emu.NamedData("N"));

  FixedLocalTime local(2024, 1, 5, 9, 7, 3);
  EXPECT_EQ(FP_OK, fp.SetClockFromLocalTime());
  unsigned day = 0, month = 0, year = 0, hour = 0, minute = 0;
  EXPECT_EQ(FP_OK, fp.ReadClock(&day, &month, &year, &hour, &minute));
  EXPECT_EQ((std::vector<unsigned>{5, 1, 24, 9, 7}),
            (std::vector<unsigned>{day, month, year, hour, minute}));
}

// A logo through a printer that reads it at the line's pace, long after the
// port took it: the printer's answer is the logo's, and the next command
// gets its own. Also behind a bridge whose port says a faster speed than
// its line's, when the driver is told the line's.
struct PacedLogo {
  int baud;
  size_t size;
  int ptyBaud = 0;  // the speed the port says; 0: the line's
};

class LogoAtLinePace : public ::testing::TestWithParam<PacedLogo> {};

TEST_P(LogoAtLinePace, TheAnswerIsTheLogosAndTheNextCommandGetsItsOwn) {
  fpemu::Options o;
  o.baud = GetParam().baud;
  o.ptyBaud = GetParam().ptyBaud;
  fpemu::Emulator emu(o);
  ASSERT_TRUE(emu.Start());
  CLumoFP fp;
  ASSERT_EQ(0, fp.OpenPort(emu.Path().c_str(), o.baud));
  test_support::ScratchDir dir{"logo_emu_"};
  const std::string logo = Bmp(GetParam().size, 'P');
  ASSERT_TRUE(dir.WriteFile("logo.bmp", logo));
  EXPECT_EQ(FP_OK, fp.UploadLogo(4, (dir / "logo.bmp").c_str()));
  EXPECT_EQ(logo, emu.Logo(4));
  unsigned day = 0, month = 0, year = 0, hour = 0, minute = 0;
  EXPECT_EQ(FP_OK, fp.ReadClock(&day, &month, &year, &hour, &minute));
  EXPECT_GT(month, 0u);
}

INSTANTIATE_TEST_SUITE_P(Lines, LogoAtLinePace,
                         ::testing::Values(PacedLogo{9600, 2000}, PacedLogo{9600, 5822},
                                           PacedLogo{2400, 2000}, PacedLogo{9600, 4600, 38400}),
                         [](const ::testing::TestParamInfo<PacedLogo>& info) {
                           return std::to_string(info.param.baud) + "baud" +
                                  std::to_string(info.param.size) + "bytes" +
                                  (info.param.ptyBaud ? "PortSays" + std::to_string(info.param.ptyBaud) : "");
                         });

}  // namespace
