// The fiscal printer driver: one object per printer connection. It owns the
// serial port, the frame buffers of the link and the last status byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clock.h"
#include "fp_result.h"
#include "frame.h"
#include "receipt_state.h"
#include "serial.h"

// Frame buffer size; a data answer carries at most kMaxAnswerData bytes.
constexpr int kFrameSize = 255;
constexpr int kMaxAnswerData = 248;
// Largest request data part: LEN = n + 0x23 must stay a byte below 0xFF.
constexpr size_t kMaxRequestData = 219;
// Text room for a hex dump of a whole frame: 79 characters per started
// group of 16 bytes plus the terminator.
constexpr size_t kHexDumpTextSize = 1265;

// SEQ of the last frame sent; shared by every frame of the process.
extern uint8_t g_sequence;
extern const uint8_t g_pingPrefix;
extern const unsigned g_pingWindowMs;
// An answer, and each byte of a stream, may take all of it.
extern const unsigned g_answerTimeoutMs;

// Classic hex dump of count bytes into text (size bytes, always
// terminated; a dump that does not fit is cut).
void HexDump(const uint8_t* bytes, int count, char* text, size_t size);

class CLumoFP {
 public:
  CLumoFP();
  virtual ~CLumoFP();
  CLumoFP(const CLumoFP&) = delete;
  CLumoFP& operator=(const CLumoFP&) = delete;

  // ---- driver object ----
  // 0 when the device opened, 266 when it did not. The port's settings are
  // left alone; the baud rate (0: none) only times a logo's transfer where
  // it is slower than the speed the port says.
  FpResult OpenPort(const char* device, int baudRate);
  // The last OpenPort failed because another process holds the port.
  bool PortInUse() const { return m_serial.InUse(); }
  FpResult ClosePort();
  int GetLineWidth() const { return m_lineWidth; }
  FpResult SetProtocolVariant(unsigned variant);
  int GetProtocolVariant() const { return m_protocolVariant; }
  void SetReportWait(int ms) { m_reportWait = ms; }
  // buf holds at least kFrameSize bytes; returns the count copied.
  int CopyLastRequest(uint8_t* buf) const;
  int CopyLastAnswer(uint8_t* buf) const;
  // text holds size bytes (kHexDumpTextSize for a whole frame).
  void DumpLastRequest(char* text, size_t size) const;
  void DumpLastAnswer(char* text, size_t size) const;

  // ---- link layer ----
  // Tries of the presence and the ready ping before a command.
  static constexpr int kPresentTries = 10;
  static constexpr int kReadyTries = 20;
  // Pings: 0 on the printer's own echo, 270 on 0x03, else failResult.
  FpResult Ping(CSerialA& port, uint8_t pingByte, FpResult failResult, int tries);
  FpResult PingPresent(CSerialA& port, int tries);  // 0, 270 or 265
  FpResult PingReady(CSerialA& port, int tries);    // 0, 270 or 266
  FpResult IsPresent();
  bool IsReady();
  void ResetFrame();
  FpResult WriteFrame(CSerialA& port, uint8_t cmd, bool wait, const void* data, size_t len);
  // Sends one frame. wait: read the answer and return its result. Without
  // wait the busy lock stays held until ReadAnswerFrom reads the answer.
  // More than kMaxRequestData bytes: 257, nothing sent.
  FpResult SendCommandOn(CSerialA& port, uint8_t cmd, bool wait, const void* data, size_t len);
  FpResult SendCommand(uint8_t cmd, bool wait, const void* data, size_t len);
  // data (may be null) holds at least kMaxAnswerData bytes; len may be null.
  // A short answer returns its status and writes neither. The first
  // answer's window is lateMs longer: what was written may still be on its
  // way to the printer.
  FpResult ReceiveAnswer(CSerialA& port, uint8_t* data, uint8_t* len, uint32_t lateMs = 0);
  FpResult ReadShortAnswer(CSerialA& port, int have);
  // ReceiveAnswer, then releases the busy lock whatever the result.
  FpResult ReadAnswerFrom(CSerialA& port, uint8_t* data, uint8_t* len, uint32_t lateMs = 0);
  FpResult ReadAnswer(uint8_t* data, uint8_t* len);
  FpResult WaitReady(unsigned timeoutMs);          // 0, 16, 265, 269 or 270
  FpResult WaitAfterReport(CSerialA& port, int timeoutMs);  // -1: no limit
  FpResult ReadStatusPacket(uint8_t* status4);     // 0, 256 or 258

