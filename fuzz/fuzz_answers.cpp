// Printer answers, status packets and line bytes into the driver's reads:
// the link's framing and answer parsing, and every command that takes a
// data answer apart (receipt state, reading commands, item and customer
// records, totals and parameters), plus the answer layouts themselves.
//
// Input: byte 0 picks the operation, byte 1 its mode, the rest is the line.
// Mode bit 0: the line as it stands (pings, frames, checksums and all).
// Otherwise the rest is cut at each line feed into answers, which go out as
// a printer sends them: the two ping replies, then a data answer with the
// right SEQ and checksum; a piece starting with 0x06 is a status answer of
// its next two bytes, one starting with 0x1D a status packet as it stands.
// Mode bit 1: protocol variant 1. Outputs are exactly as large as the
// driver asks, so the sanitizers see any write past them.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "answer_layout.h"
#include "fuzz_support.h"
#include "item_records.h"
#include "lumo_fp.h"
#include "receipt_state.h"
#include "totals_parameters.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A buffer of exactly n bytes on the heap, so that ASan guards its end; an
// empty text, and no terminator after it for a text written without one.
struct Buf {
  explicit Buf(size_t n) : size(n), p(new char[n]) {
    memset(p.get(), 'Z', n);
    p[0] = '\0';
  }
  char* get() { return p.get(); }
  // A text output must end within its room.
  void CheckText(const char* what) const {
    if (memchr(p.get(), 0, size) == nullptr) fuzz::Fail(std::string(what) + ": text not terminated");
  }
  size_t size;
  std::unique_ptr<char[]> p;
};

void CheckTerminated(const char* text, size_t size, const char* what) {
  if (memchr(text, 0, size) == nullptr) fuzz::Fail(std::string(what) + ": text not terminated");
}

using Op = std::function<void(CLumoFP& fp, uint8_t arg)>;

void ReceiptState(CLumoFP& fp, uint8_t) {
  CurrentReceiptInfo info;
  fp.ReadCurrentReceiptInfo(&info);
  int flags;
  unsigned number;
  double a[5];
  fp.ReadReceiptState(&flags, &number, &a[0], &a[1], &a[2], &a[3], &a[4]);
}

