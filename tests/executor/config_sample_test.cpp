// The sample karvo.conf suits both readers: karvo's and the console's
// key-file reader (section, key, blank and "#" lines only; a section first).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "config.h"
#include "run_state.h"
#include "scratch_dir.h"

// A line passes if it is empty, a "#" comment, a bracketed section, or a key=value with a
// non-empty key after a section. No line may end in a carriage return.
TEST(ConfigSample, EveryLineIsOneTheConsoleAccepts) {
  std::istringstream in(test_support::ReadFile(std::string(SOURCE_DIR) + "/examples/karvo.conf"));
  std::string line;
  bool inSection = false;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    ASSERT_TRUE(line.empty() || line.back() != '\r') << n;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      EXPECT_EQ(line.back(), ']') << n;
      inSection = true;
      continue;
    }
    size_t eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << "line " << n << ": " << line;
    EXPECT_TRUE(inSection) << n;
    EXPECT_GT(eq, 0u) << n;
    // Both searches give the same position, or both npos, only when no blank or tab comes before
    // "=".
    EXPECT_EQ(line.find_first_of(" \t"), line.find_first_of(" \t", eq)) << "blank in key: " << n;
  }
  EXPECT_GT(n, 10);
}

// Loads the sample with no device name, so DeviceSection gives the default section. It checks the
// keys and values read from it and frees the configuration, since no fixture does.
TEST(ConfigSample, KarvoFindsTheDeviceKeys) {
  g_deviceName.clear();
  ASSERT_EQ(ConfigLoad(std::string(SOURCE_DIR) + "/examples/karvo.conf"), 0);
  std::string v;
  EXPECT_GT(ConfigGet(DeviceSection(), "Port", v, 64), 0);
  EXPECT_EQ(ConfigGetInt(DeviceSection(), "BaudRate", 0), 115200);
  EXPECT_EQ(ConfigGet(DeviceSection(), "Country", v, 10), 2);
  EXPECT_EQ(v, "BG");
  EXPECT_EQ(ConfigGetInt(DeviceSection(), "CodePage", 0), 1251);
  EXPECT_EQ(ConfigGetInt(DeviceSection(), "OperatorId", 0), 1);
  EXPECT_GT(ConfigGet("pellin", "GUI_FolderIncoming", v, 512), 0);
  EXPECT_GT(ConfigGet("pellin", "GUI_DeviceName", v, 64), 0);
  EXPECT_EQ(v, "KalvexFP");
  ConfigFree();
}