  // ---- command families ----
  // Every operation checks its arguments first: 257 (FP_ERR_INPUT) with
  // nothing sent for a value out of range, a text or number that does not
  // fit its field, or data beyond the largest request. Otherwise the result
  // is 0, the printer's status byte, or a link error. Operators are 1..9
  // unless stated; passwords are cut to 4 characters. The records are in
  // receipt_state.h, the field helpers in fields.h, the answer layouts in
  // answer_layout.h.

  // -- opening a document --
  // '0'. operator 1..20; flags: 4 refund, 2 deferred printing (others
  // ignored); clientReference / referencedReceipt may be null or empty.
  FpResult OpenFiscalReceipt(uint8_t op, const char* password, bool detailed, bool printVat,
                             int flags, const char* clientReference,
                             const char* referencedReceipt);
  FpResult OpenSalesReceipt(uint8_t op, const char* password, bool detailed,
                            bool printVat);  // '0'
  FpResult OpenFiscalReceiptShort(uint8_t op, const char* password, uint8_t digit);  // '0'
  // '0' with texts cut to 26, 16, 13, 13, 30 characters.
  FpResult OpenInvoice(uint8_t op, const char* password, const char* buyerName,
                       const char* contactPerson, const char* companyId, const char* vatNumber,
                       const char* address);
  // '0'. operator 1..20; documentType's low three bits are sent; buyer
  // lines 32, vatNumber 20, referencedReceipt 22, referencedDate 16 characters.
  FpResult OpenFiscalDocument(uint8_t op, const char* password, int documentType, bool deferred,
                              const char* buyerLine1, const char* buyerLine2,
                              const char* buyerLine3, const char* vatNumber,
                              const char* referencedReceipt, const char* referencedDate);
  FpResult OpenNonFiscalReceipt(uint8_t op, const char* password, bool useJ = false);  // '.'
  FpResult OpenNonFiscalReceiptShort(uint8_t op, const char* password);              // '.'

  // -- selling --
  // Free-text sale, '1'. vatGroup 0..9 is sent as a digit, larger values as
  // the byte itself. flags: 1 amount adjustment (else percentage), 2 command
  // '<', 4 command '=' with the quantity sent as quantity/denominator.
  // adjustment 0: none; < 0 discount, > 0 surcharge.
  FpResult SellFreeItemUnchecked(const char* text, uint8_t vatGroup, int flags, double price,
                                 double quantity, double adjustment, unsigned denominator);
  // '1', '<' or '=' as above; price -99999999..99999999, quantity
  // 0..999999.999 (negative only with flag 4), percentage -999..999.
  FpResult SellFreeItem(const char* text, uint8_t vatGroup, int flags, double price,
                        double quantity, double adjustment, unsigned denominator);
  FpResult SellFreeItemVoid(const char* text, uint8_t vatGroup, double price,
                            double quantity);  // '<'
  FpResult SellFreeItemPlain(const char* text, uint8_t vatGroup, double price, double quantity,
                             double adjustment);  // '1'
  // '1' with codeText 20, description and lines 30 characters (an empty
  // line is left out); vatGroup is sent unchanged; percent 0..99;
  // adjustment is a percentage -999.99..999.99.
  FpResult SellItemExtended(const char* codeText, const char* description, const char* line1,
                            double price, double quantity, double adjustment, const char* line2,
                            const char* line3, char vatGroup, int percent);
  // Programmed item, '2': itemNumber 0..99999, adjustmentIsAmount 0 or 1,
  // quantity 0..9999999999, percentage -999..999.
  FpResult SellPluItem(bool negative, unsigned itemNumber, int adjustmentIsAmount,
                       double quantity, double adjustment);
  // '2' as SellPluItem with the price sent too (pass its absolute value).
  FpResult SellPluItemWithPrice(bool negative, unsigned itemNumber, int adjustmentIsAmount,
                                double quantity, double adjustment, double price);
  FpResult SellPluItemShort(bool negative, unsigned itemNumber, double quantity,
                            double adjustment);  // '2'; itemNumber 0..1000, percentage
  // '4': department 0..99, price -99999999..99999999, quantity 0..999999.999.
  FpResult SellDepartmentItem(const char* text, unsigned department, int adjustmentIsAmount,
                              double price, double quantity, double adjustment);
  FpResult SellDepartmentItemPercent(const char* text, unsigned department, double price,
                                     double quantity, double adjustment);  // '4'

