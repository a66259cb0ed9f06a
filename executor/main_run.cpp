// The main run: configuration, command line, command file, printer, command,
// then the log line and the result file.
#include "main_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tinyxml.h>

#include <cstdio>

#include "client_db.h"
#include "codepage.h"
#include "command_line.h"
#include "config.h"
#include "device_error.h"
#include "dispatch.h"
#include "item_db.h"
#include "lumo_fp.h"
#include "output.h"
#include "run_state.h"
#include "util.h"

namespace {

constexpr size_t kPortSize = 64;

// TinyXML sizes its buffer by seeking to the end, which means nothing for a
// folder or a device: only a regular file is handed over (and a FIFO must
// not block the run).
bool LoadCommandFile(TiXmlDocument& doc, const std::string& path) {
  FILE* file = nullptr;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
    file = fdopen(fd, "rb");
  if (!file && fd >= 0) close(fd);
  bool loaded = doc.LoadFile(file);  // a null file gives "Failed to open file"
  if (file) fclose(file);
  return loaded;
}

// The encoding of the XML declaration standing first in the document, if any.
bool DeclaredEncoding(const TiXmlElement* root, std::string* encoding) {
  const TiXmlNode* first = root;
  while (first->PreviousSibling()) first = first->PreviousSibling();
  const TiXmlDeclaration* declaration = first->ToDeclaration();
  if (!declaration) return false;
  *encoding = declaration->Encoding();
  return true;
}

void ReadDeviceSettings() {
  const std::string section = DeviceSection();
  g_operatorId = static_cast<unsigned char>(ConfigGetInt(section, "OperatorId", 1));
  ConfigGet(section, "OperatorPwd", g_operatorPwd, kOperatorPwdSize);
  ConfigGet(section, "OpLogFile", g_opLogFile, kPathSize);
  g_deferredPrint = ConfigGetInt(section, "DeferredPrint", 0);
  g_printVat = ConfigGetInt(section, "PrintVAT", 0);
  g_detailedReceipt = ConfigGetInt(section, "DetailedReceipt", 0);
  g_iscValue = ConfigGetInt(section, "ISC_Value", 5);
}

// Steps from the command file on; the document lives only in here.
int RunCommandFile() {
  TiXmlDocument doc;
  if (!LoadCommandFile(doc, g_inputFile)) {
    std::string desc = doc.ErrorDesc();
    if (desc.empty() || desc.back() != '.') desc += '.';
    SetErrorTextFormat("Input file: %s", desc);
    return EXIT_INPUT_FILE;
  }

  TiXmlElement* root = doc.FirstChildElement("KalvexPellin");
  if (!root) {
    SetErrorText("The root tag must be \"KalvexPellin\".");
    return EXIT_INPUT_FILE;
  }

  std::string encoding;
  bool haveEncoding = DeclaredEncoding(root, &encoding);

  if (const char* device = root->Attribute("DeviceName"))
    CopyBounded(g_deviceName, ToPrinterCodePage(device), kDeviceNameSize);

  const char* command = root->Attribute("Command");
  if (!command) {
    SetErrorText("Missing \"Command\" attribute in root tag.");
    return EXIT_COMMAND;
  }

  if (ConfigGet(DeviceSection(), "Country", g_country, kCountrySize) <= 0) g_country = "BG";

  if (haveEncoding && !encoding.empty() && !LoadCodePageTable(encoding))
    return EXIT_FILE_OR_SYNC;

  std::string port;
  ConfigGet(DeviceSection(), "Port", port, kPortSize);
  int baudRate = ConfigGetInt(DeviceSection(), "BaudRate", 115200);
  if (g_fiscalPrinter.OpenPort(port.c_str(), baudRate) != 0) {
    // Whatever the driver says, a port that does not open is "not found".
    ReportDeviceError(FP_ERR_NOT_FOUND);
    return EXIT_CONFIG_OR_PORT;
  }

  ReadDeviceSettings();
  // The database files never stop the run.
  LoadItemMirror(-1);
  LoadClientList();
  return DispatchCommand(command, root);
}

}  // namespace

int MainRun(int argc, char** argv) {
  AllocateItemMirror();
  g_errorText.clear();
  g_runTimestamp = MakeTimestamp();

  int status = ConfigLoad("karvo.conf");
  if (status == 0) {
    int parsed = ParseCommandLine(argc, argv);
    if (parsed == 2) PrintUsage();
    if (parsed != 0) {
      status = EXIT_USAGE;
    } else {
      status = RunCommandFile();
      WriteLogLine();
      WriteResultFile(status);
    }
  }

  ConfigFree();
  FreeOutputs();
  FreeCodePageTable();
  FreeItemMirror();
  fflush(stdout);
  return status;
}
