// The public calls of the emulator: start and stop, faults, the printer's
// settings and what tests read back.
#include "emulator_impl.h"

#include <unistd.h>

#include <cmath>

namespace fpemu {

namespace {

// What takes a byte that no handler answers.
enum class Taker { Raw, Logo, Unanswered };
// A byte and what takes it, for the table that follows.
struct Claim {
  uint8_t byte;
  Taker taker;
  const char* what;  // the logo's kind, or the printer's command by its data
};
// The bytes besides the handlers' that no new command may take: the raw
// prefix, the logo header's, and the printer's commands this emulator has
// no handler for (answered "Invalid" here).
constexpr Claim kClaims[] = {
    {kRawPrefix, Taker::Raw, ""},
    {'>', Taker::Unanswered, "an adjustment at a position of the receipt"},
    {'@', Taker::Unanswered, "four codes"},
    {'A', Taker::Unanswered, "a code and texts"},
    {'C', Taker::Unanswered, "a code and a digit"},
    {kLogoCmd, Taker::Logo, "the logo"},
    {kSlotLogoCmd, Taker::Logo, "a numbered logo"},
    {'Q', Taker::Unanswered, "a switch, a text or an entry"},
    {'W', Taker::Unanswered, "a mode"},
};

// A linear scan returns the first claim on the byte, or nullptr when the byte is unclaimed.
const Claim* ClaimOn(uint8_t byte) {
  for (const Claim& c : kClaims)
    if (c.byte == byte) return &c;
  return nullptr;
}

// Unanswered falls through to the shared return below the switch.
const char* Note(Taker taker) {
  switch (taker) {
    case Taker::Raw: return "raw commands, unframed";
    case Taker::Logo: return "logo upload, after LEN '9' and SEQ '7'";
    case Taker::Unanswered: break;
  }
  return "not answered: the printer takes it, fpemu says Invalid";
}

}  // namespace

std::string CommandBytes() { return Printer::CommandBytes(); }

// Walking all 256 values in order keeps the result ascending. A byte with a handler gets an empty
// note even when kClaims also lists it, so the handler wins.
std::vector<TakenByte> TakenCommandBytes() {
  const std::string answered = Printer::CommandBytes();
  std::vector<TakenByte> taken;
  for (int b = 0; b < 256; ++b) {
    const uint8_t byte = static_cast<uint8_t>(b);
    // The search is on the byte as a char, so only bytes actually present in CommandBytes count as
    // answered.
    if (answered.find(static_cast<char>(b)) != std::string::npos)
      taken.push_back({byte, ""});
    else if (const Claim* c = ClaimOn(byte))
      taken.push_back({byte, Note(c->taker)});
  }
  return taken;
}

// Claims are checked before the range, so the raw prefix gets its own reason rather than "control
// byte". For example, 0x1F gives the control-byte reason, 0x80 the 0x80-on reason, and '>' its
// Unanswered text. An empty result means a handler may go there.
std::string CommandRowRefusal(uint8_t byte) {
  if (const Claim* c = ClaimOn(byte)) {
    switch (c->taker) {
      case Taker::Raw: return "it starts the unframed raw commands";
      case Taker::Logo:
        return std::string("after STX, LEN '9' and SEQ '7' it starts the upload of ") + c->what;
      case Taker::Unanswered:
        return std::string("the printer takes it for its own command of ") + c->what +
               ", which fpemu answers Invalid";
    }
  }
  if (byte < kFirstCommandByte) return "a control byte of the line, not a command";
  if (byte > kLastCommandByte) return "no command of the printer's is from 0x80 on";
  return "";
}

// The lambda keeps its own copy of the journal path, so each closed document is appended to that
// file.
Emulator::Emulator(Options options) : impl_(new Impl) {
  impl_->opt = options;
  impl_->printer.SetLastReceipt(options.lastReceipt);
  impl_->printer.SetServiceCode(options.serviceCode);
  if (!options.journalPath.empty()) {
    std::string p = options.journalPath;
    impl_->printer.OnPrinted([p](const PrintedDocument& d) { AppendJournalFile(p, d); });
  }
}

Emulator::~Emulator() { Stop(); }

// A second Start() while running does nothing. After a failed Open, Close releases the pty, the
// pipe and any link made so far.
bool Emulator::Start() {
  Impl& m = *impl_;
  if (m.running) return true;
  if (!m.Open()) {
    m.Close();
    return false;
  }
  // t0 and Delivery are rebuilt on every start, so timings, the piece grid and the random seed all
  // run from this start.
  m.t0 = Clock::now();
  m.delivery = Delivery(m.opt, m.t0);
  m.stop = false;
  m.running = true;
  // The thread holds m by reference; this is sound because Stop() joins it before Impl goes, and
  // the destructor calls Stop().
  m.thread = std::thread([&m] { m.Run(); });
  return true;
}

void Emulator::Stop() {
  Impl& m = *impl_;
  if (!m.running) return;
  // stop is set before the wake byte, so the woken thread sees it at its check right after poll.
  m.stop = true;
  // A failed write is ignored; the loop still sees stop at its next poll.
  if (write(m.wake[1], "x", 1) < 0) {
  }
  // Close() runs only after the join, so no descriptor is closed while Run still uses it.
  m.thread.join();
  m.running = false;
  m.Close();
}

// Open sets this path, and Close leaves it, so it keeps its value after Stop().
const std::string& Emulator::Path() const { return impl_->path; }

void Emulator::AddFault(const Fault& fault) {
  std::lock_guard<std::mutex> l(impl_->mu);
  // seen starts at 0, so nth counts requests from this call.
  impl_->faults.push_back(Impl::ActiveFault{fault, 0});
}

void Emulator::AtRequest(uint8_t command, int nth, std::function<void()> action) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->requestActions.push_back(Impl::RequestAction{command, nth, std::move(action)});
}