  // -- subtotal and adjustment --
  // '3': reads the subtotal (subtotal may be null). flags: 1 first yes/no field,
  // 2 second, 4 value is a percentage (-99.99..999.99), else an amount
  // (-999999999..9999999999); value 0: no adjustment. variantChar is sent
  // in protocol variant 1 only (0 as '0').
  FpResult MakeSubtotal(double* subtotal, int flags, uint8_t variantChar, double value);
  // '>' without data: false only when the printer says "Invalid".
  bool HasCommand3E();
  // '>': a percentage (flags bit 2) or amount adjustment at a position of
  // the receipt (0, 1, 2 send '2', '1', '0'); result gets the number the
  // printer answers.
  FpResult Command3E(int position, double* result, int flags, double value);

  // -- payment --
  // '5'; exact: the printer takes the exact rest (the amount is not sent).
  FpResult MakePaymentUnchecked(unsigned type, bool flag, unsigned digit, double amount,
                                bool exact);
  FpResult MakePayment(unsigned type, bool flag, unsigned digit, double amount,
                       bool exact);  // '5'; amount 0..9999999999
  FpResult MakePaymentAmount(unsigned type, bool flag, unsigned digit, double amount);  // '5'
  // '5' in its short form; amount exactly -1.0 is sent as "-".
  FpResult MakeShortPaymentUnchecked(unsigned type, bool flag, double amount);
  FpResult MakeShortPayment(unsigned type, bool flag, double amount);  // '5'; type 0..9

  // -- ending a document --
  FpResult CloseFiscalReceipt();     // '8'
  FpResult CloseNonFiscalReceipt();  // '/'
  FpResult CancelFiscalReceipt();    // '9'
  FpResult EndFiscalReceipt();       // '6'
  FpResult Command2AWithMode(int mode);  // '*'; 1 / '1': no data; 2 / '2': "B"

  // -- closing or cancelling whatever receipt is open --
  // payInstead 0: cancel, or void each VAT group and close a zero receipt;
  // never completes a sale (refuses with 263 when anything is still due).
  // Non-zero: pay the subtotal and close. Sends ' ', then as the receipt
  // needs '/', '9' or '6', 'r', '1', '3', '5' and '8'.
  FpResult CancelOpenReceipt(int payInstead);

  // -- receipt state, numbers and payment names --
  FpResult ReadCurrentReceiptInfo(struct CurrentReceiptInfo* info);  // 'r'
  // 'r'; amount4 and amount5 are needed in protocol variant 1 only.
  FpResult ReadReceiptState(int* flags, unsigned* number, double* amount1, double* amount2,
                            double* amount3, double* amount4 = nullptr,
                            double* amount5 = nullptr);
  FpResult ReadReceiptStateShort(struct ShortReceiptState* state);  // 'r' with '1'
  // 'q'; second may be null; after a refund the refund's number is second.
  FpResult ReadReceiptNumbers(unsigned* first, unsigned* second = nullptr);
  FpResult ReadPaymentNames(struct PaymentNames* names);  // 'd'

