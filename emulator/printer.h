// The printer's inner working: documents, counters, journal. The link layer
// (emulator.cpp) hands it one command at a time; Execute looks the command
// byte up in one table assembled from the command families' rows
// (kFamilies in printer.cpp). A byte claimed by two rows, or one that
// CommandRowRefusal says no row may have, stops the emulator as the first
// printer is made. The unframed 0x1D commands are no rows:
// the link asks RawCommandProgress where each ends and hands it to
// ExecuteRaw, which RawCommand (cmd_raw_status.cpp) answers. How to add a
// command: the README, "Adding a command".
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fp_emulator.h"

namespace fpemu {

struct Answer {
  bool isData = false;   // data answer; otherwise a short answer with `status`
  uint8_t status = 0;
  std::string data;
  // After the short answer: these texts as framed lines, then the end line.
  bool stream = false;
  std::vector<std::string> lines;
};

// Everything the printer keeps, shared by the command families.
struct PrinterState {
  // Sales and refunds of a day, for the whole printer or one operator.
  struct Takings {
    int receipts = 0, refunds = 0;
    int64_t sales[8] = {0}, returned[8] = {0};
    time_t lastDocument = 0;  // 0: none since the last Z report
  };
  enum class DocType { None, Fiscal, Refund, Invoice, Document, NonFiscal };
  struct Item {
    std::string name;  // up to 32 characters
    int64_t price;
    char vat;
    int64_t soldQty1000 = 0;
    int64_t soldCents = 0;
    uint8_t department = 0;
    std::string unitCode = "  ";
    int64_t stock1000 = 0;     // the quantity that 'K' with VAT '#' programs
    uint8_t flag = 0;          // 0..15, answered as '0' + flag
    std::string code = std::string(12, ' ');  // what 'K' with VAT '&' programs
    int day = 1, month = 1, year = 0, hour = 0, minute = 0;  // when it was programmed
  };
  struct Client { std::string id, name, headOffice, address, city; };
  struct ZRecord { int number; int year, month, day; int64_t groups[8]; int64_t refunds; int receipts; };
  struct OpenDoc {
    DocType type = DocType::None;
    PrintedDocument paper;
    int64_t groups[8] = {0};
    int64_t paid = 0;
    bool anyPayment = false;
    bool anySale = false;
    bool totalPrinted = false;
    std::map<int, std::pair<int64_t, int64_t>> items;  // PLU -> qty (1/1000), cents
    std::map<int, int64_t> departments;
    int operatorNo = 1;
  };

  uint8_t State() const;
  Answer Refuse(uint8_t result) const;  // short answer: state in the high nibble
  bool ReportUncommitted() const;  // sales since the last Z report, or set so
  bool FiscalOpen() const { return doc.type != DocType::None && doc.type != DocType::NonFiscal; }
  int64_t Total() const;
  int64_t Due() const { return Total() - doc.paid; }
  std::string StatusBytes() const;
  void Print(const std::string& line) { doc.paper.lines.push_back(line); }
  void Finish(bool cancelled);
  void Emit(PrintedDocument paper);

  bool paperOut = false;
  OpenDoc doc;
  std::vector<PrintedDocument> journal;
  int lastReceipt = 0, lastRefund = 0, lastNonFiscal = 0, lastInvoice = 0;
  int zNumber = 0;
  // last closed fiscal document, for 'r' and the duplicate
  int lastClosedNumber = 0;
  int64_t lastClosedGroups[8] = {0};
  int64_t lastChange = 0;
  bool hasLastFiscal = false;
  PrintedDocument lastFiscal;
  // day registers, zeroed by a Z report
  int64_t daySales[8] = {0};
  int64_t dayRefunds[8] = {0};
  int dayReceipts = 0, dayRefundCount = 0;
  int64_t dayCashIn = 0, dayCashOut = 0;
  std::map<int, std::pair<int64_t, int64_t>> dayItems;
  std::map<int, int64_t> dayDepartments;
  std::map<int, std::pair<int, int64_t>> dayOperators;  // operator -> receipts, cents
  std::vector<ZRecord> fiscalMemory;
  std::map<int, Item> items;
  std::string paymentNames[5];
  uint16_t itemDbId = 0;  // one up for each item programmed with a VAT group
  std::map<int, Client> clients;
  std::map<int, std::vector<double>> indexedValues;  // index 1..127 -> three values
  std::set<int> refusedItems;  // 'K' of these records answers command result 3
  bool reportUncommitted = false;  // status byte 1 bit 0x10 also without sales
  std::string serviceCode = "Q907MW";  // the item database erase needs it
  std::string display1, display2;
  std::string invoiceStart = "0000000001", invoiceEnd = "0000009999";
  std::function<void(const PrintedDocument&)> onPrinted;

