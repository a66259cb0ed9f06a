// A command file through karvo's main run, its dispatcher and whichever
// handler the command word names, against the printer emulator in this
// process. Every run must leave a result file that is well-formed in the
// encoding it declares and a log line of one line and four fields.
//
// The input is the command file, after optional lines of settings:
//   @c=N        run with -c N
//   @fault=SPEC a printer fault as fpemu takes it (delays cut short)
//   @conf=K=V   a karvo.conf line of the device (no '/': files stay here)
//   @items=LINE, @clients=LINE   a line of the item or customer database file
#include <tinyxml.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fp_emulator.h"
#include "fuzz_support.h"
#include "lumo_fp.h"
#include "main_run.h"
#include "run_state.h"
#include "texts.h"

namespace {

constexpr size_t kMaxSettingLines = 16;
constexpr int kMaxFaultMs = 50;
constexpr int kMaxFaultCount = 30;

struct Settings {
  std::string resume;
  std::vector<fpemu::Fault> faults;
  std::string conf;
  std::string items;
  std::string clients;
  bool usable = true;
};

// Splits the setting lines off; returns the command file.
std::string TakeSettings(const std::string& input, Settings* s) {
  size_t pos = 0;
  for (size_t n = 0; n < kMaxSettingLines && pos < input.size() && input[pos] == '@'; ++n) {
    size_t end = input.find('\n', pos);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(pos + 1, end - pos - 1);
    pos = end < input.size() ? end + 1 : end;
    if (line.compare(0, 2, "c=") == 0) {
      s->resume = line.substr(2);
    } else if (line.compare(0, 6, "fault=") == 0) {
      fpemu::Fault f;
      std::string error;
      if (!fpemu::ParseFaultSpec(line.substr(6), &f, &error)) continue;
      if (f.delayMs > kMaxFaultMs) f.delayMs = kMaxFaultMs;
      if (f.count > kMaxFaultCount) f.count = kMaxFaultCount;
      if (f.readyPings > kMaxFaultCount) f.readyPings = kMaxFaultCount;
      s->faults.push_back(f);
    } else if (line.compare(0, 5, "conf=") == 0) {
      if (line.find('/') != std::string::npos) s->usable = false;
      s->conf += line.substr(5) + "\n";
    } else if (line.compare(0, 6, "items=") == 0) {
      s->items += line.substr(6) + "\n";
    } else if (line.compare(0, 8, "clients=") == 0) {
      s->clients += line.substr(8) + "\n";
    }
  }
  return input.substr(pos);
}

// A command file that may name a path outside this folder is not run: a
// handler that writes files must not write there. Such is a value that
// starts with '/' or '~', a "../", or a '/' written as a reference.
bool NamesOutsidePath(const std::string& xml) {
  if (xml.find("../") != std::string::npos || strcasestr(xml.c_str(), "&#47;") ||
      strcasestr(xml.c_str(), "&#x2f;"))
    return true;
  for (size_t eq = xml.find('='); eq != std::string::npos; eq = xml.find('=', eq + 1)) {
    size_t v = xml.find_first_not_of(" \t\r\n", eq + 1);
    if (v == std::string::npos || (xml[v] != '"' && xml[v] != '\'')) continue;
    if (v + 1 < xml.size() && (xml[v + 1] == '/' || xml[v + 1] == '~')) return true;
  }
  return false;
}

bool IsXmlChar(unsigned cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '-' || c == ':';
}

// An entity or character reference at text[pos] ('&'); its length, or 0.
size_t ReferenceAt(const std::string& text, size_t pos) {
  static const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
  for (const char* e : kEntities)
    if (text.compare(pos, strlen(e), e) == 0) return strlen(e);
  size_t i = pos + 1;
  if (i >= text.size() || text[i] != '#') return 0;
  ++i;
  const bool hex = i < text.size() && text[i] == 'x';
  if (hex) ++i;
  unsigned long cp = 0;
  size_t digits = 0;
  for (; i < text.size() && digits < 8; ++i, ++digits) {
    const char c = text[i];
    int v = c >= '0' && c <= '9' ? c - '0'
            : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
    if (v < 0) break;
    cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(v);
  }
  if (digits == 0 || i >= text.size() || text[i] != ';' || !IsXmlChar(cp)) return 0;
  return i + 1 - pos;
}

// What TinyXML lets pass and a strict reader does not: characters outside
// XML's set, a bare '&', a '<' in an attribute value.
std::string StrictProblem(const std::string& text, bool utf8) {
  if (utf8 && !IsValidUtf8(text)) return "not UTF-8";
  bool inTag = false;
  char quote = 0;
  for (size_t pos = 0; pos < text.size();) {
    unsigned cp = static_cast<unsigned char>(text[pos]);
    size_t n = 1;
    if (utf8) n = DecodeUtf8(text, pos, &cp);
    if (!IsXmlChar(cp)) return "no XML character at byte " + std::to_string(pos);
    const char c = text[pos];
    if (c == '&' && (!inTag || quote) && ReferenceAt(text, pos) == 0)
      return "bare & at byte " + std::to_string(pos);
    if (quote) {
      if (c == '<') return "< in an attribute value at byte " + std::to_string(pos);
      if (c == quote) quote = 0;
    } else if (inTag) {
      if (c == '"' || c == '\'') quote = c;
      else if (c == '>') inTag = false;
    } else if (c == '<') {
      inTag = true;
    }
    pos += n;
  }
  return inTag ? "unterminated tag" : "";
}

// The result file read as its reader would; empty when it is well-formed.
std::string ResultProblem(const std::string& text, int status) {
  TiXmlDocument doc;
  doc.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  if (doc.Error()) return std::string("TinyXML: ") + doc.ErrorDesc();
  const TiXmlNode* first = doc.FirstChild();
  const TiXmlDeclaration* declaration = first ? first->ToDeclaration() : nullptr;
  if (!declaration) return "no declaration first";
  const std::string encoding = declaration->Encoding();
  for (size_t i = 0; i < encoding.size(); ++i)
    if (!IsNameChar(encoding[i]) || (i == 0 && !isalpha(static_cast<unsigned char>(encoding[i]))))
      return "encoding \"" + encoding + "\" is no encoding name";
  if (text.size() != strlen(text.c_str())) return "NUL byte";
  const bool utf8 = encoding.empty() || strcasecmp(encoding.c_str(), "UTF-8") == 0;
  std::string strict = StrictProblem(text, utf8);
  if (!strict.empty()) return strict;
  const TiXmlElement* root = doc.RootElement();
  if (!root || root->ValueStr() != "KalvexPellinOutput") return "root is not KalvexPellinOutput";
  const char* code = root->Attribute("ErrorCode");
  if (!code || std::to_string(status) != code) return "ErrorCode is not the exit status";
  return "";
}

// One line of four TAB-separated fields, ended by its line feed.
bool IsOneLogLine(const std::string& text) {
  size_t tabs = 0, feeds = 0;
  for (char c : text) {
    tabs += c == '\t';
    feeds += c == '\n' || c == '\r';
  }
  return tabs == 3 && feeds == 1 && !text.empty() && text.back() == '\n';
}

bool IsExitStatus(int status) {
  return status == EXIT_OK || (status >= EXIT_USAGE && status <= EXIT_DEVICE_ERROR);
}

fuzz::FastClock g_clock;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& dir = fuzz::EnterScratchDir();
  // The code-page tables lie beside karvo, which is here.
  for (const char* table : {"UTF-8.1251", "utf-8.1251", "UTF-8.1250", "utf-8.1250",
                            "windows-1251.1251", "windows-1250.1250"}) {
    const std::string from = std::string(DATA_BUILD_DIR) + "/" + table;
    if (access(from.c_str(), R_OK) == 0) (void)symlink(from.c_str(), (dir + "/" + table).c_str());
  }
  SetLinkClock(&g_clock);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = fuzz::EnterScratchDir();
  Settings settings;
  const std::string xml = TakeSettings(std::string(reinterpret_cast<const char*>(data), size),
                                       &settings);
  if (!settings.usable || NamesOutsidePath(xml)) return -1;