  // -- free text, duplicate, cash and display --
  // '7': one line of m_textWidth characters; alignment 1 right, 2 centred,
  // anything else left.
  FpResult PrintFreeText(const char* text, int alignment = 0);
  FpResult PrintLastDuplicate();  // ':'
  // ';': type 0..9; amount -999999999..9999999999 (negative takes cash out);
  // text may be null.
  FpResult CashInOut(uint8_t op, const char* password, unsigned type, double amount,
                     const char* text = nullptr);
  FpResult CashInOutCoded(uint8_t op, const char* password, unsigned code,
                          double amount);  // ';'; code 0..127
  FpResult SetDisplayLine1(const char* text);  // '%': 20 characters
  FpResult SetDisplayLine2(const char* text);  // '&': 20 characters
  FpResult SetDisplayLines(const char* text);  // 0x27: 40 characters, both lines
  // Commands known only by their number and sent without data: each sends
  // its command byte alone and returns the printer's answer status. What
  // the printer does with them is its own; karvo sends none of them.
  FpResult Command22();  // '"' 0x22
  FpResult Command24();  // '$' 0x24
  FpResult Command28();  // '(' 0x28
  FpResult Command29();  // ')' 0x29
  FpResult Command2A();  // '*' 0x2A (Command2AWithMode sends it with a mode)
  FpResult Command2B();  // '+' 0x2B
  FpResult Command6C();  // 'l' 0x6C (Command6CDigit sends it with a digit)

  // -- reports (zeroing: Z report, else X) --
  FpResult PrintDailyReport(bool zeroing, bool useCode7F = false);  // '|' (0x7F)
  FpResult PrintItemReport(bool zeroing);                            // '~'
  FpResult PrintDepartmentReport(bool zeroing);                      // 'v'
  FpResult PrintOperatorReport(bool zeroing, unsigned op);  // '}'; operator 0..9
  FpResult PrintReportByBlocks(bool detailed, unsigned firstBlock,
                               unsigned lastBlock);  // 'x' detailed, else 'y'; 0..9999
  // 'z' detailed, else '{'. Years 0..99 (2000 and above are taken modulo
  // 100); days, months 0..99.
  FpResult PrintReportByDates(bool detailed, uint16_t day1, uint16_t month1, uint16_t year1,
                              uint16_t day2, uint16_t month2, uint16_t year2);
  FpResult PrintReportE(unsigned number);  // '|' with 'E'; variant 1: 0..9999
  FpResult PrintReportW();                 // 'w'

