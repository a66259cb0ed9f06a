/*
 * Tests the helpers for bounded text, errors, paths, timestamps and logs. CopyBounded keeps fewer
 * bytes than the size it is given and, when the text is valid UTF-8, cuts before a whole
 * character. SetErrorText keeps the first error in g_errorText and prints each one. ExpandPath
 * expands one shell word (tilde and variables) but runs no command and matches no file names;
 * EscapePath yields a word that ExpandPath turns back into the path. StopFilePath builds the
 * stop-file path through the same expansion.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "error_text.h"
#include "paths.h"
#include "run_state.h"
#include "scratch_dir.h"
#include "texts.h"
#include "timestamp.h"
#include "write_all.h"

using test_support::ScratchDir;

// The size counts a terminator: 512 leaves 511 bytes, and 1 leaves none.
TEST(UtilCopyBounded, KeepsAtMostSizeMinusOneCharacters) {
  std::string dst = "old";
  CopyBounded(dst, std::string(600, 'x'), 512);
  EXPECT_EQ(dst, std::string(511, 'x'));
  CopyBounded(dst, "abc", 512);
  EXPECT_EQ(dst, "abc");
  CopyBounded(dst, "abc", 1);
  EXPECT_EQ(dst, "");
}

// Only the first error since g_errorText was last cleared is stored, yet every call prints its
// line.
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

// The stored copy is cut to 511 bytes while the printed line is the whole 700 bytes.
TEST(UtilErrorText, LongTextIsStoredCutButPrintedWhole) {
  g_errorText.clear();
  std::string text(700, 'e');
  testing::internal::CaptureStderr();
  SetErrorText(text);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), text + "\n");
  EXPECT_EQ(g_errorText, std::string(511, 'e'));
  g_errorText.clear();
}

// Unlike SetErrorText, the formatted text is cut before printing, so stderr and g_errorText both
// get 511 bytes.
TEST(UtilErrorText, FormattedTextIsBoundedTo511Characters) {
  g_errorText.clear();
  testing::internal::CaptureStderr();
  SetErrorTextFormat("%s: %s", std::string(600, 'p'), "No such file or directory");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(511, 'p') + "\n");
  EXPECT_EQ(g_errorText, std::string(511, 'p'));
  g_errorText.clear();
}

// Anything that is not one plain shell word (several words, a command substitution, a ';') comes
// back unchanged; the missing marker file shows that no command ran.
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

// File-name patterns are never matched, and a value holding a blank stays one word. A name ends
// where a name character cannot follow, so $KARVO_TEST_DIR.d gives the folder plus .d. When a
// plain variable is unset, the path comes back unchanged and the name is reported; ${NAME:-word}
// names nothing.
TEST(UtilExpandPath, NoFileNamePatternAndAnUnsetVariableIsNamed) {
  ScratchDir dir;
  ASSERT_TRUE(test_support::WriteFile(dir / "report-2024.txt", "x"));
  setenv("KARVO_TEST_DIR", dir.Dir().c_str(), 1);
  setenv("KARVO_TEST_PATTERN", (dir / "*.txt").c_str(), 1);
  setenv("KARVO_TEST_BLANK", "a b", 1);
  unsetenv("KARVO_TEST_UNSET");
  const std::string home = getenv("HOME") ? getenv("HOME") : "";
  struct Case {
    std::string path, expected, unset;
  } cases[] = {
      {dir / "report-*.txt", dir / "report-*.txt", ""},
      {dir / "report-202?.txt", dir / "report-202?.txt", ""},
      {dir / "report-[2]024.txt", dir / "report-[2]024.txt", ""},
      {"$KARVO_TEST_PATTERN", dir / "*.txt", ""},
      {"${KARVO_TEST_DIR}/x", dir / "x", ""},
      {"$KARVO_TEST_DIR.d/x", dir.Dir() + ".d/x", ""},
      {"$KARVO_TEST_BLANK.txt", "a b.txt", ""},
      {"~", home, ""},
      {"a~/b$", "a~/b$", ""},
      {"'$KARVO_TEST_DIR'/x", "$KARVO_TEST_DIR/x", ""},
      {"\\$KARVO_TEST_DIR/x", "$KARVO_TEST_DIR/x", ""},
      {"$KARVO_TEST_UNSET/ej.txt", "$KARVO_TEST_UNSET/ej.txt", "KARVO_TEST_UNSET"},
      {"\"${KARVO_TEST_UNSET}\"/ej.txt", "\"${KARVO_TEST_UNSET}\"/ej.txt", "KARVO_TEST_UNSET"},
      {"${KARVO_TEST_UNSET:-/tmp}/x", "${KARVO_TEST_UNSET:-/tmp}/x", ""},  // not a plain name
  };
  for (const Case& c : cases) {
    std::string unset = "before";
    EXPECT_EQ(ExpandPath(c.path, nullptr, &unset), c.expected) << c.path;
    EXPECT_EQ(unset, c.unset) << c.path;
    EXPECT_EQ(UnsetVariableText(c.path),
              c.unset.empty() ? "" : c.path + ": Variable " + c.unset + " is not set");
  }
  unsetenv("KARVO_TEST_DIR");
  unsetenv("KARVO_TEST_PATTERN");
  unsetenv("KARVO_TEST_BLANK");
}

// What the console passes karvo for a path karvo expands again comes back as that path.
TEST(UtilEscapePath, ExpandsBackToThePathItself) {
  // A '$' is escaped only where expansion would change the path, such as a set variable after
  // /shop. An unset variable already expands to itself, and a path ExpandPath leaves as written
  // (two words, an unmatched quote, a backquote, ';(1)') is left too.
  setenv("KARVO_TEST_DIR", "/d", 1);
  unsetenv("KARVO_TEST_UNSET");
  struct Case {
    std::string path, word;
  } cases[] = {
      {"/var/log/karvo.log", "/var/log/karvo.log"},  // left as it stands
      {"/var/log/k a.log", "/var/log/k a.log"},       // a blank alone is no second word
      {"/$KARVO_TEST_UNSET/k.log", "/$KARVO_TEST_UNSET/k.log"},
      {"/shop$KARVO_TEST_DIR/k.log", "/shop\\$KARVO_TEST_DIR/k.log"},
      // Taken as written already (several words, an open quote, a command, a break): left so.
      {"/shop $KARVO_TEST_DIR/k.log", "/shop $KARVO_TEST_DIR/k.log"},
      {"/a/it's.log", "/a/it's.log"},
      {"/a/`id`.log", "/a/`id`.log"},
      {"~/k.log", "\\~/k.log"},
      {"/a/'q'/$KARVO_TEST_DIR", "/a/\\'q\\'/\\$KARVO_TEST_DIR"},
      {"/a/\"x\"y.log", "/a/\\\"x\\\"y.log"},
      {"/a\\b/k.log", "/a\\\\b/k.log"},
      {"/a/$KARVO_TEST_DIR;(1)", "/a/$KARVO_TEST_DIR;(1)"},
      {"/\u0416/$KARVO_TEST_DIR/k.log", "/\u0416/\\$KARVO_TEST_DIR/k.log"},
      {"/" + std::string(600, 'x'), "/" + std::string(600, 'x')},  // too long either way: cut
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapePath(c.path), c.word) << c.path;
    // The round trip is checked only below kPathSize, since ExpandPath cuts a longer result.
    if (c.path.size() < kPathSize) {
      EXPECT_EQ(ExpandPath(EscapePath(c.path)), c.path) << c.path;
    }
  }
  unsetenv("KARVO_TEST_DIR");
}

// karvo and the console both take the stop file from here.
TEST(UtilStopFilePath, StopSyncElseTheDeviceNameWithKarvosCuts) {
  // The device name is cut to 63 bytes, so 70 D's keep 63. With 62 D's and a two-byte letter (64
  // bytes), the letter is dropped whole. The default path is expanded too, so a device named
  // $KARVO_TEST_DIR gives /tmp/.stop_/d. The last StopSync is cut to 510 bytes, since its letter
  // would end at byte 512.
  setenv("KARVO_TEST_DIR", "/d", 1);
  struct Case {
    std::string stopSync, device, path;
  } cases[] = {
      {"", "FP1", "/tmp/.stop_FP1"},
      {"", "", "/tmp/.stop_KalvexFP"},
      {"", std::string(70, 'D'), "/tmp/.stop_" + std::string(63, 'D')},
      // Cut before a character of a UTF-8 name, not inside it.
      {"", std::string(62, 'D') + "\u0416", "/tmp/.stop_" + std::string(62, 'D')},
      {"", "Shop$$", "/tmp/.stop_Shop$$"},
      {"", "$KARVO_TEST_DIR", "/tmp/.stop_/d"},
      {"/var/run/fp1.stop", "FP1", "/var/run/fp1.stop"},
      {"$KARVO_TEST_DIR/stop", "FP1", "/d/stop"},
      {"/" + std::string(509, 's') + "\u0416tail", "FP1", "/" + std::string(509, 's')},
  };
  for (const Case& c : cases) EXPECT_EQ(StopFilePath(c.stopSync, c.device), c.path) << c.stopSync;
  unsetenv("KARVO_TEST_DIR");
}

// Newline, tab and carriage return become blanks on stderr, keeping one error to one line.
TEST(UtilErrorText, StandardErrorGetsOneLine) {
  g_errorText.clear();
  testing::internal::CaptureStderr();
  SetErrorText("/tmp/a\nb\tc\rd: No such file or directory");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "/tmp/a b c d: No such file or directory\n");
  EXPECT_EQ(g_errorText, "/tmp/a\nb\tc\rd: No such file or directory");  // the result file's
  g_errorText.clear();
}

// MakeTimestamp fills tm with the local time it formats, so mktime of tm must fall between the two
// clock readings.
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

namespace {
std::string Times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
}  // namespace

// For valid UTF-8: 255 two-byte letters make 510 bytes, one x and 170 three-byte signs make
// exactly 511, and 509 a's plus a four-byte sign would make 513. Text that is invalid as a whole
// is cut at byte 511 even inside a letter, leaving the trailing 0xD0.
TEST(UtilCopyBounded, CutKeepsUtf8CharactersWhole) {
  struct Case {
    const char* name;
    std::string text, kept;
  } cases[] = {
      {"two-byte letters", Times("\xD0\x96", 300), Times("\xD0\x96", 255)},
      {"three-byte signs", "x" + Times("\xE2\x82\xAC", 200), "x" + Times("\xE2\x82\xAC", 170)},
      {"four-byte sign across the limit", std::string(509, 'a') + "\xF0\x9F\x98\x80",
       std::string(509, 'a')},
      {"single-byte code page cut anywhere", std::string(600, '\xC6'), std::string(511, '\xC6')},
      {"not UTF-8 as a whole", Times("\xD0\x96", 300) + "\xFF",
       Times("\xD0\x96", 255) + "\xD0"},
  };
  for (const Case& c : cases) {
    std::string dst;
    CopyBounded(dst, c.text, kErrorTextSize);
    EXPECT_EQ(dst, c.kept) << c.name;
  }
}

// The cut counts the whole formatted line, prefix included.
TEST(UtilErrorText, FormattedTextIsCutAtACharacter) {
  g_errorText.clear();
  const std::string word = "x" + Times("\xD0\x96", 300);
  testing::internal::CaptureStderr();
  SetErrorTextFormat("Unknown command \"%s\".", word);
  // "Unknown command \"x" is 18 bytes: 246 letters and half of one reach 511.
  const std::string kept = "Unknown command \"x" + Times("\xD0\x96", 246);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kept + "\n");
  EXPECT_EQ(g_errorText, kept);
  g_errorText.clear();
}

TEST(UtilUtf8, WellFormedSequencesOnly) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"\xEF\xBF\xBF", true},  // a code point, if no XML character
      {"\xD0", false},
      {"\x96", false},
      {"\xC0\x80", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xCF\xF0", false},          // windows-1251
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

// A FIFO's reader gets a log line whole or not at all: a line longer than the pipe writes
// whole is not written, though an empty pipe would take it, since a fuller one could leave
// the reader a piece of it.
TEST(UtilAppendLine, AFifoBeingReadGetsTheWholeLineOrNone) {
  // A line of PIPE_BUF bytes, newline included, lands; one byte more is dropped entirely, yet
  // AppendLine still returns 0.
  struct Case {
    size_t size;
    bool lands;
  } cases[] = {{1, true}, {PIPE_BUF, true}, {PIPE_BUF + 1, false}, {3 * PIPE_BUF, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ScratchDir dir;
    const std::string fifo = dir / "log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    // Opening the read end first, without blocking, gives the FIFO a reader, so AppendLine's open
    // for writing has one to meet.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string line = std::string(c.size - 1, 'a') + "\n";
    EXPECT_EQ(AppendLine(fifo, line), 0);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(reader, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    close(reader);
    EXPECT_TRUE(got == (c.lands ? line : std::string())) << got.size() << " bytes read";
  }
}
