// The driver's 'u' stream readers against the emulated printer's stream and
// its faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fp_emulator.h"
#include "lumo_fp.h"
#include "scratch_dir.h"

namespace {

// The document's header line, then its two lines; the header is expected from the kind, number and
// date set on the emulated document below.
const std::vector<std::string> kTexts = {"DOC 0000004 fiscal 01-03-24", "Bread 1 x 1.20 = 1.20",
                                         "TOTAL 1.20"};

// Each text followed by CR LF, as the framed reader writes lines to its file: {"a", "b"} gives
// "a\r\nb\r\n".
std::string Framed(const std::vector<std::string>& texts) {
  std::string file;
  for (const std::string& t : texts) file += t + "\r\n";
  return file;
}

TEST(StreamOnEmulator, ReadersTakeTheStreamAndItsFaults) {
  std::vector<std::string> withAt = kTexts;
  withAt[1].insert(1, "@");
  const struct {
    const char* what;
    fpemu::FaultKind kind;  // on line 2; Status: no fault
    FpResult framed;
    std::string framedFile;
    FpResult raw;
    bool rawStopsInText;  // the raw reader ends at the first '@' it sees
  } cases[] = {
      {"a good stream", fpemu::FaultKind::Status, 0, Framed(kTexts), 0, false},
      {"a wrong LEN", fpemu::FaultKind::StreamBadLen, FP_ERR_INPUT, Framed({kTexts[0]}), 0, false},
      {"a bad checksum", fpemu::FaultKind::StreamBadChecksum, FP_ERR_CHECKSUM,
       Framed({kTexts[0]}), 0, false},
      {"an '@' in a text", fpemu::FaultKind::StreamAtInText, 0, Framed(withAt), 0, true},
  };
  // Each case runs against both readers, each with a new emulator and document, so a fault added
  // for one run never carries into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool framed : {true, false}) {
      fpemu::Emulator emu;
      ASSERT_TRUE(emu.Start());
      fpemu::PrintedDocument d;
      d.kind = "fiscal";
      d.number = 4;
      d.date = "010324";
      d.lines = {kTexts[1], kTexts[2]};
      emu.AddPrintedDocument(d);
      // Status marks the good stream, for which no fault is added.
      if (c.kind != fpemu::FaultKind::Status) {
        fpemu::Fault f{c.kind};
        f.command = 'u';
        f.line = 2;
        emu.AddFault(f);
      }
      CLumoFP fp;
      ASSERT_EQ(0, fp.OpenPort(emu.Path().c_str(), 0));
      test_support::ScratchDir dir("stream_emu_");
      const std::string path = dir / "stream.bin";
      if (framed) {
        EXPECT_EQ(fp.ReadFramedStreamToFile(path.c_str()), c.framed);
        EXPECT_EQ(dir.ReadFile("stream.bin"), c.framedFile);
      } else {
        EXPECT_EQ(fp.ReadStreamToFile(path.c_str()), c.raw);
        const std::string raw = dir.ReadFile("stream.bin");
        ASSERT_FALSE(raw.empty());
        EXPECT_EQ(raw.back(), '@');
        // Up to the first '@': in the text, or the end line's command byte.
        EXPECT_EQ(raw.find('@'), raw.size() - 1);
        // Without an '@' in a text, TOTAL comes before the end line's '@', so the raw reader still
        // writes it.
        EXPECT_EQ(raw.find("TOTAL 1.20") == std::string::npos, c.rawStopsInText);
      }
    }
  }
}

}  // namespace