void Emulator::ClearFaults() {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->faults.clear();
  impl_->requestActions.clear();
  // Zeroing both busy fields ends a busy spell already running; paper-out is left to SetPaperOut.
  impl_->busyPingsLeft = 0;
  impl_->busyUntil = Clock::time_point{};
}

void Emulator::SetPaperOut(bool out) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->printer.SetPaperOut(out);
  // Zeroing the countdown stops a fault's pending paper return from overriding this setting later.
  impl_->paperPingsLeft = 0;
}

void Emulator::SetPresent(bool present) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->present = present;
}

void Emulator::AddItem(int number, const std::string& name, double price, char vatGroup) {
  std::lock_guard<std::mutex> l(impl_->mu);
  // Price is converted to hundredths with rounding, not truncation. For example, 0.29 * 100
  // evaluates just under 29 and llround gives 29.
  impl_->printer.AddItem(number, name, std::llround(price * 100), vatGroup);
}

void Emulator::SetPaymentName(int type, const std::string& name) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->printer.SetPaymentName(type, name);
}

void Emulator::SetParameterFlagCount(int count) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->printer.SetParameterFlagCount(count);
}

std::string Emulator::RawText() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->printer.RawText();
}

void Emulator::SetItemDatabaseId(uint16_t id) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->printer.SetItemDatabaseId(id);
}

uint16_t Emulator::ItemDatabaseId() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->printer.ItemDatabaseId();
}

int Emulator::ItemCount() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->printer.ItemCount();
}

void Emulator::RefuseItem(int number, bool refused) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->printer.SetItemRefused(number, refused);
}

void Emulator::SetReportUncommitted(bool on) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->printer.SetReportUncommitted(on);
}

void Emulator::AddPrintedDocument(const PrintedDocument& document) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->printer.AddPrinted(document);
}

std::vector<Exchange> Emulator::Exchanges() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  // The record is copied under mu, so the caller gets a snapshot the serving thread cannot change.
  return impl_->exchanges;
}

std::vector<std::vector<uint8_t>> Emulator::Requests() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->requests;
}

std::vector<PrintedDocument> Emulator::Journal() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->printer.Journal();
}

PrintedDocument Emulator::CurrentDocument() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->printer.Current();
}

int Emulator::CountDocuments(const std::string& kind) const {
  std::lock_guard<std::mutex> l(impl_->mu);
  int n = 0;
  for (const auto& d : impl_->printer.Journal())
    if (d.kind == kind && d.closed && !d.cancelled) ++n;
  return n;
}

Totals Emulator::GetTotals() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->printer.GetTotals();
}

std::string Emulator::DisplayLine(int line) const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->printer.Display(line);
}

std::string Emulator::Logo(int slot) const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->printer.Logo(slot);
}

std::string Emulator::NamedData(const std::string& name) const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->printer.NamedData(name);
}

void Emulator::ResetRecord() {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->exchanges.clear();
  impl_->requests.clear();
  impl_->replies = ReplyTimes();
  impl_->answerTimings.clear();
  // Clearing replyOpen keeps the host's next bytes from being written into a timing that was just
  // cleared.
  impl_->replyOpen = false;
}

ReplyTimes Emulator::GetReplyTimes() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->replies;
}

std::vector<AnswerTiming> Emulator::AnswerTimings() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->answerTimings;
}

}  // namespace fpemu
