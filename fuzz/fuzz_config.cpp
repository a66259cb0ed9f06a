// karvo.conf text into the configuration reader (lookups of every section
// and key it names, at tight sizes, and the store of one key), and a
// code-page table with a text into the code-page reader and the text
// conversions of the result file.
//
// Input: the karvo.conf text, then optionally "\n%%table\n" and the table's
// bytes, then optionally "\n%%text\n" and a text to convert.
#include <cstdint>
#include <string>
#include <vector>

#include "codepage.h"
#include "config.h"
#include "fuzz_support.h"
#include "paths.h"
#include "run_state.h"
#include "texts.h"

namespace {

constexpr size_t kMaxNames = 6;
const size_t kSizes[] = {1, 2, 9, 1024};

std::string Cut(std::string* input, const std::string& marker) {
  size_t at = input->find(marker);
  if (at == std::string::npos) return std::string();
  std::string tail = input->substr(at + marker.size());
  input->resize(at);
  return tail;
}

struct Names {
  std::vector<std::string> sections = {"KalvexFP", "pellin"};
  std::vector<std::pair<std::string, std::string>> keys;  // section, key
};

// Sections and keys as the reader sees them, a few of each.
Names NamesIn(const std::string& conf) {
  Names names;
  std::string section;
  size_t pos = 0;
  while (pos < conf.size() && names.keys.size() < kMaxNames) {
    size_t end = conf.find('\n', pos);
    if (end == std::string::npos) end = conf.size();
    const std::string line = conf.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() >= 3 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      if (names.sections.size() < kMaxNames) names.sections.push_back(section);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || line[0] == ';' || line[0] == '#') continue;
    names.keys.emplace_back(section, line.substr(0, eq));
  }
  return names;
}

// An empty file holds no line, which reads as nothing loaded.
void CheckLookup(const std::string& section, const std::string& key, bool empty) {
  for (size_t size : kSizes) {
    std::string value = "untouched";
    const int r = ConfigGet(section, key, value, size);
    if (r < 0 && empty) return;
    if (r < 0) fuzz::Fail("ConfigGet: nothing loaded");
    if (value.size() >= size || static_cast<size_t>(r) != value.size())
      fuzz::Fail("ConfigGet: value beyond its size", section + "/" + key);
  }
  ConfigGetInt(section, key, 7);
}

void CheckTexts(const std::string& text) {
  const bool utf8 = IsValidUtf8(text);
  const std::string printer = ToPrinterCodePage(text.c_str());
  if (printer != text.c_str() && printer.size() >= 2048) fuzz::Fail("converted text too long");
  if (!IsValidUtf8(ToUtf8Text(text))) fuzz::Fail("ToUtf8Text: not UTF-8");
  for (size_t size : {size_t(1), size_t(7), size_t(64), size_t(2048)}) {
    const std::string escaped = EscapeXml(text, size);
    if (escaped.size() >= size) fuzz::Fail("EscapeXml: beyond its size");
    if (utf8 && !IsValidUtf8(escaped)) fuzz::Fail("EscapeXml: a character cut");
    std::string copy;
    CopyBounded(copy, text, size);
    if (copy.size() >= size) fuzz::Fail("CopyBounded: beyond its size");
    if (utf8 && !IsValidUtf8(copy)) fuzz::Fail("CopyBounded: a character cut");
  }
  ExpandPath(text.substr(0, 256));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::EnterScratchDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string conf(reinterpret_cast<const char*>(data), size);
  const std::string text = Cut(&conf, "\n%%text\n");
  const std::string table = Cut(&conf, "\n%%table\n");

  ResetRunState();
  if (!fuzz::WriteFile("karvo.conf", conf)) fuzz::Fail("cannot write karvo.conf");
  if (ConfigLoad("karvo.conf") != 0) fuzz::Fail("ConfigLoad refused a readable file");

  const Names names = NamesIn(conf);
  for (const std::string& section : names.sections) {
    for (const char* key : {"Port", "CodePage", "XmlEncoding", "Country", "GUI_DeviceName"})
      CheckLookup(section, key, conf.empty());
  }
  for (const auto& k : names.keys) CheckLookup(k.first, k.second, conf.empty());
  if (names.sections.size() > 2 && names.sections[2].size() < kDeviceNameSize)
    g_deviceName = names.sections[2];

  // A stored value reads back as it was stored.
  if (!names.keys.empty()) {
    const auto& k = names.keys.front();
    if (ConfigStore(k.first, k.second, "v42") == 0) {
      std::string value;
      if (ConfigGet(k.first, k.second, value, 64) != 3 || value != "v42")
        fuzz::Fail("ConfigStore: the value does not read back", k.first + "/" + k.second);
    }
  }

  const int page = ConfigGetInt(DeviceSection(), "CodePage", 1251);
  const std::string tableName = "fz." + std::to_string(page);
  if (!fuzz::WriteFile(tableName, table)) fuzz::Fail("cannot write the table");
  // The table of the page the reader takes; it may differ for a country.
  g_country = "BG";
  if (LoadCodePageTable("fz") == 0) {
    remove(tableName.c_str());
    ConfigFree();
    return 0;
  }
  CheckTexts(text);
  FreeCodePageTable();
  ConfigFree();
  remove(tableName.c_str());
  return 0;
}