// Byte 0 numbers these in order, the layout scanner after the last; a new
// row here gets its seeds from `python3 fuzz/make_answer_seeds.py`, which
// counts this table.
const Op kOps[] = {
    // link layer
    [](CLumoFP& fp, uint8_t) { fp.SendCommand('J', true, nullptr, 0); },
    [](CLumoFP& fp, uint8_t) {
      std::unique_ptr<uint8_t[]> data(new uint8_t[kMaxAnswerData]);
      uint8_t len = 0;
      if (fp.SendCommand('J', false, nullptr, 0) == FP_OK) fp.ReadAnswer(data.get(), &len);
      if (len > kMaxAnswerData) fuzz::Fail("answer longer than its room");
    },
    [](CLumoFP& fp, uint8_t arg) { fp.WaitReady(arg * 100u); },
    [](CLumoFP& fp, uint8_t arg) { fp.WaitAfterReport(fp.m_serial, arg * 100); },
    [](CLumoFP& fp, uint8_t) {
      uint8_t s[4];
      fp.ReadStatusPacket(s);
    },
    [](CLumoFP& fp, uint8_t) { fp.IsPresent(); },
    [](CLumoFP& fp, uint8_t) {
      Buf text(kHexDumpTextSize);
      fp.SendCommand('J', true, nullptr, 0);
      fp.DumpLastAnswer(text.get(), text.size);
      text.CheckText("DumpLastAnswer");
    },
    // receipt state, numbers and payment names
    ReceiptState,
    [](CLumoFP& fp, uint8_t) {
      ShortReceiptState s;
      fp.ReadReceiptStateShort(&s);
    },
    [](CLumoFP& fp, uint8_t) {
      unsigned first, second;
      fp.ReadReceiptNumbers(&first, &second);
    },
    [](CLumoFP& fp, uint8_t) {
      PaymentNames names;
      if (fp.ReadPaymentNames(&names) == FP_OK)
        for (auto& n : names.paymentName) CheckTerminated(n, sizeof n, "ReadPaymentNames");
    },
    [](CLumoFP& fp, uint8_t arg) { fp.CancelOpenReceipt(arg & 1); },
    [](CLumoFP& fp, uint8_t arg) {
      double subtotal;
      fp.MakeSubtotal(&subtotal, arg & 7, '0', (arg & 8) ? 5.0 : 0.0);
    },
    [](CLumoFP& fp, uint8_t arg) {
      double result;
      if (fp.HasCommand3E()) fp.Command3E(arg & 3, &result, arg >> 2, 1.5);
    },
    // reading commands
    [](CLumoFP& fp, uint8_t) {
      Buf bytes(kMaxAnswerData);
      uint8_t count = 0;
      fp.ReadStatusBytes(reinterpret_cast<uint8_t*>(bytes.get()), &count);
      uint8_t out4[4];
      fp.ReadCommand66(out4);
    },
    [](CLumoFP& fp, uint8_t) {
      Buf text(249);
      if (fp.ReadCommand21(text.get()) == FP_OK) text.CheckText("ReadCommand21");
    },
    [](CLumoFP& fp, uint8_t) {
      Buf a(13), b(13);
      if (fp.ReadCommand60(a.get(), b.get()) == FP_OK) {
        a.CheckText("ReadCommand60");
        b.CheckText("ReadCommand60");
      }
    },
    [](CLumoFP& fp, uint8_t) {
      Buf text(16);
      if (fp.ReadDatabaseInfoText(text.get()) == FP_OK) text.CheckText("ReadDatabaseInfoText");
      uint16_t id;
      int items, clients;
      fp.ReadDatabaseInfo(&id, &items, &clients);
    },
    [](CLumoFP& fp, uint8_t) {
      double r[8];
      fp.ReadVatRates(&r[0], &r[1], &r[2], &r[3]);
      fp.ReadVatRates8(r);
    },
    [](CLumoFP& fp, uint8_t) {
      unsigned v[5];
      fp.ReadCommand63(&v[0]);
      fp.ReadCommand74(&v[0]);
      fp.ReadClock(&v[0], &v[1], &v[2], &v[3], &v[4]);
      fp.ReadCommand73(&v[0], &v[1], &v[2], &v[3], &v[4]);
    },
    [](CLumoFP& fp, uint8_t) {
      Buf n[5] = {Buf(11), Buf(11), Buf(11), Buf(11), Buf(11)};
      if (fp.ReadPaymentNameFields(n[0].get(), n[1].get(), n[2].get(), n[3].get(), n[4].get()) ==
          FP_OK)
        for (Buf& b : n) b.CheckText("ReadPaymentNameFields");
    },
    [](CLumoFP& fp, uint8_t arg) {
      Buf text(249);
      if (fp.ReadTextLine(arg, text.get()) == FP_OK) text.CheckText("ReadTextLine");
    },
    [](CLumoFP& fp, uint8_t arg) {
      Buf name(21), password(5);
      if (fp.ReadOperator(static_cast<uint8_t>(arg % 10), name.get(), password.get()) == FP_OK) {
        name.CheckText("ReadOperator");
        password.CheckText("ReadOperator");
      }
    },
    [](CLumoFP& fp, uint8_t arg) {
      Buf name(21);
      char vat;
      double v1, v2;
      uint16_t counter;
      unsigned d[5];
      if (fp.ReadDepartment(arg % 100, name.get(), &vat, &v1) == FP_OK) name.CheckText("ReadDepartment");
      if (fp.ReadDepartmentExtended(arg % 100, name.get(), &vat, &v1, &v2, &counter, &d[0], &d[1],
                                    &d[2], &d[3], &d[4]) == FP_OK)
        name.CheckText("ReadDepartmentExtended");
      if (fp.ReadDepartmentValues(arg % 100, name.get(), &vat, &v1, &v2) == FP_OK)
        name.CheckText("ReadDepartmentValues");
    },
    [](CLumoFP& fp, uint8_t) {
      Buf table(64);
      fp.ReadCommand67Table("1234", table.get());
      Buf a(11), b(11);
      if (fp.ReadInvoiceRange(a.get(), b.get()) == FP_OK) {
        a.CheckText("ReadInvoiceRange");
        b.CheckText("ReadInvoiceRange");
      }
      Buf q(13);
      if (fp.Command23Query(q.get()) == FP_OK) q.CheckText("Command23Query");
    },
    [](CLumoFP& fp, uint8_t arg) { fp.ProbeTextLine(arg & 1); },
    // item and customer records
    [](CLumoFP& fp, uint8_t arg) {
      ItemRecord item;
      fp.ReadItem(arg, &item, arg & kItemAllOutputs);
      CheckTerminated(item.name, sizeof item.name, "ReadItem name");
      CheckTerminated(item.unitCode, sizeof item.unitCode, "ReadItem unit");
      CheckTerminated(item.itemCode, sizeof item.itemCode, "ReadItem code");
      fp.ReadItemShort(arg, &item);
      CheckTerminated(item.name, sizeof item.name, "ReadItemShort name");
    },
    [](CLumoFP& fp, uint8_t arg) {
      ClientRecord c;
      fp.ReadClient(arg, &c);
      CheckTerminated(c.identifier, sizeof c.identifier, "ReadClient");
      for (const char* t : {c.name, c.headOffice, c.address, c.city})
        CheckTerminated(t, kClientTextWidth + 1, "ReadClient");
    },
    [](CLumoFP& fp, uint8_t arg) {
      double v[8];
      fp.ReadIndexedValues(1 + arg % 127, v);
    },
    // raw status commands
    [](CLumoFP& fp, uint8_t) {
      Buf text(254);
      if (fp.RawQuery(text.get()) == FP_OK) text.CheckText("RawQuery");
    },
    [](CLumoFP& fp, uint8_t) { fp.RawSendText("a\\nb"); },
    // totals and registers
    [](CLumoFP& fp, uint8_t) {
      double a[8];
      fp.ReadRegisters(&a[0], &a[1], &a[2], &a[3], &a[4]);
      fp.ReadRegisters8(a);
      fp.ReadRegisters2(&a[0], &a[1]);
    },
    [](CLumoFP& fp, uint8_t) {
      double a[5];
      unsigned c[8];
      fp.ReadTotals0(&a[0], &a[1], &a[2], &a[3], &a[4]);
      fp.ReadTotals1(&c[0], &c[1], &a[0], &c[2], &a[1], &c[3], &a[2]);
      TotalsRecord record;
      fp.ReadTotals1Extended(1, &record);
      fp.ReadTotals2(&a[0], &a[1], &a[2], &a[3], &a[4], &c[0]);
      fp.ReadTotals3(&a[0], &a[1], &a[2], &a[3], &a[4], &c[0]);
    },
    [](CLumoFP& fp, uint8_t arg) {
      double a[5];
      unsigned c[8];
      fp.ReadTotals4(&a[0], &a[1], &a[2], &a[3], &a[4]);
      fp.ReadTotals5(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]);
      fp.ReadTotals6(&a[0], &a[1], &a[2], &a[3], &a[4]);
      fp.ReadTotalsAmounts(arg, &a[0], &a[1], &a[2], &a[3], &a[4]);
      fp.ReadTotalsAmountsCount(arg, &a[0], &a[1], &a[2], &a[3], &a[4], &c[0]);
    },
    [](CLumoFP& fp, uint8_t arg) {
      const unsigned op = 1 + arg % 9;
      double a[5];
      unsigned c[8];
      fp.ReadOperatorTotals1(op, &c[0], &c[1], &a[0], &c[2], &a[1], &c[3], &a[2]);
      fp.ReadOperatorTotals2(op, &a[0], &a[1], &a[2], &a[3], &a[4], &c[0]);
      fp.ReadOperatorTotals3(op, &a[0], &a[1], &a[2], &a[3], &a[4], &c[0]);
      fp.ReadOperatorTotals4(op, &a[0], &a[1], &a[2], &a[3], &a[4]);
    },
    [](CLumoFP& fp, uint8_t arg) {
      const unsigned op = 1 + arg % 9;
      double a[5];
      unsigned c[6];
      fp.ReadOperatorTotals5(op, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5]);
      fp.ReadOperatorTotals6(op, &a[0], &a[1], &a[2], &a[3], &a[4]);
      fp.ReadOperatorTotalsAmountsCount(arg % 10, op, &a[0], &a[1], &a[2], &a[3], &a[4], &c[0]);
    },
    // parameter record
    [](CLumoFP& fp, uint8_t) {
      unsigned n, f[5];
      fp.ReadParameters(&n, &f[0], &f[1], &f[2], &f[3]);
      fp.ReadParameterFlag5(&f[4]);
    },
    [](CLumoFP& fp, uint8_t arg) {
      ParameterRecord record;
      if (fp.ReadParameterRecord(&record) == FP_OK) fp.ProgramParameterRecord(&record);
      fp.SetParameterFlag5(arg & 1);
    },
};
constexpr size_t kOpCount = sizeof kOps / sizeof kOps[0];

