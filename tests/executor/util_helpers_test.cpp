#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "run_state.h"
#include "scratch_dir.h"
#include "util.h"

using test_support::ScratchDir;

TEST(UtilCopyBounded, KeepsAtMostSizeMinusOneCharacters) {
  std::string dst = "old";
  CopyBounded(dst, std::string(600, 'x'), 512);
  EXPECT_EQ(dst, std::string(511, 'x'));
  CopyBounded(dst, "abc", 512);
  EXPECT_EQ(dst, "abc");
  CopyBounded(dst, "abc", 1);
  EXPECT_EQ(dst, "");
}

TEST(UtilErrorText, FirstErrorIsKeptAndEveryErrorIsPrinted) {
  g_errorText.clear();
  testing::internal::CaptureStderr();
  SetErrorText("first failure");
  SetErrorTextFormat("Unknown parameter \"%s\".", "-x");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "first failure\nUnknown parameter \"-x\".\n");
  EXPECT_EQ(g_errorText, "first failure");
  g_errorText.clear();
}

TEST(UtilErrorText, LongTextIsStoredCutButPrintedWhole) {
  g_errorText.clear();
  std::string text(700, 'e');
  testing::internal::CaptureStderr();
  SetErrorText(text);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), text + "\n");
  EXPECT_EQ(g_errorText, std::string(511, 'e'));
  g_errorText.clear();
}

TEST(UtilErrorText, FormattedTextIsBoundedTo511Characters) {
  g_errorText.clear();
  testing::internal::CaptureStderr();
  SetErrorTextFormat("%s: %s", std::string(600, 'p'), "No such file or directory");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(511, 'p') + "\n");
  EXPECT_EQ(g_errorText, std::string(511, 'p'));
  g_errorText.clear();
}

TEST(UtilExpandPath, ExpandsOneShellWordWithoutCommandSubstitution) {
  ScratchDir dir;
  setenv("KARVO_TEST_DIR", dir.Dir().c_str(), 1);
  const std::string home = getenv("HOME") ? getenv("HOME") : "";
  const std::string marker = dir / "ran";
  struct Case {
    std::string path, expected;
  } cases[] = {
      {"~/karvo.log", home + "/karvo.log"},
      {"$KARVO_TEST_DIR/x.out", dir / "x.out"},
      {"\"$KARVO_TEST_DIR/a b\"", dir / "a b"},
      {"plain.log", "plain.log"},
      {"two words.log", "two words.log"},           // several words
      {"$(touch " + marker + ")", "$(touch " + marker + ")"},  // no command is run
      {"`touch " + marker + "`", "`touch " + marker + "`"},
      {"a;b", "a;b"},                                 // not a plain word
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandPath(c.path), c.expected) << c.path;
  EXPECT_FALSE(test_support::Exists(marker));
  EXPECT_EQ(ExpandPath(std::string(600, 'a')), std::string(511, 'a'));
  unsetenv("KARVO_TEST_DIR");
}

TEST(UtilTimestamp, LocalTimeInTheLogFormat) {
  time_t before = time(nullptr);
  struct tm tm {};
  std::string ts = MakeTimestamp(&tm);
  time_t after = time(nullptr);
  ASSERT_TRUE(std::regex_match(ts, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"))) << ts;
  char expected[64];
  snprintf(expected, sizeof expected, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  EXPECT_EQ(ts, expected);
  time_t t = mktime(&tm);
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
}
