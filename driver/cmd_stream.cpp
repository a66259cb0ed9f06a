// Whole files and the clock between the computer and the printer: the 'u'
// stream saved to a file, the logo upload, named data and the clock from
// local time. The stream readers take each byte with the port's timed read,
// which blocks on the port for the rest of the byte's window, so a slow
// stream costs no CPU and its end is taken the moment it comes; what
// follows a stream's end marker stays in the port's buffer for the next
// read, as on the line.
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "clock.h"
#include "cmd_request.h"
#include "lumo_fp.h"

namespace {

constexpr uint8_t kStreamCommand = 'u';
constexpr uint8_t kNamedDataCommand = 'F';
constexpr size_t kStreamLineSize = 256;

constexpr int kNameWidth = 6;
constexpr int kMaxNamedData = 101;

constexpr int kLogoMinSlot = -1;
constexpr int kLogoMaxSlot = 9;
constexpr size_t kLogoHeaderMax = 5;
constexpr size_t kBmpSizeField = 2;    // offset of the BMP file-size field
constexpr long kBmpMinSize = 7;        // more than 6 bytes
constexpr unsigned kLogoWriteSlackMs = 3000;
constexpr int kWriteChunk = 65536;

// The next byte of a stream: more than the answer time-out of silence after
// the last one ends it (false).
bool NextByte(CSerialA& in, uint8_t* b) { return in.ReadUnlessSilent(b, 1, g_answerTimeoutMs) == 1; }

// The output file of a stream: every piece is flushed as it is written so a
// full disk shows at once, and it is closed on every path.
class StreamFile {
 public:
  StreamFile() = default;
  ~StreamFile() {
    if (f_) fclose(f_);
  }
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;

  bool Create(const char* path) { return (f_ = fopen(path, "wb")) != nullptr; }
  bool Put(const void* bytes, size_t n) {
    return (n == 0 || fwrite(bytes, 1, n, f_) == n) && fflush(f_) == 0;
  }
  // Closes the file; a close that fails turns a success into 268.
  FpResult Close(FpResult r) {
    const bool closed = fclose(f_) == 0;
    f_ = nullptr;
    return r == FP_OK && !closed ? FP_ERR_FILE_IO : r;
  }

 private:
  FILE* f_ = nullptr;
};

// Raw bytes up to and including the end marker; written a line at a time.
FpResult CopyRawStream(CSerialA& in, StreamFile& out) {
  uint8_t line[kStreamLineSize];
  size_t have = 0;
  for (;;) {
    uint8_t b = 0;
    if (!NextByte(in, &b)) {
      // What came before the silence stays in the file.
      return out.Put(line, have) ? FP_ERR_TIMEOUT : FP_ERR_FILE_IO;
    }
    line[have++] = b;
    if (b == kLf || b == kStreamEndMarker || have == sizeof line) {
      if (!out.Put(line, have)) return FP_ERR_FILE_IO;
      have = 0;
    }
    if (b == kStreamEndMarker) return FP_OK;
  }
}

// One line of t bytes ended by its line feed: its LEN must give its length
// (a data answer's is not read) and its checksum fit; its text is written
// with CR LF.
FpResult WriteFramedLine(const uint8_t* line, size_t t, StreamFile& out) {
  if (t < kFrameOverhead) return FP_ERR_INPUT;
  if (line[1] != static_cast<int>(t) + kLenOverFrame) return FP_ERR_INPUT;
  if (!FrameChecksumFits(line, static_cast<int>(t))) return FP_ERR_CHECKSUM;
  if (!out.Put(line + kFrameDataStart, t - kFrameOverhead) || !out.Put("\r\n", 2))
    return FP_ERR_FILE_IO;
  return FP_OK;
}

// Drops the rest of a line that outgrew the buffer, up to its line feed or
// a silence.
void DropRestOfLine(CSerialA& in) {
  uint8_t b = 0;
  while (NextByte(in, &b) && b != kLf) {
  }
}

FpResult CopyFramedStream(CSerialA& in, StreamFile& out) {
  uint8_t line[kStreamLineSize];
  size_t count = 0;
  for (;;) {
    uint8_t b = 0;
    if (!NextByte(in, &b)) return FP_ERR_TIMEOUT;
    line[count++] = b;
    // The unfinished end line is not written.
    if (IsStreamEndLine(line, static_cast<int>(count))) return FP_OK;
    if (b == kLf) {
      FpResult r = WriteFramedLine(line, count, out);
      if (r != FP_OK) return r;
      count = 0;
    } else if (count == sizeof line) {
      // No frame is this long: the line is malformed whatever follows.
      DropRestOfLine(in);
      return FP_ERR_INPUT;
    }
  }
}

using StreamCopy = FpResult (*)(CSerialA&, StreamFile&);

FpResult ReadStream(CLumoFP& fp, const char* path, StreamCopy copy) {
  StreamFile out;
  if (path == nullptr || !out.Create(path)) return FP_ERR_INPUT;
  FpResult r = SendWait(fp, kStreamCommand);
  if (r != FP_OK) return out.Close(r);
  return out.Close(copy(fp.m_serial, out));
}

// The logo file read whole after room for its header; nullptr (nothing
// allocated) with the result when it cannot be used.
std::unique_ptr<uint8_t[]> ReadLogoFile(const char* path, size_t* size, FpResult* r) {
  *r = FP_ERR_INPUT;
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return nullptr;
  long end = -1;
  if (fseek(f, 0, SEEK_END) == 0) end = ftell(f);
  if (end < 0 || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return nullptr;
  }
  // The BMP size field is 32 bits: a larger file cannot match it.
  if (end < kBmpMinSize || static_cast<unsigned long>(end) > 0xFFFFFFFFul ||
      static_cast<unsigned long>(end) > SIZE_MAX - kLogoHeaderMax) {
    fclose(f);
    *r = FP_ERR_LOGO_FILE;
    return nullptr;
  }
  const size_t n = static_cast<size_t>(end);
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kLogoHeaderMax + n]);
  if (!buf) {
    fclose(f);
    return nullptr;
  }
  const size_t got = fread(buf.get() + kLogoHeaderMax, 1, n, f);
  fclose(f);
  const uint8_t* bmp = buf.get() + kLogoHeaderMax;
  const uint32_t field = static_cast<uint32_t>(bmp[kBmpSizeField]) |
                         static_cast<uint32_t>(bmp[kBmpSizeField + 1]) << 8 |
                         static_cast<uint32_t>(bmp[kBmpSizeField + 2]) << 16 |
                         static_cast<uint32_t>(bmp[kBmpSizeField + 3]) << 24;
  if (got != n || bmp[0] != 'B' || bmp[1] != 'M' || field != n) {
    *r = FP_ERR_LOGO_FILE;
    return nullptr;
  }
  *size = n;
  *r = FP_OK;
  return buf;
}