  // -- reading --
  // ' ': statusBytes at least 248 bytes; count (may be null) gets their number.
  FpResult ReadStatusBytes(uint8_t* statusBytes, uint8_t* count = nullptr);
  // 'f': answer bytes 1 to 4 when byte 1 has bit 7 set, else four 0 bytes.
  FpResult ReadCommand66(uint8_t* out4);
  // '!': the whole answer as a text, trimmed; text >= 249 bytes.
  FpResult ReadCommand21(char* text);
  // '`': the two codes around the answer's first ';' (>= 13 bytes each,
  // either may be null).
  FpResult ReadCommand60(char* first, char* second);
  FpResult ReadDatabaseInfoText(char* text);  // 'a'; >= 16 bytes
  FpResult ReadDatabaseInfo(uint16_t* itemDbId, int* itemCount, int* clientCount);  // 'a'
  FpResult ReadVatRates(double* r1, double* r2, double* r3, double* r4);  // 'b'
  FpResult ReadVatRates8(double* rates8);                                 // 'b'
  FpResult ReadCommand63(unsigned* value);  // 'c': one number
  FpResult ReadPaymentNameFields(char* name0, char* name1, char* name2, char* name3,
                                 char* name4);  // 'd'; >= 11 bytes each
  FpResult ReadClock(unsigned* day, unsigned* month, unsigned* year, unsigned* hour,
                     unsigned* minute);  // 'h'
  FpResult ReadTextLine(unsigned line, char* text);  // 'i'; line 0..255; text >= 249 bytes
  // 'j'; name >= 21 bytes, password >= 5 bytes, either may be null.
  FpResult ReadOperator(uint8_t op, char* name, char* password);
  // 's': a date and two numbers.
  FpResult ReadCommand73(unsigned* day, unsigned* month, unsigned* year, unsigned* value1,
                         unsigned* value2);
  FpResult ReadCommand74(unsigned* value);  // 't': one number
  // 'g'; department 0..99; name >= 21 bytes.
  FpResult ReadDepartment(unsigned department, char* name, char* vatGroup, double* value);
  FpResult ReadDepartmentExtended(unsigned department, char* name, char* vatGroup,
                                  double* value1, double* value2, uint16_t* counter,
                                  unsigned* day, unsigned* month, unsigned* year,
                                  unsigned* hour, unsigned* minute);  // 'g'
  FpResult ReadDepartmentValues(unsigned department, char* name, char* vatGroup,
                                double* value1, double* value2);  // 'g'
  // 'g' with a 6-character code (else "0"): a table of sixteen 3-character
  // texts at 4-byte steps, the form Command47Table sends.
  FpResult ReadCommand67Table(const char* code, char* table64);
  FpResult ReadInvoiceRange(char* start, char* end);  // 'p'; >= 11 bytes each
  // '#' with '?': the 12 characters of its answer; text >= 13 bytes.
  FpResult Command23Query(char* text);
  FpResult ProbeTextLine(int flag);  // 'i'
  // -- item and customer records (item_records.h) --
  // itemNumber 0..99999 (the short forms 0..1000), clientNumber 1..9999
  // (0..9999 to read). A refused read sets only itemCounter (to 0).
  // outputs: the ItemOutput fields to read besides those up to the time.
  FpResult ReadItem(unsigned itemNumber, struct ItemRecord* item);  // 'k'; every field
  FpResult ReadItem(unsigned itemNumber, struct ItemRecord* item, unsigned outputs);  // 'k'
  FpResult ReadItemShort(unsigned itemNumber, struct ItemRecord* item);  // 'k'; to department
  // 'K'; vatGroup 0..9 is sent as a digit, larger values as the byte itself;
  // '#' sends price as the item's quantity, '&' sends name as its code.
  // price -999999999..9999999999, department 0..99; unitCode null: none;
  // flagDigit kNoFlagDigit: none. The name is cut to 32 characters.
  FpResult ProgramItem(unsigned itemNumber, const char* name, uint8_t vatGroup, double price,
                       unsigned department, const char* unitCode, uint8_t flagDigit);
  FpResult ProgramItemShort(unsigned itemNumber, const char* name, uint8_t vatGroup,
                            double price, unsigned department);  // 'K'
  FpResult ReadClient(unsigned clientNumber, struct ClientRecord* client);  // 'R'
  // 'R'; identifier cut to 13 characters, the other texts to 18.
  FpResult ProgramClient(unsigned clientNumber, const char* identifier, const char* name,
                         const char* headOffice, const char* address, const char* city);
  // 'K'; index 1..127; values strictly between -100000 and 100000.
  FpResult ProgramIndexedValues(unsigned index, double value1, double value2, double value3);
  FpResult ReadIndexedValues(unsigned index, double* values8);  // 'k'

