// Two main runs in one process (as the command fuzz target makes them): after
// ResetRunState the second run knows nothing of the first one's options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fp_emulator.h"
#include "item_db.h"
#include "main_run.h"
#include "run_state.h"
#include "scratch_dir.h"

namespace {

int RunInProcess(std::vector<std::string> args) {
  args.insert(args.begin(), "karvo");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  ResetRunState();
  return MainRun(static_cast<int>(args.size()), argv.data());
}

TEST(RunStateResetTest, SecondRunInOneProcessStartsAfresh) {
  fpemu::Emulator emu;
  ASSERT_TRUE(emu.Start());
  test_support::ScratchDir dir("karvo_reset_");
  test_support::ScopedCwd here(dir.Dir());
  ASSERT_TRUE(dir.WriteFile("karvo.conf", "[KalvexFP]\nPort=" + emu.Path() + "\n"));
  ASSERT_TRUE(dir.WriteFile("x.xml", "<KalvexPellin Command=\"report\" Type=\"DailyX\"/>"));

  // Another device (no Port) and a result file; then a resume point past the report.
  EXPECT_EQ(EXIT_CONFIG_OR_PORT, RunInProcess({"-f", "x.xml", "-d", "Other", "-o", "a.out"}));
  RunInProcess({"-f", "x.xml", "-c", "5"});  // prints nothing
  EXPECT_EQ(0, emu.CountDocuments("report"));

  EXPECT_EQ(EXIT_OK, RunInProcess({"-f", "x.xml"}));
  EXPECT_EQ(1, emu.CountDocuments("report"));
  EXPECT_TRUE(g_outputFile.empty());
  emu.Stop();
}

// What a run left in the item copy's identifiers and in the device
// settings is put back too, as a new process has it.
TEST(RunStateResetTest, DeviceValuesAndDatabaseIdentifiersStartAfresh) {
  g_country = "BA";
  g_iscValue = 9;
  g_operatorId = 4;
  configuredItemDbId = 12;
  deviceItemDbId = 12;
  deviceItemCount = 30;
  deviceClientCount = 40;
  ResetRunState();
  EXPECT_EQ(g_country, "BG");
  EXPECT_EQ(g_iscValue, 5);
  EXPECT_EQ(g_operatorId, 1);
  EXPECT_EQ(configuredItemDbId, -1);
  EXPECT_EQ(deviceItemDbId, 0);
  EXPECT_EQ(deviceItemCount, -1);
  EXPECT_EQ(deviceClientCount, -1);
}

}  // namespace
