// Result entries, the XML result file and the log line.
#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "codepage.h"
#include "config.h"
#include "lumo_fp.h"
#include "run_state.h"
#include "util.h"

namespace {

constexpr size_t kSharedElementSize = 1024;  // "<Output" and its attributes
constexpr size_t kXmlEncodingSize = 40;

std::vector<std::string> g_outputs;

std::string ResultFileText(int exitStatus) {
  std::string encoding;
  std::string text = "<?xml version=\"1.0\" ";
  if (ConfigGet(DeviceSection(), "XmlEncoding", encoding, kXmlEncodingSize) > 0)
    text += "encoding=\"" + encoding + "\" ";
  text += "?>\n";

  if (g_errorFP == 0 && exitStatus != 0) g_errorFP = g_fiscalPrinter.m_lastStatus;
  text += "<KalvexPellinOutput ErrorCode=\"" + std::to_string(exitStatus) + "\" ErrorFP=\"" +
          std::to_string(g_errorFP) + "\" ErrorDescription=\"" +
          (exitStatus != 0 ? EscapeXml(g_errorText) : std::string()) + "\"";
  if (g_outputs.empty()) return text + " />\n";
  text += ">\n";

  std::string shared;
  for (const std::string& entry : g_outputs) {
    if (entry.empty()) continue;
    if (entry[0] == '\t') {
      text += entry + "\n";
      continue;
    }
    if (shared.empty()) shared = "<Output";
    if (shared.size() + 1 + entry.size() < kSharedElementSize) shared += " " + entry;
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
  int fd = open(ExpandPath(g_logFile).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // One write, so that lines of runs sharing the log do not interleave.
  std::string line = g_runTimestamp + "\t" + g_errorText + "\t" + g_inputFile + "\t" +
                     g_deviceName + "\n";
  (void)WriteAll(fd, line);
  close(fd);
}

void WriteResultFile(int exitStatus) {
  if (g_outputFile.empty()) return;
  // The path comes from the caller as written: no expansion.
  const std::string& target = g_outputFile;
  const std::string tmp = target + ".tmp";
  // A stale temporary file (or a link planted under its name) is removed;
  // the new one is created afresh and never through a link.
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return;
  bool ok = WriteAll(fd, ResultFileText(exitStatus));
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp.c_str(), target.c_str()) == 0) return;
  unlink(tmp.c_str());
}
