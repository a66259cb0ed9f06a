// Substitution of byte sequences by single printer code-page bytes, from a
// table file named after the XML encoding and the code page.
#include "codepage.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "config.h"
#include "dispatch.h"
#include "error_text.h"
#include "run_state.h"
#include "texts.h"

namespace {

constexpr size_t kRecordSize = 4;
constexpr off_t kMaxTableSize = 1048575;
constexpr size_t kConvertedTextSize = 2048;
constexpr size_t kEscapedTextSize = 2048;

// The encoding comes from the command file: it must name a file in the
// current folder and nothing else.
bool IsSafeEncodingName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

unsigned PrinterCodePage() {
  const IntKey& key = device_key::kCodePage;
  return static_cast<unsigned>(
      ConfigGetInt(DeviceSection(), key.name, IsCountryBG() ? device_key::kCodePageBG : key.byDefault));
}

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool IsXmlChar(unsigned cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// UTF-8 of the bytes 0x80..0xFF of one printer code page, built once from
// the system's iconv.
struct HighByte {
  char utf8[4];
  size_t size;
};

// What the conversions keep for the run, each value as a run starts with it.
struct CodePageState {
  std::vector<unsigned char> table;  // the substitution records of the command file's encoding
  HighByte highBytes[128] = {};
  unsigned highBytesPage = 0;        // the page highBytes was built for; 0: none
};
CodePageState g_codePage;

void BuildHighBytes(unsigned codePage) {
  const std::string name = "CP" + std::to_string(codePage);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  const bool open = cd != reinterpret_cast<iconv_t>(-1);
  for (size_t b = 0; b < 128; ++b) {
    HighByte& e = g_codePage.highBytes[b];
    memcpy(e.utf8, kReplacement, 3);
    e.size = 3;
    if (!open) continue;
    char in = static_cast<char>(0x80 + b);
    char out[4];
    char* pin = &in;
    char* pout = out;
    size_t inLeft = 1, outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &pin, &inLeft, &pout, &outLeft) == static_cast<size_t>(-1)) continue;
    // Pages that compose characters hold the last one back until flushed.
    if (iconv(cd, nullptr, nullptr, &pout, &outLeft) == static_cast<size_t>(-1)) continue;
    const std::string got(out, sizeof out - outLeft);
    unsigned cp = 0;
    if (got.empty() || DecodeUtf8(got, 0, &cp) != got.size() || !IsXmlChar(cp)) continue;
    memcpy(e.utf8, got.data(), got.size());
    e.size = got.size();
  }
  if (open) iconv_close(cd);
  g_codePage.highBytesPage = codePage;
}

bool TableUsable() {
  return g_codePage.table.size() >= kRecordSize && g_codePage.table.size() % kRecordSize == 0;
}

}  // namespace