// The answer layouts' scanner on a text of its own, with every conversion
// kind and texts that just fit.
void ScanText(const std::string& text) {
  unsigned u;
  uint16_t h;
  int d;
  double e;
  char c;
  Buf t1(1), t4(4), t21(21);
  const FieldTarget targets[] = {&u, &h, &d, &e, &c, FieldTarget::Text(t1.get(), t1.size),
                                 FieldTarget::Text(t4.get(), t4.size),
                                 FieldTarget::Text(t21.get(), t21.size)};
  static const char* const kFormats[] = {
      "%u;%hu;%d;%le;%c;%[^;];%[^;];%[^;]", "%4u%2hu%1d%le %c%[0-9]%3[^,]%20c",
      "%[^\n]%*c%hu", "%u,%u,%u,%u,%u,%u,%u,%u,%u", "%le;%le;%le;%le;%le;%le;%le;%le",
      "%1c%1c%1c%[^;];%u", "%02u-%02u-%02u %02u:%02u", "%[ -~]"};
  for (const char* format : kFormats) {
    t1.get()[0] = t4.get()[0] = t21.get()[0] = '\0';
    const int n = ScanFields(text.c_str(), format, targets, 8);
    if (n < 0 || n > FieldCount(format)) fuzz::Fail("ScanFields count out of range");
    t1.CheckText("ScanFields");
    t4.CheckText("ScanFields");
    t21.CheckText("ScanFields");
    Answer a;
    a.len = static_cast<uint8_t>(text.size() < kMaxAnswerData ? text.size() : kMaxAnswerData);
    memcpy(a.bytes, text.data(), a.len);
    for (uint8_t offset : {0, 1, 7, 56, 255}) ScanLayout(a, Layout{offset, format}, targets, 8);
  }
}

