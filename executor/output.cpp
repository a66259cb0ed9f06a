// Result entries, the XML result file and the log line.
#include "output.h"

#include <cstdio>
#include <vector>

#include "codepage.h"
#include "config.h"
#include "lumo_fp.h"
#include "paths.h"
#include "replace_file.h"
#include "run_state.h"
#include "texts.h"
#include "write_all.h"

namespace {

constexpr size_t kSharedElementSize = 1024;  // "<Output" and its attributes
constexpr size_t kXmlEncodingLength = 39;
constexpr size_t kConfigValueSize = 1024;     // a whole karvo.conf line

std::vector<std::string> g_outputs;

// The declaration's own grammar for an encoding name: a letter, then
// letters, digits, '.', '_' and '-'.
bool IsEncodingName(const std::string& name) {
  if (name.empty() || name.size() > kXmlEncodingLength) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool other = (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!letter && (i == 0 || !other)) return false;
  }
  return true;
}

// XmlEncoding as the declaration may carry it; empty when it is not set or
// names no encoding (which is said on standard error).
std::string ResultEncoding() {
  std::string encoding;
  if (ConfigGet(DeviceSection(), "XmlEncoding", encoding, kConfigValueSize) <= 0) return "";
  if (IsEncodingName(encoding)) return encoding;
  fprintf(stderr, "XmlEncoding \"%s\" is not an encoding name: the result file names none.\n",
          FieldText(encoding).c_str());
  fflush(stderr);
  return "";
}

// Without a declared encoding the file is UTF-8, whatever page a text is in.
std::string ResultFileText(int exitStatus) {
  const std::string encoding = ResultEncoding();
  auto asDeclared = [&encoding](const std::string& t) {
    return encoding.empty() ? ToUtf8Text(t) : ToDeclaredText(t, encoding);
  };
  std::string text = "<?xml version=\"1.0\" ";
  if (!encoding.empty()) text += "encoding=\"" + encoding + "\" ";
  text += "?>\n";

  if (g_errorFP == 0 && exitStatus != 0) g_errorFP = g_fiscalPrinter.m_lastStatus;
  text += "<KalvexPellinOutput ErrorCode=\"" + std::to_string(exitStatus) + "\" ErrorFP=\"" +
          std::to_string(g_errorFP) + "\" ErrorDescription=\"" +
          (exitStatus != 0 ? asDeclared(EscapeXml(g_errorText)) : std::string()) + "\"";
  if (g_outputs.empty()) return text + " />\n";
  text += ">\n";

  std::string shared;
  size_t sharedBytes = 0;
  for (const std::string& entry : g_outputs) {
    if (entry.empty()) continue;
    if (entry[0] == '\t') {
      text += asDeclared(entry) + "\n";
      continue;
    }
    if (shared.empty()) {
      shared = "<Output";
      sharedBytes = shared.size();
    }
    // The room is counted in the bytes the handlers gave.
    if (sharedBytes + 1 + entry.size() < kSharedElementSize) {
      shared += " " + asDeclared(entry);
      sharedBytes += 1 + entry.size();
    }
  }
  if (!shared.empty()) text += "\t" + shared + " />\n";
  return text + "</KalvexPellinOutput>\n";
}

}  // namespace

void AddOutput(const std::string& text) { g_outputs.push_back(text); }

void FreeOutputs() {
  g_outputs.clear();
  g_outputs.shrink_to_fit();
}

void WriteLogLine() {
  if (g_logFile.empty()) return;
  (void)AppendLine(ExpandPath(g_logFile), g_runTimestamp + "\t" + FieldText(g_errorText) + "\t" +
                                              FieldText(g_inputFile) + "\t" + FieldText(g_deviceName) + "\n");
}

void WriteResultFile(int exitStatus) {
  if (g_outputFile.empty()) return;
  // The path comes from the caller as written: no expansion. The new file
  // is made as "<name>.tmp" beside the file it replaces.
  ReplaceOptions options;
  options.fixedSuffix = ".tmp";
  options.sync = false;
  FileReplacement file;
  if (!file.Begin(g_outputFile, options)) return;
  file.Append(ResultFileText(exitStatus));
  (void)file.Commit();
}
