// The electronic journal download: "readej" turns its attributes into a
// journal request; the download sends it and copies the printer's answer
// stream, line by line, into the export file.
#include <fcntl.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "attributes.h"
#include "device_error.h"
#include "error_text.h"
#include "fp_result.h"
#include "handlers.h"
#include "lumo_fp.h"
#include "paths.h"
#include "progress.h"
#include "run_state.h"
#include "write_all.h"

namespace {

constexpr uint8_t kJournalCommand = '|';
constexpr size_t kRequestSize = 64;  // the longest request with every field at its widest
constexpr size_t kDateTextLength = 6;  // "ddmmyy", sent as written

// A journal line is laid out as an answer frame (frame.h): its text is the
// frame's data.
constexpr int kLineSize = 256;    // a whole frame and its line feed
constexpr int kShortestLine = 6;  // up to this, a line and the next are one
constexpr unsigned kReportBytes = 256;  // a progress report and stop test per stretch

const char kTitle[] = "Downloading EJ report";

int IntOf(long long v) {
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

std::string DateRequest(const AttrValue& start, const AttrValue& end) {
  char request[kRequestSize];
  if (start.present() && end.present() && start.text.size() == kDateTextLength &&
      end.text.size() == kDateTextLength) {
    snprintf(request, sizeof request, "J0;D;%s;%s", start.text.c_str(), end.text.c_str());
    return request;
  }
  auto date = [](const AttrValue& v) {
    return ReadAttributeText(v.present() ? v.text.c_str() : nullptr, AttrKind::kDate).date;
  };
  const AttrDate a = date(start), b = date(end);
  snprintf(request, sizeof request, "J0;D;%02d%02d%02d;%02d%02d%02d", a.day, a.month,
           a.year % 100, b.day, b.month, b.year % 100);
  return request;
}

std::string NumberRequest(const AttrValue& start, const AttrValue& end) {
  auto number = [](const AttrValue& v) {
    return IntOf(ReadAttributeText(v.present() ? v.text.c_str() : nullptr,
                                   AttrKind::kDecimalInteger).integer);
  };
  char request[kRequestSize];
  snprintf(request, sizeof request, "J0;N;%07d;%07d", number(start), number(end));
  return request;
}

// The current line of the stream. A line that fills the buffer without a
// line feed is cut there; the rest of it, up to its line feed, is dropped.
struct StreamLine {
  uint8_t bytes[kLineSize];
  int count = 0;
  bool cut = false;

  // Takes one byte; true when it ends a line to write.
  bool Add(uint8_t b) {
    if (cut) return b == kLf;
    bytes[count++] = b;
    if (b == kLf && count > kShortestLine) return true;
    if (count == kLineSize) cut = true;
    return false;
  }
  // The line's text and CR LF; a cut line's text runs to the buffer's end.
  std::string Text() const {
    const int end = cut ? kLineSize : count - kFrameTrailer;
    std::string text(reinterpret_cast<const char*>(bytes) + kFrameDataStart,
                     static_cast<size_t>(end - kFrameDataStart));
    return text + "\r\n";
  }
  // Only bytes of this line count; the end line is never written.
  bool IsEnd() const {
    return !cut && IsStreamEndLine(bytes, count);
  }
  void Clear() {
    count = 0;
    cut = false;
  }
};

// The export file of the download, closed on every way out.
struct ExportFile {
  int fd = -1;
  ExportFile() = default;
  ~ExportFile() {
    if (fd >= 0) close(fd);
  }
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;
};

// Holds the printer link and the export file for the download; the file is
// closed before the link is given back.
struct DownloadHold {
  BusyHold link{g_fiscalPrinter};
  ExportFile file;
};

// Reads the stream until its end line; the message that stopped it, or
// nullptr at the end of the journal.
const char* CopyStream(int fd, bool silent) {
  CSerialA& in = g_fiscalPrinter.m_serial;
  int flag = silent ? 0 : BeginProgress(kTitle, 0, 0);
  StreamLine line;
  unsigned total = 0, mark = 0;
  const char* message = nullptr;
  for (;;) {
    uint8_t b = 0;
    if (in.ReadUnlessSilent(&b, 1, kJournalSilenceMs) == 0) {
      message = "Timeout";
      break;
    }
    if (line.Add(b)) {
      if (!WriteAll(fd, line.Text())) {
        message = "I/O Error";
        break;
      }
      line.Clear();
    }
    ++total;
    if (!silent && total - mark > kReportBytes) {
      StepProgress(flag, static_cast<int>(total));
      // The stop file was found at the report before this one.
      if (!flag) {
        message = "User break";
        break;
      }
      flag = PollStopFile(flag);
      mark = total;
    }
    if (line.IsEnd()) break;
  }
  if (!silent) EndProgress(flag);
  return message;
}

}  // namespace

int HandleReadEJ(const CommandCall& call) {
  AttrValue start, end, file;
  const AttrRow rows[] = {
      {"Start", AttrKind::kText, &start},
      {"End", AttrKind::kText, &end},
      {"File", AttrKind::kText, &file},
  };
  ReadAttributes(call.root, rows, 0);
  const AttrValue kind = ReadAttributeText(call.type, AttrKind::kDecimalInteger);
  if (!kind.present() || !file.present()) {
    SetErrorText("Missing \"File\" or \"Type\" attribute for ReadEJ command.");
    return EXIT_CONTENT;
  }
  std::string request;
  switch (kind.integer) {
    case 0: request = "J0;*"; break;
    case 1: request = DateRequest(start, end); break;
    case 2: request = NumberRequest(start, end); break;
    default:
      SetErrorText("Wrong \"Type\" attribute for ReadEJ command.");
      return EXIT_CONTENT;
  }
  int result = 0;
  return DownloadJournal(&result, request, file.text, false);
}

int DownloadJournal(int* result, const std::string& request, const std::string& path,
                    bool silent) {
  *result = FP_ERR_INPUT;
  if (request.empty()) return ReportDeviceError(FP_ERR_INPUT);
  // A path cut to fit would export to a file nobody named.
  bool cut = false;
  const std::string expanded = ExpandPath(path, &cut);
  if (path.size() >= kPathSize || cut) {
    SetErrorText(path + ": File name too long");
    return EXIT_FILE_OR_SYNC;
  }
  const std::string unset = UnsetVariableText(path);
  if (!unset.empty()) {
    SetErrorText(unset);
    return EXIT_FILE_OR_SYNC;
  }

  *result = g_fiscalPrinter.SendCommand(kJournalCommand, true, request.data(), request.size());
  if (*result != FP_OK) return ReportDeviceError(*result);

  DownloadHold hold;
  hold.file.fd = open(expanded.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (hold.file.fd < 0) {
    SetErrorText(path + ": " + strerror(errno));
    return EXIT_FILE_OR_SYNC;
  }
  const char* message = CopyStream(hold.file.fd, silent);
  if (message == nullptr) return EXIT_OK;
  SetErrorText(message);
  return EXIT_FILE_OR_SYNC;
}
