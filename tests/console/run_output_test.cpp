/*
 * Tests the helpers the console uses to run an outside program and show its results: option
 * parsing, the byte-fed OutputParser for the program's screen output, exit-status classification
 * with the brace number read by resume_point, the tab-separated LogSplitter, row numbering,
 * argument building, spawning with one output pipe, log length reads and code page conversion.
 * Feed and Split pass input one character at a time, the same way bytes arrive from a pipe or a
 * growing log. Each test stands alone, and most run a table of cases in a loop, naming the case on
 * failure.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "console_support.h"
#include "run_output.h"

using console_test::ReadFile;
using console_test::TempDir;
using console_test::WriteFile;

namespace {

// Holds the parser after a whole string has been fed, plus the number of feed calls that returned
// true. In every case below, that count equals the carriage returns in the input.
struct Fed {
  OutputParser p;
  int carriageReturns = 0;
};

// Feeds every byte, zero bytes included, since strings built with an explicit length keep them.
Fed Feed(const std::string& out) {
  Fed f;
  for (char c : out) f.carriageReturns += f.p.feed(c) ? 1 : 0;
  return f;
}

// The optional argument is the incoming folder. The tables show that a path field starting with it
// loses that prefix; the long-field test passes none.
std::vector<std::string> Split(const std::string& appended, const std::string& incoming = "") {
  LogSplitter s;
  for (char c : appended) s.feed(c);
  return s.fields(incoming);
}

// Builds a wait status as waitpid reports a normal exit, with the code in the second byte.
// Status(39) is 39 * 256 = 9984, and WEXITSTATUS gives 39 back. A bare signal number such as
// SIGKILL instead reads as death by signal.
int Status(int code) { return code << 8; }

}  // namespace

// Per the cases, -d or --device takes the next argument whatever it is, even "-h" or "-v". A
// trailing -d with no value leaves the device unset, and combined flags such as -hv or unknown
// long options like --devices set nothing.
TEST(Args, Table) {
  struct Case {
    std::vector<std::string> args;
    bool help, verbose, device;
    std::string name;
  } cases[] = {
      {{"pellin", "-d", "Shop2"}, false, false, true, "Shop2"},
      {{"pellin", "--device", "Shop2", "-v"}, false, true, true, "Shop2"},
      {{"pellin", "-v", "-d", "Shop2"}, false, true, false, ""},
      {{"pellin", "-d"}, false, false, false, ""},
      {{"pellin", "-d", "-h"}, true, false, true, "-h"},
      {{"pellin", "x", "--help"}, true, false, false, ""},
      {{"pellin", "-hv", "--devices", "X"}, false, false, false, ""},
      {{"pellin", "-d", "-v"}, false, true, true, "-v"},
  };
  for (Case& c : cases) {
    std::vector<char*> argv;
    // Each pointer aims into a string kept alive by cases for the whole call. argc is passed
    // explicitly, so no null terminator is pushed.
    for (std::string& a : c.args) argv.push_back(&a[0]);
    Args a = parse_args(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(a.help, c.help) << c.args[1];
    EXPECT_EQ(a.verbose, c.verbose) << c.args[1];
    EXPECT_EQ(a.device_given, c.device) << c.args[1];
    EXPECT_EQ(a.device, c.name) << c.args[1];
  }
}

// The line up to the first line feed becomes first_row. Each counter line ended by a carriage
// return sets count_mode 1 and value to its leading number, 512 after the second line.
TEST(OutputParser, TitleThenCounterLines) {
  Fed f = Feed("Downloading EJ report\n       256 [          ]\r       512 [=         ]\r");
  EXPECT_EQ(f.p.first_row, "Downloading EJ report");
  EXPECT_EQ(f.carriageReturns, 2);
  EXPECT_EQ(f.p.count_mode, 1);
  EXPECT_EQ(f.p.value, 512);
}

TEST(OutputParser, PercentLineSwitchesModeForTheRun) {
  // The first line follows the title's line feed; numbers count from the next one on.
  Fed f = Feed("Sync\n 49% [====>     ]\r 50% [=====>    ]\r");
  EXPECT_EQ(f.p.count_mode, 0);
  EXPECT_EQ(f.p.value, 50);
  // Feeding goes on into the same parser, so the mode chosen earlier still applies while value
  // follows the newest line.
  for (char c : std::string("      4096 [====]\r")) f.p.feed(c);
  EXPECT_EQ(f.p.count_mode, 0) << "a counter line later keeps percent mode";
  EXPECT_EQ(f.p.value, 4096);
}

// A line ended only by a line feed counts nothing, so value stays 0 even though the row starts
// with 269.
TEST(OutputParser, NothingBeforeTheFirstCarriageReturnCounts) {
  Fed f = Feed("269 (0x010d) {12} - Printer busy\n");
  EXPECT_EQ(f.carriageReturns, 0);
  EXPECT_EQ(f.p.value, 0);
  EXPECT_EQ(f.p.first_row, "269 (0x010d) {12} - Printer busy");
}

// first_row holds kFirstRowSize - 1 characters. counter_lf still reaches 1500, the full length of
// the line.
TEST(OutputParser, LongFirstLineIsCut) {
  Fed f = Feed(std::string(1500, 'x') + "\nrest");
  EXPECT_EQ(f.p.first_row.size(), kFirstRowSize - 1);
  EXPECT_EQ(f.p.counter_lf, 1500u);
}

// Carriage returns before the first line feed still count and still yield a percent value of 7,
// yet they stay part of first_row.
TEST(OutputParser, LeadingCarriageReturnBelongsToTheFirstLine) {
  Fed f = Feed("\r  7% [>  ]\rTitle\n");
  EXPECT_EQ(f.carriageReturns, 2);
  EXPECT_EQ(f.p.first_row, "\r  7% [>  ]\rTitle");
  EXPECT_EQ(f.p.value, 7);
}

// The zero byte inside the title is dropped, giving "Ti". region stops at kRegionSize bytes, and
// the 5000 nines are only required to leave value above 1e297.
TEST(OutputParser, ZeroBytesAreSkippedAndHugeNumbersStayBounded) {
  Fed f = Feed(std::string("T\0i\n", 4) + "\r" + std::string(5000, '9') + "[x");
  EXPECT_EQ(f.p.first_row, "Ti");
  EXPECT_EQ(f.p.region.size(), kRegionSize);
  EXPECT_GT(f.p.value, 1e297);
}

// Per the cases, the digits inside the first braces are read and any other characters there are
// skipped, so "{1x2}" gives 12. Empty braces give 0 but still count as found, text after the
// closing brace is ignored, no brace means not found, and a number too large clamps to UINT_MAX.
TEST(ResumePoint, Table) {
  struct Case {
    const char* line;
    bool found;
    unsigned value;
  } cases[] = {
      {"269 (0x010d) {12} - Printer busy", true, 12},
      {"269 (0x010d) {12} - Printer busy 77", true, 12},
      {"16 (0x0010) {} - Paper out", true, 0},
      {"{1x2}", true, 12},
      {"{5 and no end", true, 5},
      {"266 (0x010a) - Device busy", false, 0},
      {"{99999999999999999999}", true, UINT_MAX},
  };
  for (const Case& c : cases) {
    // found starts opposite to the expected answer, which proves the call writes it either way.
    bool found = !c.found;
    EXPECT_EQ(resume_point(c.line, &found), c.value) << c.line;
    EXPECT_EQ(found, c.found) << c.line;
  }
}

// The cases give: exit 0 is Success, and exit 39 is OfferRetry only when the first row holds
// braces, otherwise ToError. Exit 127 is NotStarted, matching the spawn test below. Any other
// code, or death by a signal, is ToError even when braces are present.
TEST(ExitStatus, Table) {
  struct Case {
    int status;
    const char* first;
    RunOutcome outcome;
  } cases[] = {
      {Status(0), "", RunOutcome::Success},
      {Status(39), "269 (0x010d) {12} - Printer busy", RunOutcome::OfferRetry},
      {Status(39), "{}", RunOutcome::OfferRetry},
      {Status(39), "Synchronizing items", RunOutcome::ToError},
      {Status(39), "", RunOutcome::ToError},
      {Status(127), "./karvo: No such file or directory", RunOutcome::NotStarted},
      {Status(33), "", RunOutcome::ToError},
      {Status(38), "User break at line 3", RunOutcome::ToError},
      {Status(1), "{3}", RunOutcome::ToError},
      {SIGKILL, "{3}", RunOutcome::ToError},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_exit(c.status, c.first), c.outcome) << c.status;
}

// Each log line holds time, text, file path and device, separated by tabs. Only the first complete
// line is split, and a fifth field is dropped. A carriage return ends the time and device fields.
// Missing fields come back empty, while the last field present keeps its line feed.
TEST(LogSplit, Table) {
  const std::string in = "/srv/in/";
  struct Case {
    const char* name;
    std::string appended;
    std::vector<std::string> fields;
  } cases[] = {
      {"one line", "2024-01-02T03:04:05\tSale 1\t/srv/in/sale1.xml\tFP1\n",
       {"2024-01-02T03:04:05", "Sale 1", "sale1.xml", "FP1"}},
      {"two lines show the first",
       "2024-01-02T03:04:05\tSale 1\t/srv/in/a.xml\tFP1\n2024-01-02T03:04:06\tSale 2\t/srv/in/b.xml\tFP1\n",
       {"2024-01-02T03:04:05", "Sale 1", "a.xml", "FP1"}},
      {"other folder unchanged", "T\tR\t/elsewhere/a.xml\t\n", {"T", "R", "/elsewhere/a.xml", ""}},
      {"two fields keep the line feed", "T\tR\n", {"T", "R\n", "", ""}},
      {"CR ends the time and device", "T\rX\tR\t/srv/in/a.xml\tFP1\r\n", {"T", "R", "a.xml", "FP1"}},
      {"zero bytes skipped", std::string("T\0\tR\t\0a\tD\n", 11), {"T", "R", "a", "D"}},
      {"fields after the fourth dropped", "T\tR\tF\tD\textra\n", {"T", "R", "F", "D"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.appended, in), c.fields) << c.name;
}

// Each field keeps kLogFieldSize - 1 characters. The excess is discarded rather than spilling
// over, so f[2] is still "F".
TEST(LogSplit, LongFieldsShow2047Characters) {
  std::string longText(3000, 'r');
  std::vector<std::string> f = Split(std::string(3000, 't') + "\t" + longText + "\tF\tD\n");
  EXPECT_EQ(f[0].size(), kLogFieldSize - 1);
  EXPECT_EQ(f[1], std::string(kLogFieldSize - 1, 'r'));
  EXPECT_EQ(f[2], "F");
}

// done turns true only at the line feed after the fourth field, not when its last character
// arrives.
TEST(LogSplit, DoneAfterTheDeviceField) {
  LogSplitter s;
  for (char c : std::string("T\tR\tF\tD")) s.feed(c);
  EXPECT_FALSE(s.done());
  s.feed('\n');
  EXPECT_TRUE(s.done());
}

// Numbering starts at 1, or one past the constructor argument. After UINT32_MAX it wraps to 1,
// never 0.
TEST(RowNumbers, CountOnAndWrapToOne) {
  RowNumbers n;
  EXPECT_EQ(n.next(), 1u);
  EXPECT_EQ(n.next(), 2u);
  RowNumbers last(UINT32_MAX - 1);
  EXPECT_EQ(last.next(), UINT32_MAX);
  EXPECT_EQ(last.next(), 1u);
}

// The limit is reached at 500 rows, so the oldest row goes before a new one is added.
TEST(RowNumbers, TableKeepsTheNewest500) {
  EXPECT_FALSE(must_drop_oldest(0));
  EXPECT_FALSE(must_drop_oldest(499));
  EXPECT_TRUE(must_drop_oldest(500));
}

// Every value is its own argv element with no quoting, so spaces, quotes, $ and backticks reach
// the program untouched. The file and output names are joined to incoming_folder. With the first
// argument true, "-c" and the count come ahead of "-d". command_text joins words with spaces and
// cuts the result to kCommandTextSize - 1 characters.
TEST(KarvoArgv, OrderAndOneArgumentPerValue) {
  Conf c;
  c.device_name = "Shop 2 \"$x\" `id`";
  c.log_file = "/var/log/k a.log";
  c.incoming_folder = "/in dir/";
  EXPECT_EQ(build_karvo_argv(false, 0, c, "sale1.xml", "sale1.out"),
            (std::vector<std::string>{"-d", "Shop 2 \"$x\" `id`", "-l", "/var/log/k a.log", "-f",
                                      "/in dir/sale1.xml", "-o", "/in dir/sale1.out"}));
  std::vector<std::string> r = build_karvo_argv(true, 12, c, "s.xml", "s.out");
  EXPECT_EQ(std::vector<std::string>(r.begin(), r.begin() + 3),
            (std::vector<std::string>{"-c", "12", "-d"}));
  EXPECT_EQ(command_text("./karvo", {"-d", "FP1"}), "./karvo -d FP1");
  EXPECT_EQ(command_text("./karvo", {std::string(5000, 'x')}).size(), kCommandTextSize - 1);
}

namespace {

struct ChildResult {
  std::string out;
  int status;
};

// The read end must be close-on-exec so later children do not inherit it. The pipe is read to end
// of file before waitpid, because a child that fills the pipe would otherwise block while it is
// being waited on. A failed spawn returns status -1 with no output.
ChildResult RunChild(const char* program, const std::vector<std::string>& args) {
  int fd = -1;
  pid_t pid = spawn_with_pipe(program, args, &fd);
  EXPECT_GT(pid, 0);
  if (pid <= 0) return {"", -1};
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  return {out, status};
}

}  // namespace

TEST(Spawn, OutputAndErrorShareOnePipeAndNothingElseIsInherited) {
  // Opened without O_CLOEXEC, so only the spawn code itself can keep this descriptor out of the
  // child.
  int leaked = open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(leaked, 3);
  // $$ is the shell's own pid, so ls prints the descriptors the shell received. The exit code 3
  // checks that the status comes back unchanged.
  ChildResult r = RunChild("/bin/sh", {"-c", "echo out; echo err >&2; ls /proc/$$/fd; exit 3"});
  close(leaked);
  EXPECT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 3);
  EXPECT_EQ(r.out.compare(0, 8, "out\nerr\n"), 0) << r.out;
  // Everything after the 8 bytes of "out\nerr\n" is the descriptor list. Both streams arrive in
  // order through the one pipe.
  std::string fds = r.out.substr(8);
  EXPECT_EQ(fds, "0\n1\n2\n") << "only the standard descriptors reach the child";
}

TEST(Spawn, ProgramThatCannotStartEndsWith127) {
  // The failure text reaches the pipe just as output would, which is what the exit classifier
  // later sees as the first row.
  ChildResult r = RunChild("./no-such-karvo", {"-d", "FP1"});
  EXPECT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 127);
  EXPECT_EQ(r.out, "./no-such-karvo: No such file or directory\n");
}

TEST(Spawn, RunAndWaitPassesArgumentsAndWaits) {
  TempDir d;
  std::string script = d / "set_com_port.sh";
  // The script writes its two arguments joined by "|" into a file next to itself. The empty second
  // argument must still arrive as its own argument, and "echo noise" shows extra output does not
  // disturb the call.
  WriteFile(script, "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$2\" > \"$(dirname \"$0\")/args\"; echo noise\n");
  chmod(script.c_str(), 0755);
  int status = run_and_wait(script.c_str(), {"/dev/ttyS0", ""});
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(ReadFile(d / "args"), "/dev/ttyS0|");
  // A missing script gives a nonzero status rather than a failure to return.
  EXPECT_NE(run_and_wait((d / "missing.sh").c_str(), {}), 0);
}

TEST(LogLength, GrowsAndFailsWhenMissing) {
  TempDir d;
  int stage = -1;
  // A missing log gives -1 and sets the stage to 0. An existing file gives its size in bytes, 4
  // here.
  EXPECT_EQ(log_file_length(d / "none.log", &stage), -1);
  EXPECT_EQ(stage, 0);
  WriteFile(d / "k.log", "abc\n");
  EXPECT_EQ(log_file_length(d / "k.log", &stage), 4);
}

// Only a file keeps lines to read back: anything else in the log's place reads as empty, so
// a run gives no row from it and the console does not stop on a seek it cannot make.
TEST(LogLength, AnythingButAFileReadsAsEmpty) {
  TempDir d;
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0666), 0);
  ASSERT_EQ(mkdir((d / "folder").c_str(), 0777), 0);
  // A fifo, a folder and /dev/null each give 0.
  for (const std::string& path : {d / "fifo", d / "folder", std::string("/dev/null")}) {
    int stage = -1;
    EXPECT_EQ(log_file_length(path, &stage), 0) << path;
  }
}

// Bytes are converted from the given Windows code page. Bytes with no character there become
// U+FFFD, whose UTF-8 form is EF BF BD. An unknown page leaves the input as it stands. Input that
// is valid UTF-8 as a whole stays unchanged; input that is not is converted byte by byte, even
// where a part looks like UTF-8.
TEST(CodePage, ResultTextShownInUtf8) {
  struct Case {
    std::string bytes;
    int code_page;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"\xCF\xF0\xEE\xE4\xE0\xE6\xE1\xE0 1042", 1251, "Продажба 1042"},
      {"Sprzeda\xBF 1042", 1250, "Sprzedaż 1042"},
      {"\xCF\x98\xE0", 1251, "П\xEF\xBF\xBD" "а"},          // 0x98 is no character in 1251
      {"a\x81\x83z", 1250, "a\xEF\xBF\xBD\xEF\xBF\xBDz"},   // nor 0x81, 0x83 in 1250
      {"plain", 1251, "plain"},
      {"", 1251, ""},
      {"caf\xC3\xA9", 99999, "café"},                         // no such code page: as it stands
      // UTF-8, as karvo writes the texts of a UTF-8 command file, stands as written.
      {"Unknown command \"Продажба\".", 1251, "Unknown command \"Продажба\"."},
      {"Кафе Café", 1251, "Кафе Café"},
      {"Sprzedaż 1042", 1250, "Sprzedaż 1042"},
      {"\xD0\x9F\xE0", 1251, "Рџа"},                    // not UTF-8 as a whole: the code page
  };
  for (const Case& c : cases) EXPECT_EQ(code_page_to_utf8(c.bytes, c.code_page), c.shown) << c.shown;
}

// A given code page key wins, in decimal or hex, so 0x4E3 = 4 * 256 + 14 * 16 + 3 = 1251. An
// unreadable or missing key falls back to the country: PL and RO give 1250, while BG or no country
// gives 1251.
TEST(CodePage, DeviceKeysAsKarvoReadsThem) {
  using O = std::optional<std::string>;
  EXPECT_EQ(device_code_page(O("1250"), O("BG")), 1250);
  EXPECT_EQ(device_code_page(O("0x4E3"), std::nullopt), 1251);
  EXPECT_EQ(device_code_page(std::nullopt, std::nullopt), 1251);
  EXPECT_EQ(device_code_page(std::nullopt, O("BG")), 1251);
  EXPECT_EQ(device_code_page(std::nullopt, O("RO")), 1250);
  EXPECT_EQ(device_code_page(O("x"), O("PL")), 1250);
}