  // -- programming (all wait for the printer's acknowledgement) --
  // Text fields are cut to their width and blank-padded; a null text is
  // blanks unless it is required. "Code" is the 6-character code field.
  FpResult ProgramPaymentName(unsigned payment, const char* name);  // 'D'; payment 1..9
  FpResult ProgramPaymentNameRate(unsigned payment, const char* name, double rate);  // 'D'
  // 'H'; day 1..31, month 1..12, year 0..99, hour 0..23, minute and second 0..59.
  FpResult SetClock(unsigned day, unsigned month, unsigned year, unsigned hour,
                    unsigned minute, unsigned second);
  // 'I'; line is sent as the byte '0' + line; text required, at most 221
  // characters and within the request limit (217 here).
  FpResult ProgramTextLine(unsigned line, const char* text);
  FpResult ProgramOperator(unsigned op, const char* name, const char* password);  // 'J'
  // 0x40 with four codes (variant 1: two); code3 and code4 are required
  // in variant 0 and ignored in variant 1.
  FpResult Command40(const char* code1, const char* code2, const char* code3,
                     const char* code4);
  // 'A' mode 1: the code and one text (variant 1: two, text2 required).
  FpResult Command41Mode1(const char* code, const char* text1, const char* text2);
  FpResult Command41Mode2(const char* code);  // 'A' mode 2: the code alone
  // 'B'; every rate at most 100.0; r4 is checked always and sent in variant 1 only.
  FpResult ProgramVatRates(const char* code, double r1, double r2, double r3, double r4);
  FpResult ProgramVatRates8(const char* code, const double* rates8);  // 'B'; 1..3 <= 100.0
  FpResult Command43(const char* code, unsigned digit);  // 'C': the code and a digit 0..9
  // 'G'; department 0..99; vatGroup 0..9 as a digit, larger values as the byte.
  FpResult ProgramDepartment(unsigned department, const char* name, uint8_t vatGroup);
  // 'G' with a code of at most 6 characters and a table: sixteen 4-byte
  // entries, each a terminated text of at most 3 characters (what
  // ReadCommand67Table reads).
  FpResult Command47Table(const char* code, const char* table64);
  FpResult SetInvoiceRange(const char* start, const char* end);  // 'P'; 10 characters each
  FpResult Command57(unsigned mode, const char* code);  // 'W': the mode; the code in mode 2 only
  FpResult Command23(unsigned digit);       // '#' with a digit 0..9
  FpResult Command6CDigit(unsigned digit);  // 'l' with a digit 0..9
  // 'Q' switched on ('E', on 1) or off ('D', on 0).
  FpResult Command51Switch(unsigned on);
  FpResult Command51Text(const char* text);  // 'Q' "F;" and a text of 1..65 characters
  // 'Q' "P;" with a selector, the text's length and the text (1..56
  // characters); selector 0..9 as a digit, larger values as the byte.
  FpResult Command51Entry(const char* text, uint8_t selector);

  // -- raw status commands --
  // Unframed: 0x1D, a letter and its text, written in one go from m_txFrame.
  // No busy lock, no sequence, no resend. A write that does not take every
  // byte gives 258.
  // ping: PingPresent (265) and PingReady (266) first. Clears both frames
  // and pending input.
  FpResult PrepareRawCommand(CSerialA& port, bool ping);
  FpResult RawQuery(char* text);                          // '?'; text >= 254 bytes
  FpResult RawSetNumber(unsigned flag, unsigned number);  // '='; flag 0..1 (1: no pings)
  FpResult RawSelect(unsigned number);                    // 'S'; number 0..4
  // 's'; \n, \r and \\ are resolved, the result cut to 248 characters; the
  // printer's 0x1D '-' gives 262.
  FpResult RawSendText(const char* text);