  // Programmed settings, the parameter record, the raw 0x1D settings and
  // the registers the totals read.
  static constexpr int kTextLines = 32;
  static constexpr int kMaxParameterFlags = 9;
  bool hasPaymentRate = false;
  int64_t paymentRate100000 = 0;  // the rate after the payment names, 1/100000
  std::string textLines[kTextLines] = {"EMULATED SHOP", "1 MAIN STREET", "", "THANK YOU"};
  std::string operatorNames[10], operatorPasswords[10];
  std::map<int, std::pair<std::string, char>> departments;  // programmed: name, VAT group
  std::string departmentTable[16];
  int64_t vatRates[8] = {0, 2000, 900, 0, 0, 0, 0, 0};  // 1/100 of a percent
  int parameterFlagCount = 6;
  int parameterNumber = 0;
  bool parameterFlags[kMaxParameterFlags] = {false};
  unsigned rawSelected = 0;
  char rawFlag = '0';
  uint32_t rawNumber = 0;
  std::string rawText;
  int dayCashInCount = 0, dayCashOutCount = 0;
  std::map<int, Takings> dayOperatorTakings;
  time_t dayStart = time(nullptr);  // the last Z report, or power-on

  // Logo slots (-1: the logo), named data by name, and the clock as an
  // offset in seconds from the computer's local time.
  std::map<int, std::string> logos;
  std::map<std::string, std::string> namedData;
  int64_t clockOffsetS = 0;
};

// How far the bytes after a raw 0x1D have come to a whole command.
enum class RawProgress { More, Complete, CompleteBeforeLast, NotRaw };

class Printer {
 public:
  Printer();

  Answer Execute(uint8_t command, const std::string& data);
  // The bytes Execute has a handler for, ascending.
  static std::string CommandBytes();
  // Raw 0x1D commands: `bytes` without the 0x1D; the reply may be empty.
  RawProgress RawCommandProgress(const std::string& bytes) const;
  std::string ExecuteRaw(const std::string& bytes);
  void SetParameterFlagCount(int count);  // 4..9
  const std::string& RawText() const { return s_.rawText; }
  // The unframed logo transfer: a BMP whose first six bytes give a size
  // this printer can take is read whole by that size; TakeLogo keeps a good
  // one in its slot.
  static bool LogoStart(const std::string& first6, uint32_t* size);
  bool TakeLogo(int slot, const std::string& bmp);
  std::string Logo(int slot) const;
  std::string NamedData(const std::string& name) const;
  std::string StatusBytes() const { return s_.StatusBytes(); }
  bool PaperOut() const { return s_.paperOut; }
  void SetPaperOut(bool out) { s_.paperOut = out; }

  void AddItem(int number, const std::string& name, int64_t priceCents, char vat);
  void SetPaymentName(int type, const std::string& name);
  void SetItemDatabaseId(uint16_t id) { s_.itemDbId = id; }
  uint16_t ItemDatabaseId() const { return s_.itemDbId; }
  int ItemCount() const { return static_cast<int>(s_.items.size()); }
  void SetItemRefused(int number, bool refused);
  void SetReportUncommitted(bool on) { s_.reportUncommitted = on; }
  void SetServiceCode(const std::string& code) { s_.serviceCode = code; }
  void SetLastReceipt(int number) { s_.lastReceipt = number; }
  void OnPrinted(std::function<void(const PrintedDocument&)> f) { s_.onPrinted = std::move(f); }
  void AddPrinted(const PrintedDocument& d) { s_.Emit(d); }

  const std::vector<PrintedDocument>& Journal() const { return s_.journal; }
  PrintedDocument Current() const;
  Totals GetTotals() const;
  std::string Display(int line) const { return line == 1 ? s_.display1 : line == 2 ? s_.display2 : ""; }

 private:
  PrinterState s_;
};

}  // namespace fpemu
