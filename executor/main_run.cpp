// The main run: configuration, command line, command file, printer, command,
// then the log line and the result file.
#include "main_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tinyxml.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "client_db.h"
#include "codepage.h"
#include "command_line.h"
#include "config.h"
#include "database_file.h"
#include "device_error.h"
#include "device_keys.h"
#include "dispatch.h"
#include "error_text.h"
#include "item_db.h"
#include "lumo_fp.h"
#include "output.h"
#include "run_state.h"
#include "texts.h"
#include "timestamp.h"

namespace {

constexpr size_t kPortSize = 64;

// The XML reader recurses once per element level, so a file nested deep
// enough exhausts the stack. Command files nest a few levels.
constexpr int kMaxNesting = 1000;

// The deepest element nesting of an XML text, fed byte by byte. What the
// XML reader does not take as markup is passed over as it does: comments,
// CDATA sections, quoted attribute values, and other <!...> and <?...>
// nodes up to their first '>'.
class NestingScan {
 public:
  void Feed(char c) {
    switch (state_) {
      case State::kText:
        if (c == '<') state_ = State::kOpen;
        break;
      case State::kOpen:  // after '<'
        if (c == '/') {
          if (depth_ > 0) --depth_;
          state_ = State::kNode;
        } else if (c == '!') {
          state_ = State::kBang;
          bang_.clear();
        } else if (c == '?') {
          state_ = State::kNode;
        } else {
          state_ = State::kTag;
          afterEquals_ = false;
          last_ = c;
        }
        break;
      case State::kBang:  // after "<!": a comment, CDATA or another node
        bang_ += c;
        if (bang_ == "--") {
          Until("-->");
        } else if (bang_ == "[CDATA[") {
          Until("]]>");
        } else if (std::string("--").compare(0, bang_.size(), bang_) != 0 &&
                   std::string("[CDATA[").compare(0, bang_.size(), bang_) != 0) {
          state_ = c == '>' ? State::kText : State::kNode;
        }
        break;
      case State::kUntil:  // "-->" or "]]>"; their first two bytes are equal
        if (c == terminator_[matched_]) {
          if (++matched_ == 3) state_ = State::kText;
        } else if (c != terminator_[0] || matched_ != 2) {
          matched_ = c == terminator_[0] ? 1 : 0;
        }
        break;
      case State::kNode:
        if (c == '>') state_ = State::kText;
        break;
      case State::kTag:
        if ((c == '"' || c == '\'') && afterEquals_) {
          quote_ = c;
          state_ = State::kQuoted;
        } else if (c == '>') {
          if (last_ != '/' && ++depth_ > deepest_) deepest_ = depth_;
          state_ = State::kText;
        }
        if (c == '=') afterEquals_ = true;
        else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') afterEquals_ = false;
        last_ = c;
        break;
      case State::kQuoted:
        if (c == quote_) {
          state_ = State::kTag;
          afterEquals_ = false;
          last_ = c;
        }
        break;
    }
  }
  int Deepest() const { return deepest_; }

 private:
  enum class State { kText, kOpen, kBang, kUntil, kNode, kTag, kQuoted };

  void Until(const char* terminator) {
    terminator_ = terminator;
    matched_ = 0;
    state_ = State::kUntil;
  }