  // -- totals and registers --
  // Amounts are doubles, counts unsigned. 262 when the answer does not give
  // every field of its layout; the fields read before stay in the outputs.
  // Every output is required. Operators 1..9. Records in totals_parameters.h.
  // 'm'; a4 and a5 are needed in protocol variant 1 only.
  FpResult ReadRegisters(double* a1, double* a2, double* a3, double* a4 = nullptr,
                         double* a5 = nullptr);
  FpResult ReadRegisters8(double* amounts8);  // 'm'; eight, five or four amounts
  FpResult ReadRegisters2(double* a1, double* a2);  // 'm'
  FpResult ReadTotals0(double* a1, double* a2, double* a3, double* a4, double* a5);  // 'n' with '0'
  FpResult ReadTotals1(unsigned* count0, unsigned* count1, double* amount1, unsigned* count2,
                       double* amount2, unsigned* count3, double* amount3);  // 'n' with '1'
  FpResult ReadTotals1Extended(unsigned selector, struct TotalsRecord* record);  // 'n', selector 1
  FpResult ReadTotals2(double* a1, double* a2, double* a3, double* a4, double* a5,
                       unsigned* count);  // 'n' with '2'
  FpResult ReadTotals3(double* a1, double* a2, double* a3, double* a4, double* a5,
                       unsigned* count);  // 'n' with '3'
  FpResult ReadTotals4(double* a1, double* a2, double* a3, double* a4, double* a5);  // 'n' with '4'
  FpResult ReadTotals5(unsigned* count1, unsigned* count2, unsigned* count3, unsigned* day,
                       unsigned* month, unsigned* year, unsigned* hour,
                       unsigned* minute);  // 'n' with '5'
  FpResult ReadTotals6(double* a1, double* a2, double* a3, double* a4, double* a5);  // 'n' with '6'
  // 'n'; selector: any byte, sent unchanged.
  FpResult ReadTotalsAmounts(uint8_t selector, double* a1, double* a2, double* a3, double* a4,
                             double* a5);
  FpResult ReadTotalsAmountsCount(uint8_t selector, double* a1, double* a2, double* a3,
                                  double* a4, double* a5, unsigned* count);  // 'n'
  FpResult ReadOperatorTotals1(unsigned op, unsigned* count0, unsigned* count1,
                               double* amount1, unsigned* count2, double* amount2,
                               unsigned* count3, double* amount3);  // 'o' with '1'
  FpResult ReadOperatorTotals2(unsigned op, double* a1, double* a2, double* a3, double* a4,
                               double* a5, unsigned* count);  // 'o' with '2'
  FpResult ReadOperatorTotals3(unsigned op, double* a1, double* a2, double* a3, double* a4,
                               double* a5, unsigned* count);  // 'o' with '3'
  FpResult ReadOperatorTotals4(unsigned op, double* a1, double* a2, double* a3, double* a4,
                               double* a5);  // 'o' with '4'
  FpResult ReadOperatorTotals5(unsigned op, unsigned* count, unsigned* day, unsigned* month,
                               unsigned* year, unsigned* hour, unsigned* minute);  // 'o' with '5'
  FpResult ReadOperatorTotals6(unsigned op, double* a1, double* a2, double* a3, double* a4,
                               double* a5);  // 'o' with '6'
  // 'o'; selector 0..9: 3 reads "3;", any other "2;".
  FpResult ReadOperatorTotalsAmountsCount(unsigned selector, unsigned op, double* a1,
                                          double* a2, double* a3, double* a4, double* a5,
                                          unsigned* count);

  // -- parameter record --
  // 'e' reads, 'E' programs. number 0..9999 (four digits on the wire);
  // flags 0 off, anything else on.
  FpResult ReadParameters(unsigned* number, unsigned* flag1, unsigned* flag2, unsigned* flag3,
                          unsigned* flag4);  // 'e'
  FpResult ReadParameterFlag5(unsigned* flag5);  // 'e'
  // 'e': nine, seven, six, five or four flags; the record keeps which.
  FpResult ReadParameterRecord(struct ParameterRecord* record);
  FpResult ProgramParameters(unsigned number, int flag1, int flag2, int flag3,
                             int flag4);  // 'E'
  // 'E', in the layout the record came from.
  FpResult ProgramParameterRecord(const struct ParameterRecord* record);
  // Reads the record ('e') and writes it back ('E') with flag 5 replaced.
  FpResult SetParameterFlag5(bool value);

