// The sample command files get through every check of the run up to the
// serial port, with the sample karvo.conf and the generated tables.
#include <gtest/gtest.h>
#include <dirent.h>

#include <string>
#include <vector>

#include "process.h"
#include "scratch_dir.h"

using test_support::ReadFile;
using test_support::ScratchDir;
using test_support::WriteFile;

TEST(FrameExamples, SampleCommandFilesReachThePort) {
  const std::string examples = std::string(SOURCE_DIR) + "/examples";
  std::vector<std::string> files;
  if (DIR* d = opendir(examples.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".xml") == 0) files.push_back(n);
    }
    closedir(d);
  }
  ASSERT_GE(files.size(), 3u);
  ScratchDir dir;
  std::string conf = ReadFile(examples + "/karvo.conf");
  // The same file with a port that cannot exist.
  size_t port = conf.find("\nPort=");
  ASSERT_NE(port, std::string::npos);
  conf.insert(port + 6, "/nonexistent");
  WriteFile(dir / "karvo.conf", conf);
  for (const char* table : {"UTF-8.1251", "UTF-8.1250"})
    WriteFile(dir / table, ReadFile(std::string(DATA_BUILD_DIR) + "/" + table));
  for (const std::string& f : files) {
    test_support::RunResult r =
        test_support::RunProgram(KARVO_BIN, {"-f", examples + "/" + f, "-o", "r.out"}, {dir.Dir()});
    EXPECT_EQ(r.status, 35) << f;
    EXPECT_EQ(r.err, "265 (0x0109) - Fiscal Printer device cannot be found.\n") << f;
  }
}