Bytes Framed(const std::string& rest) {
  Bytes line;
  uint8_t seq = g_sequence;
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t end = rest.find('\n', pos);
    if (end == std::string::npos) end = rest.size();
    const std::string piece = rest.substr(pos, end - pos);
    pos = end + 1;
    if (!piece.empty() && piece[0] == 0x1D) {
      line.insert(line.end(), piece.begin(), piece.end());
      continue;
    }
    line.push_back(0x04);
    line.push_back(0x05);
    seq = static_cast<uint8_t>((seq + 1) % 223 + 0x20);
    Bytes body;
    if (!piece.empty() && piece[0] == 0x06) {
      body = {0x20, static_cast<uint8_t>(piece.size() > 1 ? piece[1] : '0'),
              static_cast<uint8_t>(piece.size() > 2 ? piece[2] : '0')};
      line.push_back(0x06);
    } else {
      body = {static_cast<uint8_t>(piece.size() + 0x23), seq, 'J'};
      body.insert(body.end(), piece.begin(), piece.end());
      line.push_back(0x02);
    }
    uint8_t x = 0;
    for (uint8_t b : body) x ^= b;
    line.insert(line.end(), body.begin(), body.end());
    line.push_back(static_cast<uint8_t>(0x30 | (x >> 4)));
    line.push_back(static_cast<uint8_t>(0x30 | (x & 0x0F)));
    line.push_back(0x0A);
  }
  return line;
}

fuzz::InstantClock g_clock;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLinkClock(&g_clock);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const size_t which = data[0] % (kOpCount + 1);
  const uint8_t mode = data[1];
  if (which == kOpCount) {
    ScanText(rest);
    return 0;
  }

  g_sequence = 0;
  g_clock.Reset();
  const Bytes line = (mode & 1) ? Bytes(rest.begin(), rest.end()) : Framed(rest);
  // The printer's end of the line holds all it will ever send; the driver's
  // end is the port.
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) fuzz::Fail("socketpair");
  int sndbuf = 1 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  if (!line.empty() && write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    fuzz::Fail("cannot load the line");
  {
    CLumoFP fp;
    fp.m_serial.m_fd = fds[0];  // closed by the driver object
    fp.SetProtocolVariant((mode >> 1) & 1);
    kOps[which](fp, static_cast<uint8_t>(mode >> 2));
  }
  close(fds[1]);
  return 0;
}
