// The driver object: defaults, port opening, copies and dumps of the frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fp_result.h"
#include "lumo_fp.h"

namespace {

TEST(DriverObject, FreshDriverDefaults) {
  CLumoFP fp;
  EXPECT_EQ(fp.m_lastStatus, 0);
  EXPECT_EQ(fp.m_busy, 0);
  EXPECT_EQ(fp.m_retries, 3);
  EXPECT_EQ(fp.m_retriesLeft, 0) << "the constructor resets the frame before the retries are set";
  EXPECT_EQ(fp.m_retryDelay, 1000);
  EXPECT_EQ(fp.GetLineWidth(), 38);
  EXPECT_EQ(fp.m_textWidth, 34);
  EXPECT_DOUBLE_EQ(fp.m_minPayment, 0.01);
  EXPECT_EQ(fp.GetProtocolVariant(), 0);
  EXPECT_EQ(fp.m_reportWait, 0);
  EXPECT_EQ(fp.m_txLength, 0);
  EXPECT_EQ(fp.m_rxLength, 0);
  EXPECT_FALSE(fp.m_serial.IsOpen());
}

TEST(DriverObject, ProtocolVariantIsZeroOrOne) {
  CLumoFP fp;
  EXPECT_EQ(fp.SetProtocolVariant(1), FP_OK);
  EXPECT_EQ(fp.SetProtocolVariant(2), FP_ERR_INPUT);
  EXPECT_EQ(fp.GetProtocolVariant(), 1);
  EXPECT_EQ(fp.SetProtocolVariant(0), FP_OK);
  EXPECT_EQ(fp.GetProtocolVariant(), 0);
}

// A device path that cannot be opened gives FP_ERR_BUSY and leaves the port closed. ClosePort
// returns FP_OK even when called twice on a closed port.
TEST(DriverObject, MissingDeviceGives266AndClosingAClosedPortIsHarmless) {
  CLumoFP fp;
  EXPECT_EQ(fp.OpenPort("/nonexistent/ttyS99", 115200), FP_ERR_BUSY);
  EXPECT_FALSE(fp.m_serial.IsOpen());
  EXPECT_EQ(fp.ClosePort(), FP_OK);
  EXPECT_EQ(fp.ClosePort(), FP_OK);
}

// CopyLastAnswer and CopyLastRequest return the number of bytes copied. A length below 0 or above
// 255 copies nothing and returns 0, while 255 is copied in full into a kFrameSize buffer.
TEST(DriverObject, CopiesOfTheLastFramesRefuseImpossibleLengths) {
  CLumoFP fp;
  uint8_t buf[kFrameSize];
  memcpy(fp.m_rxFrame, "\x06\x20\x30\x30\x31\x30\x0a", 7);
  fp.m_rxLength = 7;
  EXPECT_EQ(fp.CopyLastAnswer(buf), 7);
  EXPECT_EQ(memcmp(buf, fp.m_rxFrame, 7), 0);
  fp.m_rxLength = 256;
  EXPECT_EQ(fp.CopyLastAnswer(buf), 0);
  fp.m_txLength = -1;
  EXPECT_EQ(fp.CopyLastRequest(buf), 0);
  fp.m_txLength = 255;
  EXPECT_EQ(fp.CopyLastRequest(buf), 255);
}

// Dumps into a kHexDumpTextSize buffer and returns the text up to its terminator.
std::string Dump(const std::string& bytes) {
  char text[kHexDumpTextSize];
  HexDump(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), text,
          sizeof text);
  return text;
}

TEST(HexDumpText, SeventeenBytesMakeTwoLines) {
  std::string bytes = "0123456789ABCDEF";
  bytes += '\0';
  // A full line is an 8-digit hex offset, three blanks, 16 hex pairs, three blanks, the 16
  // characters and CRLF: 79 characters. A short line pads its hex column with blanks so the
  // character column stays aligned, and the NUL shows as a blank.
  EXPECT_EQ(Dump(bytes),
            "00000000   30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46   0123456789ABCDEF\r\n"
            "00000010   00   " +
                std::string(45, ' ') + " \r\n");
}

TEST(HexDumpText, LineLengthsAndControlBytes) {
  struct {
    int count;
    size_t length;
  } cases[] = {{0, 0}, {1, 64}, {15, 78}, {16, 79}, {31, 79 + 78}, {255, 15 * 79 + 78}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.count);
    std::string bytes(static_cast<size_t>(c.count), 'a');
    EXPECT_EQ(Dump(bytes).size(), c.length);
  }
  // Line feed, CR, TAB, FF, BS, BEL, VT and NUL show as blanks; others as they are.
  std::string special = std::string("\n\r\t\f\b\a\v", 7) + '\0' + "\x01\x1b\x7f\x80\xff";
  // Offset 61 skips the offset, the hex column and the separator, landing on the character column
  // of the first line.
  std::string chars = Dump(special).substr(11 + 48 + 2, 13);
  EXPECT_EQ(chars, std::string(8, ' ') + "\x01\x1b\x7f\x80\xff");
}

TEST(HexDumpText, ASmallBufferIsCutNotOverrun) {
  char text[40];
  memset(text, 'Z', sizeof text);
  uint8_t bytes[64] = {};
  // Given a size of 20, HexDump writes at most 19 characters and a terminator. text[20] keeps its
  // 'Z'.
  HexDump(bytes, 64, text, 20);
  EXPECT_EQ(strlen(text), 19u);
  EXPECT_EQ(text[20], 'Z');
}

TEST(HexDumpText, DumpsOfTheLastFramesStayInsideTheirBuffers) {
  CLumoFP fp;
  memset(fp.m_rxFrame, 'r', sizeof fp.m_rxFrame);
  // The dump stops at the 255 stored bytes, so the text is 15 full lines and a 15-byte line.
  fp.m_rxLength = 100000;  // never beyond the 255 bytes stored
  char text[kHexDumpTextSize];
  fp.DumpLastAnswer(text, sizeof text);
  EXPECT_EQ(strlen(text), 15u * 79 + 78);
  fp.m_txLength = 3;
  memcpy(fp.m_txFrame, "\x02\x23\x21", 3);
  fp.DumpLastRequest(text, sizeof text);
  // The three hex pairs take 8 of the 47 hex columns, and the other 39 are blanks. Byte 0x02 is
  // not in the blanked set, so it appears raw in the character column.
  EXPECT_EQ(std::string(text), "00000000   02 23 21   " + std::string(39, ' ') + "\x02#!\r\n");
}

}  // namespace