  // -- journal stream, logo, named data and clock --
  // The 'u' stream to path (created or emptied). A silence of more than
  // g_answerTimeoutMs between two bytes gives 258; what came stays written.
  // Raw: every byte up to and including the end marker '@'.
  FpResult ReadStreamToFile(const char* path);
  // Framed, after 'u' too: each line's LEN must give its length (a data
  // answer's is not read) and its checksum fit (257 malformed, 260
  // checksum); its text is written with CR LF. '@' at index 3 or 4 of a
  // line ends the stream. A line is at most 256 bytes (longer: 257).
  FpResult ReadFramedStreamToFile(const char* path);
  // STX "97L" (slot -1, the logo) or STX "97M" and the slot digit 0..9,
  // then the BMP unframed; 264 when it is not a BMP of its own size, 258 when
  // the line does not take it in its line time plus 3 s. Its answer time
  // starts once it can have left the line (at the slower of the port's speed
  // and OpenPort's). A refusal (259, 263) resends nothing.
  FpResult UploadLogo(int slot, const char* path);
  FpResult UploadDefaultLogo(const char* path);  // STX "97L"
  // Command 'F': name cut and blank-padded to 6, then at most 101 bytes
  // of data (a longer length is cut).
  FpResult SendNamedData(const char* name, const uint8_t* data, int length);
  FpResult SendNamedDataFromFile(const char* name, const char* path);  // 'F'; 257: empty file
  // SetClock ('H') from the link clock's local time; 257 outside 2000..2099.
  FpResult SetClockFromLocalTime();

  // The port and these members are also used by the executor: m_lastStatus
  // for ErrorFP, m_busy and m_serial by the journal download.
  CSerialA m_serial;
  double m_minPayment;
  uint8_t m_lastStatus;
  uint8_t m_busy;
  int m_lineWidth;
  int m_textWidth;
  uint16_t m_retries;
  uint16_t m_retriesLeft;
  int m_retryDelay;
  uint8_t m_txFrame[kFrameSize];
  uint8_t m_rxFrame[kFrameSize];
  int m_txLength;
  int m_rxLength;
  int m_protocolVariant;
  int m_reportWait;

 private:
  // The line's speed as OpenPort was told it; 0: not told.
  unsigned m_lineBaud;
  // Waits for the busy lock in 100 ms steps, at most kBusyLockPolls of
  // them; true when it is free.
  bool WaitBusyLock();
  // Keeps the status packet whose 0x1D was just read: the four bytes after
  // it, waited for within window. answerDue: an answer to the last frame is
  // awaited, and where it begins (told by its framing) the packet ends.
  void StoreStatusPacket(CSerialA& port, const LinkWindow& window, bool answerDue);
  // The bytes that come next are the awaited answer: a short answer whose
  // line feed and checksum hold, or a data answer with the last frame's SEQ
  // and a fitting checksum. Looks ahead, taking nothing.
  bool AnswerComesNext(CSerialA& port, const LinkWindow& window) const;
  // The receiving of an answer: the hunt for its first byte (junk skipped,
  // status packets kept; false when the window closed or the port hung up
  // first), the resend of a refused frame (false when no resend is left),
  // a data answer's bytes up to its line feed, and its checks.
  bool HuntAnswerStart(CSerialA& port, const LinkWindow& window);
  bool Resend(CSerialA& port);
  FpResult ReadDataFrame(CSerialA& port, const LinkWindow& window);
  FpResult CheckDataAnswer(uint8_t* data, uint8_t* len) const;
};

// Holds the busy lock for its scope, so every way out gives the link back.
// Keep() leaves it held past the scope: a command sent without waiting
// keeps the link until its answer is read.
class BusyHold {
 public:
  explicit BusyHold(CLumoFP& fp) : busy_(&fp.m_busy) { *busy_ = 1; }
  ~BusyHold() {
    if (busy_) *busy_ = 0;
  }
  BusyHold(const BusyHold&) = delete;
  BusyHold& operator=(const BusyHold&) = delete;
  void Keep() { busy_ = nullptr; }

 private:
  uint8_t* busy_;
};