  fpemu::Options options;
  options.linkPath = dir + "/fp";
  fpemu::Emulator emu(options);
  if (!emu.Start()) fuzz::Fail("emulator did not start");
  for (const fpemu::Fault& f : settings.faults) emu.AddFault(f);

  // The settings the run needs come first: a key's first line counts.
  const std::string conf = "[KalvexFP]\nPort=" + emu.Path() + "\nOpLogFile=" + dir +
                           "/op.log\nStopSync=" + dir + "/stop\nSyncItemDB=" + dir +
                           "/items.txt\nSyncClientDB=" + dir + "/clients.txt\n" + settings.conf;
  for (const char* name : {"cmd.out", "karvo.log", "items.txt", "clients.txt"}) unlink(name);
  if (!fuzz::WriteFile("karvo.conf", conf) || !fuzz::WriteFile("cmd.xml", xml) ||
      (!settings.items.empty() && !fuzz::WriteFile("items.txt", settings.items)) ||
      (!settings.clients.empty() && !fuzz::WriteFile("clients.txt", settings.clients)))
    fuzz::Fail("cannot write the run's files");

  std::vector<std::string> args = {"karvo", "-f", "cmd.xml", "-o", "cmd.out", "-l", "karvo.log"};
  if (!settings.resume.empty()) {
    args.push_back("-c");
    args.push_back(settings.resume);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  ResetRunState();
  g_sequence = 0;
  const int status = MainRun(static_cast<int>(args.size()), argv.data());
  emu.Stop();

  if (!IsExitStatus(status)) fuzz::Fail("exit status " + std::to_string(status));
  if (status == EXIT_USAGE) return 0;  // a -c that is no number: neither file is written
  const std::string result = fuzz::ReadFile("cmd.out");
  if (result.empty()) fuzz::Fail("no result file");
  const std::string problem = ResultProblem(result, status);
  if (!problem.empty()) fuzz::Fail("result file not well-formed: " + problem, result);
  const std::string log = fuzz::ReadFile("karvo.log");
  if (!IsOneLogLine(log)) fuzz::Fail("log line is not one line of four fields", log);
  return 0;
}
