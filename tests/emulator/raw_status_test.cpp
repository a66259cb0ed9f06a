// The unframed 0x1D commands as the printer takes them off the line.
#include <gtest/gtest.h>

#include <string>

#include "fp_emulator.h"
#include "host_port.h"

using namespace fpemu_test;

namespace {

// Each test starts its own emulator and opens the port only after Start succeeded.
class RawStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emu.Start());
    port.reset(new HostPort(emu.Path()));
    ASSERT_TRUE(port->ok());
  }
  // Sends 0x1D and `command`; the reply, read until `replyBytes` came
  // (or for at most `ms`).
  std::string Raw(const std::string& command, size_t replyBytes, int ms = 500) {
    // The command goes out behind 0x1D with no frame, length or checksum; the read stops after
    // replyBytes bytes or ms milliseconds, so a command that answers nothing returns an empty
    // string.
    Bytes b{0x1D};
    b.insert(b.end(), command.begin(), command.end());
    port->Write(b);
    Bytes r = port->Read(replyBytes, ms);
    return std::string(r.begin(), r.end());
  }
  fpemu::Emulator emu;
  std::unique_ptr<HostPort> port;
};

TEST_F(RawStatus, TextIsTakenOnlyWithItsExactLength) {
  struct Case {
    const char* what;
    std::string command;
    const char* reply;
    std::string stored;  // the printer's text afterwards
  };
  // Cases run in order against one emulator. After "longest" each failing case replies "\x1D-" and
  // must leave the 248 x's stored, so a refused command never touches the text.
  const Case cases[] = {
      {"exact", "s0003;abc", "\x1D+", "abc"},
      {"empty", "s0000;", "\x1D+", ""},
      {"longest", "s0248;" + std::string(248, 'x'), "\x1D+", std::string(248, 'x')},
      {"shorter than its length", "s0005;abc", "\x1D-", std::string(248, 'x')},
      {"over 248", "s0249;" + std::string(249, 'x'), "\x1D-", std::string(248, 'x')},
      {"length not digits", "s00x3;abc", "\x1D-", std::string(248, 'x')},
      {"no separator", "s0003abc", "\x1D-", std::string(248, 'x')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.reply, Raw(c.command, 2)) << c.what;
    EXPECT_EQ(c.stored, emu.RawText()) << c.what;
  }
}

TEST_F(RawStatus, SettingsShowInTheQueryReply) {
  // The query reply is 15 bytes: 0x1D, '?', and four ';'-separated fields. The settings commands
  // answer nothing, so each read waits 100 ms for one byte and expects none.
  EXPECT_EQ("\x1D?0;0;0000;0000", Raw("?", 15));
  EXPECT_EQ("", Raw("S3", 1, 100));
  EXPECT_EQ("", Raw("S7", 1, 100));  // no such selection: dropped
  EXPECT_EQ("", Raw("=1F0007", 1, 100));
  EXPECT_EQ("", Raw("=1F12", 1, 100));  // fewer than four digits: dropped
  EXPECT_EQ("", Raw("=2F0009", 1, 100));
  EXPECT_EQ("\x1D+", Raw("s0002;ok", 2));
  EXPECT_EQ("\x1D?3;1;0007;0002", Raw("?", 15));
}

TEST_F(RawStatus, FramesRightAfterARawCommandAreAnswered) {
  // After "=0F4321" the third query field reads 4321, so the frame in the same write follows a
  // completed raw command.
  const std::string number = std::string("\x1D") + "=0F4321";
  const std::string unknown = "\x1DZ";
  for (const std::string& before : {number, unknown}) {
    Bytes b(before.begin(), before.end());
    Bytes f = Frame(0x21, 'q', "");
    b.insert(b.end(), f.begin(), f.end());
    port->Write(b);
    Bytes a = port->ReadAnswer();
    // A frame written in the same chunk as a raw command, known or not, still gets its data
    // answer.
    EXPECT_EQ("0;0;", AnswerData(a)) << before;
  }
  EXPECT_EQ("\x1D?0;0;4321;0000", Raw("?", 15));
}

}  // namespace
