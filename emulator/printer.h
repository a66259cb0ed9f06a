// The printer's inner working: documents, counters, journal. The link layer
// (emulator.cpp) hands it one command at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fp_emulator.h"

namespace fpemu {

struct Answer {
  bool isData = false;   // data answer; otherwise a short answer with `status`
  uint8_t status = 0;
  std::string data;
};

class Printer {
 public:
  Printer();

  Answer Execute(uint8_t command, const std::string& data);
  std::string StatusBytes() const;
  bool PaperOut() const { return paperOut_; }
  void SetPaperOut(bool out) { paperOut_ = out; }

  void AddItem(int number, const std::string& name, int64_t priceCents, char vat);
  void SetPaymentName(int type, const std::string& name);
  void SetItemDatabaseId(uint16_t id) { itemDbId_ = id; }
  void SetLastReceipt(int number) { lastReceipt_ = number; }

  const std::vector<PrintedDocument>& Journal() const { return journal_; }
  PrintedDocument Current() const;
  Totals GetTotals() const;
  std::string Display(int line) const { return line == 1 ? display1_ : line == 2 ? display2_ : ""; }

  std::function<void(const PrintedDocument&)> onPrinted;

 private:
  enum class DocType { None, Fiscal, Refund, Invoice, Document, NonFiscal };
  struct Item { std::string name; int64_t price; char vat; int64_t soldQty1000 = 0; int64_t soldCents = 0; };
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
  uint8_t Refuse(uint8_t result) const { return static_cast<uint8_t>((State() << 4) | result); }
  bool FiscalOpen() const { return doc_.type != DocType::None && doc_.type != DocType::NonFiscal; }
  int64_t Total() const;
  int64_t Due() const { return Total() - doc_.paid; }
  void Print(const std::string& line) { doc_.paper.lines.push_back(line); }
  void Finish(bool cancelled);
  void Emit(PrintedDocument paper);

  Answer Status(uint8_t status) const { Answer a; a.status = status; return a; }
  Answer Data(const std::string& data) const { Answer a; a.isData = true; a.data = data; return a; }

  Answer OpenFiscal(const std::string& data);
  Answer OpenNonFiscal(const std::string& data);
  Answer SellFree(uint8_t command, const std::string& data);
  Answer SellExtended(const std::string& data);
  Answer SellPlu(const std::string& data);
  Answer SellDepartment(const std::string& data);
  Answer Subtotal(const std::string& data);
  Answer Pay(const std::string& data);
  Answer CloseFiscal();
  Answer CloseNonFiscal();
  Answer CancelFiscal();
  Answer EndFiscal();
  Answer FreeText(const std::string& data);
  Answer Duplicate(const std::string& data);
  Answer Cash(const std::string& data);
  Answer Report(uint8_t command, const std::string& data);
  Answer ReceiptState() const;
  Answer Info(uint8_t command, const std::string& data) const;
  Answer SetInvoiceRange(const std::string& data);
  Answer Sale(const std::string& text, char vat, int64_t priceCents, int64_t qty1000, bool isVoid,
              const std::string& adjustment, bool adjIsPercentOnly, int plu, int department);

  bool paperOut_ = false;
  OpenDoc doc_;
  std::vector<PrintedDocument> journal_;
  int lastReceipt_ = 0, lastRefund_ = 0, lastNonFiscal_ = 0, lastInvoice_ = 0;
  int zNumber_ = 0;
  // last closed fiscal document, for 'r' and the duplicate
  int lastClosedNumber_ = 0;
  int64_t lastClosedGroups_[8] = {0};
  int64_t lastChange_ = 0;
  bool hasLastFiscal_ = false;
  PrintedDocument lastFiscal_;
  // day registers, zeroed by a Z report
  int64_t daySales_[8] = {0};
  int64_t dayRefunds_[8] = {0};
  int dayReceipts_ = 0, dayRefundCount_ = 0;
  int64_t dayCashIn_ = 0, dayCashOut_ = 0;
  std::map<int, std::pair<int64_t, int64_t>> dayItems_;
  std::map<int, int64_t> dayDepartments_;
  std::map<int, std::pair<int, int64_t>> dayOperators_;  // operator -> receipts, cents
  std::vector<ZRecord> fiscalMemory_;
  std::map<int, Item> items_;
  std::string paymentNames_[5];
  uint16_t itemDbId_ = 0;
  std::string display1_, display2_;
  std::string invoiceStart_ = "0000000001", invoiceEnd_ = "0000009999";
};

}  // namespace fpemu
