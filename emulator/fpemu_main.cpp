// fpemu: the emulated fiscal printer as a program, for shell-driven tests and the demo.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fp_emulator.h"

namespace {

// Set only by the SIGTERM/SIGINT handler. The main loop tests it each time sigsuspend returns, so
// a stop that arrives while the emulator is busy is still seen.
volatile sig_atomic_t g_stop = 0;
// Set only by the SIGUSR1 handler. The main thread clears it and calls ClearPaperOut itself, so no
// emulator code runs inside the signal handler.
volatile sig_atomic_t g_paper = 0;

void OnStop(int) { g_stop = 1; }
void OnPaper(int) { g_paper = 1; }

void Usage(FILE* out) {
  std::fprintf(out,
               "Usage: fpemu --link PATH [--baud N] [--piece N --piece-ms M] [--pty-baud B]\n"
               "             [--fifo N] [--lead MS | --spaced MS] [--random MS[,SEED]]\n"
               "             [--len-over K] [--fault SPEC]... [--journal FILE]\n"
               "             [--last-receipt N] [--service-code CODE] [--refuse-item N]...\n"
               "             [--report-uncommitted] [--parameter-flags N] [--stream-end 3|4]\n"
               "       fpemu --commands\n"
               "Emulates a fiscal printer on a pseudo-terminal; PATH becomes a symlink to it\n"
               "(use it as Port). Prints PATH on one line once ready; runs until SIGTERM/SIGINT.\n"
               "  --baud N        pace the line at N baud (10 bits a byte)\n"
               "  --piece N --piece-ms M  hand the printer's output over in pieces of at most\n"
               "                  N bytes, one each M ms (as USB frames; with --baud, what\n"
               "                  the line has carried by the tick)\n"
               "  --fifo N        with --baud, hand the output over N (1 to 64) bytes at a\n"
               "                  time as the line carries them (16 without --fifo);\n"
               "                  without --baud, in N-byte pieces back to back\n"
               "  --lead MS       each reply's first byte alone, its next two MS later\n"
               "  --spaced MS     each reply starts with three 2-byte pieces MS apart\n"
               "                  (lead and spaced: replies the host waits for, not stream\n"
               "                  lines)\n"
               "  --random MS[,SEED]  all output in pieces of 1 to 17 bytes, 0 to MS ms\n"
               "                  apart, from a generator seeded with SEED (1)\n"
               "  --pty-baud B    the speed the pseudo-terminal says (default: --baud's)\n"
               "  --len-over K    data answers' LEN says K (0 to 255) bytes too many (LEN\n"
               "                  stays at most 0xFF)\n"
               "  --journal FILE  append each printed document to FILE once it is closed\n"
               "  --last-receipt N  number of the last receipt printed before start (0)\n"
               "  --parameter-flags N  flags of the parameter record, 4 to 9 (6)\n"
               "  --stream-end N  the '@' of a stream's end line at index 3 (its command\n"
               "                  byte, the default) or 4 (its text)\n"
               "  --fault SPEC    inject a fault (repeatable); faults are one-shot by default\n"
               "  --service-code CODE  the code the item database erase asks for (Q907MW)\n"
               "  --refuse-item N  refuse programming item N with command result 3 (repeatable)\n"
               "  --report-uncommitted  status byte 1 bit 0x10 set: a day not yet reported\n"
               "  --commands      list the bytes a new command must not use, then end: it\n"
               "                  takes one from 0x20 to 0x7F that is not listed\n"
               "SIGUSR1 puts the paper back after a paperout fault with pings=0.\n\n%s",
               fpemu::FaultSpecHelp());
}

// One line a byte: "0x7E '~'", the character left out when it prints none,
// then what takes the byte when no handler does.
void ListCommands() {
  for (const fpemu::TakenByte& t : fpemu::TakenCommandBytes()) {
    const int b = t.byte;
    // Only 0x20..0x7E get the quoted character. 0x7F and the control bytes show as hex alone, so
    // 0x0A prints "0x0A".
    if (b >= 0x20 && b < 0x7F)
      std::printf("0x%02X '%c'", b, b);
    else
      std::printf("0x%02X", b);
    // The note is added only when its first character is not zero.
    if (*t.note) std::printf(" %s", t.note);
    std::printf("\n");
  }
}

// A decimal number 0..max, or the end of the program with status 2.
int Whole(const char* v, long max, const char* what) {
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  // Rejects an empty value, trailing characters (for "12x", end stops at 'x'), negatives and
  // anything above max. strtol clamps an overflowing value to LONG_MAX, which is above every max
  // passed here. Leading blanks and a '+' still pass.
  if (*v == 0 || *end != 0 || n < 0 || n > max) {
    std::fprintf(stderr, "fpemu: bad %s \"%s\"\n", what, v);
    std::exit(2);
  }
  // Every max passed in fits in an int, so the cast keeps the value.
  return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  fpemu::Options opt;
  std::vector<fpemu::Fault> faults;
  std::vector<int> refusedItems;
  bool reportUncommitted = false;
  int parameterFlags = 6;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Consumes the following argument by advancing i, so the loop skips it. A flag given last with
    // no value ends the program with status 2.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "fpemu: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    // --help and --commands end at once, ignoring any options already parsed and any that follow.
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (a == "--commands") {
      ListCommands();
      return 0;
    } else if (a == "--link") {
      opt.linkPath = value("--link");
    } else if (a == "--baud") {
      opt.baud = Whole(value("--baud"), 4000000, "baud rate");
    } else if (a == "--piece") {
      opt.pieceBytes = Whole(value("--piece"), 65536, "piece size");
    } else if (a == "--piece-ms") {
      opt.pieceMs = Whole(value("--piece-ms"), 10000, "piece interval");
    } else if (a == "--fifo") {
      opt.fifoBytes = Whole(value("--fifo"), 64, "FIFO size");
    } else if (a == "--lead") {
      opt.leadMs = Whole(value("--lead"), 10000, "lead gap");
    } else if (a == "--spaced") {
      opt.spacedMs = Whole(value("--spaced"), 10000, "spaced gap");
    } else if (a == "--random") {
      // "50,7" sets the seed to 7, then cuts v to "50" for the gap. Without a comma the seed keeps
      // the Options value.
      std::string v = value("--random");
      const size_t comma = v.find(',');
      if (comma != std::string::npos) {
        const std::string seed = v.substr(comma + 1);
        // 2147483647 is the largest value Whole's int result can hold.
        opt.randomSeed = static_cast<uint32_t>(Whole(seed.c_str(), 2147483647, "seed"));
        v.resize(comma);
      }
      opt.randomGapMs = Whole(v.c_str(), 10000, "random gap");
    } else if (a == "--pty-baud") {
      opt.ptyBaud = Whole(value("--pty-baud"), 4000000, "pty baud rate");
    } else if (a == "--len-over") {
      opt.lenOver = Whole(value("--len-over"), 255, "LEN excess");
    } else if (a == "--last-receipt") {
      opt.lastReceipt = Whole(value("--last-receipt"), 999999, "receipt number");
    } else if (a == "--stream-end") {
      const std::string v = value("--stream-end");
      // Only exactly "3" or "4" is accepted, so v[0] - '0' yields 3 or 4.
      if (v != "3" && v != "4") {
        std::fprintf(stderr, "fpemu: bad stream end \"%s\"\n", v.c_str());
        return 2;
      }
      opt.streamEndAt = v[0] - '0';
    } else if (a == "--service-code") {
      opt.serviceCode = value("--service-code");
    } else if (a == "--refuse-item") {
      refusedItems.push_back(Whole(value("--refuse-item"), 99999, "item number"));
    } else if (a == "--report-uncommitted") {
      reportUncommitted = true;
    } else if (a == "--parameter-flags") {
      const char* v = value("--parameter-flags");
      // Whole only checks 0..9; the lower bound of 4 is checked here.
      parameterFlags = Whole(v, 9, "parameter flag count");
      if (parameterFlags < 4) {
        std::fprintf(stderr, "fpemu: bad parameter flag count \"%s\"\n", v);
        return 2;
      }
    } else if (a == "--journal") {
      opt.journalPath = value("--journal");
    } else if (a == "--fault") {
      fpemu::Fault f;
      std::string err;
      if (!fpemu::ParseFaultSpec(value("--fault"), &f, &err)) {
        std::fprintf(stderr, "fpemu: bad fault spec: %s\n", err.c_str());
        return 2;
      }
      faults.push_back(f);
    } else {
      std::fprintf(stderr, "fpemu: unknown argument \"%s\"\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }
  // --link is the one required option.
  if (opt.linkPath.empty()) {
    Usage(stderr);
    return 2;
  }
  // Both or neither must be set: "--piece 8" alone fails here.
  if ((opt.pieceBytes > 0) != (opt.pieceMs > 0)) {
    std::fprintf(stderr, "fpemu: --piece and --piece-ms go together, both above 0\n");
    return 2;
  }
  // Each bool counts as 0 or 1. --random counts in both sums, so "--random 20 --lead 5" gives
  // starts = 2 and is refused, as is "--random 20 --fifo 8" with cuts = 2.
  const int cuts = (opt.pieceBytes > 0) + (opt.fifoBytes > 0) + (opt.randomGapMs > 0);
  const int starts = (opt.leadMs > 0) + (opt.spacedMs > 0) + (opt.randomGapMs > 0);
  if (cuts > 1 || starts > 1) {
    std::fprintf(stderr,
                 "fpemu: one of --piece, --fifo and --random, and one of --lead, --spaced\n"
                 "       and --random\n");
    return 2;
  }
  // Zeroing leaves sa_flags at 0 and sa_mask empty.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = OnPaper;
  sigaction(SIGUSR1, &sa, nullptr);
  // With SIGPIPE ignored, writing to a peer that has gone returns an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  // Signals wait for sigsuspend in this thread only; the server thread inherits the mask.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGUSR1);
  // Blocked before the Emulator starts its thread, so that thread inherits the mask. The old mask
  // is kept for sigsuspend.
  sigprocmask(SIG_BLOCK, &block, &old);

  // Faults, refused items and flags are all handed over before Start.
  fpemu::Emulator emu(opt);
  for (const auto& f : faults) emu.AddFault(f);
  for (int n : refusedItems) emu.RefuseItem(n);
  emu.SetReportUncommitted(reportUncommitted);
  emu.SetParameterFlagCount(parameterFlags);
  // Failing to start exits with 1, kept apart from the usage errors' 2.
  if (!emu.Start()) {
    std::fprintf(stderr, "fpemu: cannot open a pseudo-terminal at %s\n", opt.linkPath.c_str());
    return 1;
  }
  // The path is printed only after Start succeeds. The flush matters because stdout going to a
  // pipe is fully buffered, and a test reading this line would otherwise wait.
  std::printf("%s\n", emu.Path().c_str());
  std::fflush(stdout);
  while (!g_stop) {
    // Atomically restores the old mask, which unblocks the three signals, and sleeps. It returns
    // after a handler has run. A signal arriving between the g_stop test and this call stays
    // pending instead of being lost.
    sigsuspend(&old);
    if (g_paper) {
      g_paper = 0;
      emu.ClearPaperOut();
    }
  }
  // Stop runs only after SIGTERM or SIGINT.
  emu.Stop();
  return 0;
}