// Writes all of bytes, bounded by their line time plus the slack.
FpResult WriteAll(CSerialA& port, const uint8_t* bytes, size_t n, unsigned lineTimeMs) {
  const unsigned long long limit = static_cast<unsigned long long>(lineTimeMs) + kLogoWriteSlackMs;
  const LinkWindow window =
      LinkWindow::ClosingAt(limit > UINT_MAX ? UINT_MAX : static_cast<unsigned>(limit));
  size_t sent = 0;
  while (sent < n) {
    const size_t left = n - sent;
    const int w = port.WriteWithin(
        bytes + sent, left > kWriteChunk ? kWriteChunk : static_cast<int>(left), window);
    if (w < 0) return FP_ERR_TIMEOUT;
    sent += static_cast<size_t>(w);
    if (sent < n && window.Closed()) return FP_ERR_TIMEOUT;
  }
  return FP_OK;
}

}  // namespace

FpResult CLumoFP::ReadStreamToFile(const char* path) {
  return ReadStream(*this, path, CopyRawStream);
}

FpResult CLumoFP::ReadFramedStreamToFile(const char* path) {
  return ReadStream(*this, path, CopyFramedStream);
}

FpResult CLumoFP::UploadLogo(int slot, const char* path) {
  if (slot < kLogoMinSlot || slot > kLogoMaxSlot || path == nullptr) return FP_ERR_INPUT;
  size_t size = 0;
  FpResult r = FP_OK;
  std::unique_ptr<uint8_t[]> buf = ReadLogoFile(path, &size, &r);
  if (!buf) return r;
  // The header sits right before the file in the one buffer.
  const uint8_t header[kLogoHeaderMax] = {0x02, '9', '7',
                                          static_cast<uint8_t>(slot < 0 ? 'L' : 'M'),
                                          static_cast<uint8_t>('0' + (slot < 0 ? 0 : slot))};
  const size_t headerLen = slot < 0 ? 4 : 5;
  uint8_t* start = buf.get() + kLogoHeaderMax - headerLen;
  std::memcpy(start, header, headerLen);
  // A late answer to the command before must not be taken for the logo's.
  m_serial.FlushInput();
  const size_t total = headerLen + size;
  const uint32_t onLine = m_serial.LineTimeMs(total, m_lineBaud);
  const uint32_t writeStart = TickMs();
  r = WriteAll(m_serial, start, total, onLine);
  if (r != FP_OK) return r;
  // The transfer is no frame: a refusal must not resend the last one.
  m_retriesLeft = 0;
  // A port takes the write into its queue long before the last byte is on
  // the line (a pty keeps none, so its write says nothing of the line): the
  // printer's time to answer starts once the logo can have left the line.
  const uint32_t written = TickMs() - writeStart;
  return ReadAnswerFrom(m_serial, nullptr, nullptr, onLine > written ? onLine - written : 0);
}

FpResult CLumoFP::UploadDefaultLogo(const char* path) { return UploadLogo(-1, path); }

FpResult CLumoFP::SendNamedData(const char* name, const uint8_t* data, int length) {
  if (name == nullptr || data == nullptr || length < 0) return FP_ERR_INPUT;
  const int n = length > kMaxNamedData ? kMaxNamedData : length;
  uint8_t request[kNameWidth + kMaxNamedData + 1];
  snprintf(reinterpret_cast<char*>(request), kNameWidth + 1, "%-6.6s", name);
  std::memcpy(request + kNameWidth, data, static_cast<size_t>(n));
  return SendCommandOn(m_serial, kNamedDataCommand, true, request,
                       static_cast<size_t>(kNameWidth + n));
}

FpResult CLumoFP::SendNamedDataFromFile(const char* name, const char* path) {
  if (name == nullptr || path == nullptr) return FP_ERR_INPUT;
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return FP_ERR_INPUT;
  uint8_t data[kMaxNamedData];
  const size_t n = fread(data, 1, sizeof data, f);
  fclose(f);
  if (n == 0) return FP_ERR_INPUT;
  return SendNamedData(name, data, static_cast<int>(n));
}

FpResult CLumoFP::SetClockFromLocalTime() {
  struct tm lt;
  if (!LocalTime(&lt)) return FP_ERR_INPUT;
  const int year = lt.tm_year + 1900 - 2000;
  if (year < 0) return FP_ERR_INPUT;
  return SetClock(static_cast<unsigned>(lt.tm_mday), static_cast<unsigned>(lt.tm_mon + 1),
                  static_cast<unsigned>(year), static_cast<unsigned>(lt.tm_hour),
                  static_cast<unsigned>(lt.tm_min), static_cast<unsigned>(lt.tm_sec));
}