  State state_ = State::kText;
  int depth_ = 0, deepest_ = 0;
  bool afterEquals_ = false;
  char last_ = 0, quote_ = 0;
  std::string bang_;
  const char* terminator_ = "";
  int matched_ = 0;
};

// Line ends as the XML reader's own file load makes them: CR LF and a lone
// CR become LF. The text ends at its first NUL byte, as it does there.
void NormalizeLineEnds(std::string& text) {
  size_t q = 0;
  for (size_t p = 0; p < text.size() && text[p] != '\0'; ++q) {
    if (text[p] == '\r') {
      text[q] = '\n';
      p += p + 1 < text.size() && text[p + 1] == '\n' ? 2 : 1;
    } else {
      text[q] = text[p++];
    }
  }
  text.resize(q);
}

// The command file is read once, its nesting checked on the way: only a
// regular file (a folder or device has no size to read, and a FIFO must
// not block the run), and one nested too deeply is refused before parsing.
bool LoadCommandFile(TiXmlDocument& doc, const std::string& path, bool* tooDeep) {
  *tooDeep = false;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  const bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
  std::string text;
  bool readOk = regular;
  NestingScan scan;
  char chunk[65536];
  while (readOk && scan.Deepest() <= kMaxNesting) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      readOk = n == 0;
      break;
    }
    for (ssize_t i = 0; i < n && scan.Deepest() <= kMaxNesting; ++i) scan.Feed(chunk[i]);
    text.append(chunk, static_cast<size_t>(n));
  }
  if (fd >= 0) close(fd);
  if (scan.Deepest() > kMaxNesting) {
    *tooDeep = true;
    return false;
  }
  // A file not opened or not read gives the reader's "Failed to open file".
  if (!readOk) return doc.LoadFile(static_cast<FILE*>(nullptr));
  NormalizeLineEnds(text);
  doc.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  return !doc.Error();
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
  g_operatorId = static_cast<unsigned char>(DeviceInt(device_key::kOperatorId));
  ConfigGet(section, "OperatorPwd", g_operatorPwd, kOperatorPwdSize);
  ConfigGet(section, "OpLogFile", g_opLogFile, kPathSize);
  g_deferredPrint = DeviceInt(device_key::kDeferredPrint);
  g_printVat = DeviceInt(device_key::kPrintVat);
  g_detailedReceipt = DeviceInt(device_key::kDetailedReceipt);
  g_iscValue = DeviceInt(device_key::kIscValue);
}

// Steps from the command file on; the document lives only in here.
int RunCommandFile() {
  TiXmlDocument doc;
  bool tooDeep = false;
  if (!LoadCommandFile(doc, g_inputFile, &tooDeep)) {
    if (tooDeep) {
      SetErrorTextFormat("Input file: Elements nested more than %s levels deep.",
                         std::to_string(kMaxNesting));
      return EXIT_INPUT_FILE;
    }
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

  g_country = DeviceText(device_key::kCountry);

  if (haveEncoding && !encoding.empty() && !LoadCodePageTable(encoding))
    return EXIT_FILE_OR_SYNC;

  std::string port;
  ConfigGet(DeviceSection(), "Port", port, kPortSize);
  int baudRate = DeviceInt(device_key::kBaudRate);
  if (g_fiscalPrinter.OpenPort(port.c_str(), baudRate) != 0) {
    if (g_fiscalPrinter.PortInUse()) {
      // Held by another karvo (or program) for the driver's whole wait.
      g_errorFP = FP_ERR_NOT_FOUND;
      SetErrorTextFormat("Serial port %s is in use by another process.", port);
      return EXIT_CONFIG_OR_PORT;
    }
    // Whatever the driver says, a port that does not open is "not found".
    ReportDeviceError(FP_ERR_NOT_FOUND);
    return EXIT_CONFIG_OR_PORT;
  }

  ReadDeviceSettings();
  // The item and customer copies are read when a command first needs them;
  // whether their files are there is noted now.
  ItemFile().Look();
  ClientFile().Look();
  return DispatchCommand(command, root);
}

}  // namespace

int MainRun(int argc, char** argv) {
  // A file-size limit then fails the write (EFBIG), which is reported and
  // leaves the old file, instead of killing the run mid-way.
  signal(SIGXFSZ, SIG_IGN);
  // A console that ended leaves its output pipe without a reader: the run
  // goes on to the end of its document rather than die at the next line.
  signal(SIGPIPE, SIG_IGN);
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
  FreeClientList();
  fflush(stdout);
  return status;
}