int LoadCodePageTable(const std::string& encoding) {
  FreeCodePageTable();
  const unsigned codePage = PrinterCodePage();
  std::string fileName = encoding + "." + std::to_string(codePage);

  int fd = -1;
  if (IsSafeEncodingName(encoding) && fileName.size() < kPathSize)
    fd = open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // The encoding may be any text of the command file: cut at a character.
    const std::string format =
        "Missing file \"%s\". Cannot convert XML encoded in \"%s\" to code page " +
        std::to_string(codePage) + ".";
    SetErrorTextFormat(format.c_str(), fileName, encoding);
    return 0;
  }

  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1 ||
      st.st_size > kMaxTableSize) {
    close(fd);
    return 1;
  }
  g_codePage.table.assign(static_cast<size_t>(st.st_size), 0);
  size_t got = 0;
  while (got < g_codePage.table.size()) {
    ssize_t n = read(fd, g_codePage.table.data() + got, g_codePage.table.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  g_codePage.table.resize(got);
  close(fd);
  return 1;
}

void FreeCodePageTable() {
  g_codePage.table.clear();
  g_codePage.table.shrink_to_fit();
}

void ResetCodePageState() { g_codePage = CodePageState(); }

std::string ToPrinterCodePage(const char* text) {
  if (!text) return std::string();
  if (!TableUsable() || *text == '\0') return text;

  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const size_t length = strlen(text);
  const unsigned char* table = g_codePage.table.data();
  const size_t records = g_codePage.table.size() / kRecordSize;
  std::string out;
  bool replaced = false;
  size_t pos = 0;
  while (pos < length && out.size() < kConvertedTextSize - 1) {
    unsigned char c = p[pos];
    size_t step = 1;
    unsigned char target = c;
    if (c >= 0x80) {
      for (size_t r = 0; r < records; ++r) {
        const unsigned char* rec = table + r * kRecordSize;
        size_t n = 0;
        while (n < 3 && rec[n] != 0) ++n;
        if (n == 0 || pos + n > length || memcmp(rec, p + pos, n) != 0) continue;
        target = rec[3];
        step = n;
        replaced = true;
        break;
      }
    }
    out.push_back(static_cast<char>(target));
    pos += step;
  }
  return replaced ? out : std::string(text);
}

std::string EscapeXml(const std::string& text, size_t size) {
  std::string out;
  if (size == 0) return out;
  const size_t limit = size - 1;
  const bool utf8 = IsValidUtf8(text);
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const char* entity = nullptr;
    switch (c) {
      case '"': entity = "&quot;"; break;
      case '&': entity = "&amp;"; break;
      case '\'': entity = "&apos;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      // Kept as references: a literal one would be normalised away by a reader.
      case '\t': entity = "&#9;"; break;
      case '\n': entity = "&#10;"; break;
      case '\r': entity = "&#13;"; break;
      default: break;
    }
    if (!entity && (c < 0x20 || c == 0x7F)) continue;  // other control bytes are dropped
    size_t n = entity ? strlen(entity) : 1;
    if (out.size() + n > limit) break;
    if (entity) out += entity;
    else out.push_back(static_cast<char>(c));
  }
  // Cut inside a character: its first bytes (copied as they were) go too.
  if (utf8 && i < text.size()) {
    size_t lead = i;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    out.resize(out.size() - (i - lead));
  }
  return out;
}

std::string EscapeXml(const std::string& text) { return EscapeXml(text, kEscapedTextSize); }

std::string ToUtf8Text(const std::string& text) {
  const bool utf8 = IsValidUtf8(text);
  if (!utf8) {
    const unsigned page = PrinterCodePage();
    if (g_codePage.highBytesPage != page) BuildHighBytes(page);
  }
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    unsigned cp = static_cast<unsigned char>(text[pos]);
    size_t n = utf8 ? DecodeUtf8(text, pos, &cp) : 1;
    if (!utf8 && cp >= 0x80) out.append(g_codePage.highBytes[cp - 0x80].utf8, g_codePage.highBytes[cp - 0x80].size);
    else if (IsXmlChar(cp)) out.append(text, pos, n);
    else out += kReplacement;
    pos += n;
  }
  return out;
}

std::string ToDeclaredText(const std::string& text, const std::string& encoding) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ToUtf8Text(text);
  const std::string utf8 = ToUtf8Text(text);
  iconv_t cd = iconv_open(encoding.c_str(), "UTF-8");
  const bool open = cd != reinterpret_cast<iconv_t>(-1);
  std::string out;
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    unsigned cp = 0;
    size_t n = DecodeUtf8(utf8, pos, &cp);
    if (n == 0) n = 1;  // not reached: ToUtf8Text gives whole characters
    if (cp < 0x80) {
      out += utf8[pos];
      pos += n;
      continue;
    }
    bool done = false;
    if (open) {
      char in[4];
      memcpy(in, utf8.data() + pos, n);
      char converted[16];
      char* pin = in;
      char* pout = converted;
      size_t inLeft = n, outLeft = sizeof converted;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      done = iconv(cd, &pin, &inLeft, &pout, &outLeft) != static_cast<size_t>(-1) &&
             iconv(cd, nullptr, nullptr, &pout, &outLeft) != static_cast<size_t>(-1);
      if (done) out.append(converted, sizeof converted - outLeft);
    }
    // What the encoding cannot hold goes as a reference, which it can.
    if (!done) out += "&#" + std::to_string(cp) + ";";
    pos += n;
  }
  if (open) iconv_close(cd);
  return out;
}
