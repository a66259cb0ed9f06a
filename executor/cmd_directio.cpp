// The directio command: raw printer commands written in the command file,
// their answers in the result file, and the wait for a ready printer.
#include <fcntl.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "attributes.h"
#include "codepage.h"
#include "config.h"
#include "device_error.h"
#include "device_keys.h"
#include "dispatch.h"
#include "error_text.h"
#include "fp_result.h"
#include "handler_steps.h"
#include "handlers.h"
#include "item_db.h"
#include "lumo_fp.h"
#include "output.h"
#include "paths.h"
#include "replace_file.h"
#include "run_state.h"

namespace {

constexpr size_t kObjectSize = 1024;      // an object holds at most 1023 bytes
constexpr size_t kAnswerTextSize = 1024;  // the escaped answer, at most 1023 characters

// Bits of the element's Command value.
constexpr long long kFlagValid = 1;
constexpr long long kFlagHexObject = 2;
constexpr long long kFlagHexAnswer = 4;
constexpr long long kFlagService = 8;

constexpr long long kServiceWaitReady = 8;
constexpr unsigned kDefaultWaitMs = 10000;

// The erase command's name field holds the service code, blank-padded.
constexpr size_t kEraseNameWidth = 20;
constexpr size_t kSyncItemIdSize = 16;  // SyncItemID, at most 15 characters

char HexDigit(unsigned value) {
  if (value < 10) return static_cast<char>('0' + value);
  if (value < 16) return static_cast<char>('a' + value - 10);
  return '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two lower-case digits per byte, high nibble first.
std::string HexEncode(const uint8_t* bytes, size_t count) {
  std::string text;
  text.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    text += HexDigit(bytes[i] >> 4);
    text += HexDigit(bytes[i] & 0x0F);
  }
  return text;
}

// Pairs of digits into at most maximum - 1 bytes; the digits beyond those
// are not read. False for any other character or an odd number of digits.
bool HexDecode(const char* text, std::string& out, size_t maximum) {
  out.clear();
  if (maximum < 2) return true;
  for (const char* p = text; *p != '\0' && out.size() < maximum - 1; p += 2) {
    int high = HexValue(p[0]);
    int low = p[1] == '\0' ? -1 : HexValue(p[1]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high << 4 | low);
  }
  return true;
}

struct Element {
  std::string id;      // ID, or the element's number
  long long flags = kFlagValid;
  long long service = 0;
  std::string object;  // command byte and data, or the service request's time-out
};

// 0, or 37 after the message.
int ReadElement(const TiXmlElement* e, int number, Element& element) {
  AttrValue id = ReadAttribute(e, "ID", AttrKind::kText);
  element.id = id.present() ? id.text : std::to_string(number);

  AttrValue command = ReadAttribute(e, "Command", AttrKind::kCIntegerLax);
  if (command.present()) element.flags = command.integer;
  if ((element.flags & kFlagValid) == 0) {
    SetErrorTextFormat("Invalid value for Command attribute (ID:%s).", element.id);
    return EXIT_CONTENT;
  }
  element.service = ReadAttribute(e, "Data", AttrKind::kCIntegerLax).integer;

  if (element.flags & kFlagHexObject) {
    AttrValue hex = ReadAttribute(e, "Object", AttrKind::kText);
    if (!HexDecode(hex.text.c_str(), element.object, kObjectSize)) {
      SetErrorTextFormat("Invalid value for Object attribute (ID:%s).", element.id);
      return EXIT_CONTENT;
    }
  } else {
    element.object =
        ReadAttribute(e, "Object", AttrKind::kConvertedText, AttrCut(kObjectSize - 1)).text;
  }
  return EXIT_OK;
}

// The time-out of a service request: the number the object starts with.
unsigned WaitTimeout(const std::string& object) {
  if (object.empty() || !isdigit(static_cast<unsigned char>(object[0]))) return kDefaultWaitMs;
  long long ms = ReadAttributeText(object.c_str(), AttrKind::kDecimalInteger).integer;
  return ms > UINT_MAX ? UINT_MAX : static_cast<unsigned>(ms);
}

int ServiceRequest(const Element& element) {
  if (element.service != kServiceWaitReady) {
    SetErrorTextFormat("Service command \"%s\" is not supported (ID:%s).",
                       std::to_string(element.service), element.id);
    return EXIT_CONTENT;
  }
  const unsigned timeout = WaitTimeout(element.object);
  return RunGuarded([timeout] { return g_fiscalPrinter.WaitReady(timeout); });
}

// Sends the object's first byte as the command with the rest as its data,
// then reads the answer into answer (kFrameSize bytes).
FpResult SendRaw(const std::string& object, uint8_t* answer, uint8_t* count) {
  if (object.empty()) return FP_ERR_INPUT;  // no command byte to send
  FpResult r =
      g_fiscalPrinter.SendCommand(static_cast<uint8_t>(object[0]), false, object.data() + 1,
                                  object.size() - 1);
  if (r != FP_OK) return r;
  return g_fiscalPrinter.ReadAnswer(answer, count);
}

// The printer's item-database erase command with the configured code.
std::string EraseCommand() {
  std::string name = ServiceCode();
  if (name.size() < kEraseNameWidth) name.append(kEraseNameWidth - name.size(), ' ');
  return "K00000;" + name + ";0;$";
}

// The local side of an item-database erase: the item file emptied, the
// mirror read again when next needed, and SyncItemID 0. A file that cannot be cut keeps its
// items, so SyncItemID is left alone then: 0 would mark it in step with
// the erased printer.
int EraseItemFiles() {
  WriteOpLog("_EraseItemDB");
  std::string setting;
  if (ConfigGet(DeviceSection(), "SyncItemDB", setting, kPathSize) <= 0) return EXIT_OK;

  const bool cut = ReplaceFile(ExpandPath(setting), std::string(), false) == Replace::kDone;
  ItemMirrorChanged();
  if (!cut) {
    SetErrorTextFormat("File I/O error: %s", setting);
    return EXIT_CONFIG_OR_PORT;
  }
  std::string id;
  // A failed store has given its message; the erase itself succeeded.
  if (ConfigGet(DeviceSection(), "SyncItemID", id, kSyncItemIdSize) > 0) StoreSyncItemId(0);
  return EXIT_OK;
}

void AddAnswer(const Element& element, const uint8_t* answer, uint8_t count) {
  std::string text;
  if (element.flags & kFlagHexAnswer) {
    text = HexEncode(answer, count);
  } else {
    // A zero byte would not survive in the result file: the text ends there.
    const char* chars = reinterpret_cast<const char*>(answer);
    text = EscapeXml(std::string(chars, strnlen(chars, count)), kAnswerTextSize);
  }
  if (text.empty()) return;
  AddOutput("\t<Output Data=\"0\" Object=\"" + text + "\" ID=\"" + EscapeXml(element.id) +
            "\" />");
}

int RawCommand(const Element& element) {
  if (!GuardedStep()) return EXIT_OK;
  uint8_t answer[kFrameSize] = {};
  uint8_t count = 0;
  if (FpResult r = SendRaw(element.object, answer, &count)) return ReportDeviceError(r);
  if (IsCountryBA() && element.object == EraseCommand()) {
    if (int status = EraseItemFiles()) return status;
  }
  AddAnswer(element, answer, count);
  return EXIT_OK;
}

}  // namespace

int HandleDirectIO(const CommandCall& call) {
  TiXmlElement* root = call.root;
  if (root->FirstChildElement("DirectIO") == nullptr) return EXIT_OK;

  // Continue 2 cancels and still runs the elements.
  Prologue next;
  if (int status = RunPrologue(next)) return status;

  int number = 0;
  for (TiXmlElement* e = root->FirstChildElement("DirectIO"); e;
       e = e->NextSiblingElement("DirectIO")) {
    Element element;
    if (int status = ReadElement(e, ++number, element)) return status;
    int status = (element.flags & kFlagService) ? ServiceRequest(element) : RawCommand(element);
    if (status) return status;
  }
  return EXIT_OK;
}
