// The electronic journal and the data stream as the printer sends them:
// '|' with a journal request and 'u' give a short answer, then the journal
// as framed lines, then the end line; and the faults of those streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fp_emulator.h"
#include "host_port.h"

using namespace fpemu_test;

namespace {

using Lines = std::vector<std::string>;

// Builds a journal entry the way the emulator stores it; every entry is marked closed, and the
// title goes after the date on the entry's header line (see kDoc4).
fpemu::PrintedDocument Doc(const char* kind, int number, const char* date, Lines lines,
                           const char* title = "") {
  fpemu::PrintedDocument d;
  d.kind = kind;
  d.number = number;
  d.date = date;
  d.lines = std::move(lines);
  d.closed = true;
  d.title = title;
  return d;
}

// What the journal holds, document by document, as its lines.
const Lines kDoc1 = {"DOC 0000001 fiscal 15-03-23", "A 1.00"};
// These texts must stay in step with the documents Start() adds: the header is "DOC", the number
// in seven digits, the kind, and the DDMMYY date written as DD-MM-YY, followed by the title when
// there is one.
const Lines kDoc2 = {"DOC 0000002 fiscal 01-03-24", "Bread 2.000 x 1.20 = 2.40 2", "TOTAL 2.40"};
const Lines kDoc3 = {"DOC 0000003 nonfiscal 15-03-24", "Hello"};
const Lines kDoc4 = {"DOC 0000004 report 31-03-24 DAILY Z REPORT", ""};
const Lines kDoc5 = {"DOC 0000005 fiscal 01-04-24", "TOTAL 1.00"};

// Puts several documents' lines into one list, keeping their order.
Lines Join(std::initializer_list<Lines> docs) {
  Lines all;
  for (const Lines& d : docs) all.insert(all.end(), d.begin(), d.end());
  return all;
}

Bytes Concat(const std::vector<Bytes>& lines) {
  Bytes all;
  for (const Bytes& l : lines) all.insert(all.end(), l.begin(), l.end());
  return all;
}

// XORs every byte from LEN up to the two checksum digits, skipping STX and the last three bytes
// (two digits and LF). It then writes the high and low nibbles as 0x30|nibble, the same way
// Frame() does.
void SetChecksum(Bytes* line) {
  uint8_t cs = 0;
  for (size_t i = 1; i + 3 < line->size(); ++i) cs ^= (*line)[i];
  (*line)[line->size() - 3] = static_cast<uint8_t>(0x30 | (cs >> 4));
  (*line)[line->size() - 2] = static_cast<uint8_t>(0x30 | (cs & 0x0F));
}

// The stream lines of texts as framed lines and the end line.
std::vector<Bytes> StreamOf(uint8_t seq, uint8_t cmd, const Lines& texts, int endAt = 3) {
  std::vector<Bytes> lines;
  for (const std::string& t : texts) lines.push_back(Frame(seq, cmd, t));
  // With endAt 3, the end line has '@' as its command byte and no data. With any other value it
  // keeps the request's command and carries "@" as its only data byte, at index 4.
  lines.push_back(endAt == 3 ? Frame(seq, '@', "") : Frame(seq, cmd, "@"));
  return lines;
}

class JournalStreamTest : public ::testing::Test {
 protected:
  // Every test starts from the same five journalled documents. A test that needs other options
  // calls Start() again, which replaces both the emulator and the port.
  void SetUp() override { Start(fpemu::Options()); }
  void Start(const fpemu::Options& o) {
    // The old port is closed before the old emulator goes away, and the new port is opened only
    // once the new emulator has started.
    port.reset();
    emu.reset(new fpemu::Emulator(o));
    ASSERT_TRUE(emu->Start());
    for (const auto& d : {Doc("fiscal", 1, "150323", {"A 1.00"}),
                          Doc("fiscal", 2, "010324", {"Bread 2.000 x 1.20 = 2.40 2", "TOTAL 2.40"}),
                          Doc("nonfiscal", 3, "150324", {"Hello"}),
                          Doc("report", 4, "310324", {""}, "DAILY Z REPORT"),
                          Doc("fiscal", 5, "010424", {"TOTAL 1.00"})})
      emu->AddPrintedDocument(d);
    port.reset(new HostPort(emu->Path()));
    ASSERT_TRUE(port->ok());
  }
  // Sends one frame; returns its answer.
  Bytes Exchange(uint8_t cmd, const std::string& data) {
    // The sequence number stays within 0x20..0xFE. Starting from 0x20, the first request gets (33
    // % 223) + 0x20 = 0x41; after 0xFE it wraps to (255 % 223) + 0x20 = 0x40.
    seq = static_cast<uint8_t>((seq + 1) % 223 + 0x20);
    port->Write(Frame(seq, cmd, data));
    return port->ReadAnswer(2000);
  }
  // The status of its short answer (-1: none came).
  int Send(uint8_t cmd, const std::string& data) { return ShortStatus(Exchange(cmd, data)); }
  // True when the answer to a status request is the next thing on the line.
  bool NextIsTheNextAnswer() {
    Bytes a = Exchange(' ', "");
    // More than 7 bytes means a data frame rather than a short answer. Matching seq shows it
    // answers this request and is not a leftover stream line.
    return a.size() > 7 && a[0] == 0x02 && a[2] == seq && a.back() == 0x0A;
  }
  // Reads framed lines up to and including the end line.
  Bytes ReadStream() {
    Bytes all;
    for (;;) {
      Bytes line = port->ReadAnswer(2000);
      all.insert(all.end(), line.begin(), line.end());
      // Stops on an empty read or a one-byte reply (shorter than 5), on an end line with '@' as
      // its command (line[3]), or on one with '@' as its first data byte (line[4]).
      if (line.size() < 5 || line[3] == '@' || line[4] == '@') return all;
    }
  }

  std::unique_ptr<fpemu::Emulator> emu;
  std::unique_ptr<HostPort> port;
  uint8_t seq = 0x20;
};

TEST_F(JournalStreamTest, RequestsStreamTheirDocumentsThenTheEndLine) {
  // Ranges are inclusive at both ends. A range that matches nothing, including one whose start is
  // after its end, still gets status 0 and then only the end line.
  const struct {
    const char* request;
    Lines texts;
  } cases[] = {
      {"J0;*", Join({kDoc1, kDoc2, kDoc3, kDoc4, kDoc5})},
      // days compare as dates: 15-03-23 is before 1 March 2024
      {"J0;D;010324;310324", Join({kDoc2, kDoc3, kDoc4})},
      {"J0;D;000000;000000", {}},
      {"J0;N;0000002;0000003", Join({kDoc2, kDoc3})},
      {"J0;N;0000009;0000001", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    ASSERT_EQ(Send('|', c.request), 0);
    // Exchange() has already stepped seq, so every expected stream line carries the request's own
    // sequence number.
    EXPECT_EQ(ReadStream(), Concat(StreamOf(seq, '|', c.texts)));
  }
}

TEST_F(JournalStreamTest, DataStreamIsTheWholeJournal) {
  ASSERT_EQ(Send('u', ""), 0);
  EXPECT_EQ(ReadStream(), Concat(StreamOf(seq, 'u', Join({kDoc1, kDoc2, kDoc3, kDoc4, kDoc5}))));
}

TEST_F(JournalStreamTest, MalformedRequestIsASyntaxErrorWithoutStream) {
  // The cases cover an unknown selector, a date that is too short, a non-numeric number, and a
  // date range with only one bound.
  for (const char* request : {"J0;X", "J0;D;0103;310324", "J0;N;a;1", "J0;D;010324"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(Send('|', request), 0x04);
    // Status 0x04 comes with no stream lines, so the very next answer on the line is the one to
    // the next status request.
    EXPECT_TRUE(NextIsTheNextAnswer());
  }
  // Other data still makes the daily report.
  EXPECT_EQ(Send('|', "X"), 0);
  // Data that does not start with a journal request makes a daily report, and that report is
  // journalled last.
  EXPECT_EQ(emu->Journal().back().title, "DAILY X REPORT");
}

TEST_F(JournalStreamTest, EndLineCanCarryTheMarkAsItsText) {
  fpemu::Options o;
  // Moves the end mark from the command byte to the first data byte.
  o.streamEndAt = 4;
  Start(o);
  ASSERT_EQ(Send('|', "J0;N;0000003;0000003"), 0);
  EXPECT_EQ(ReadStream(), Concat(StreamOf(seq, '|', kDoc3, 4)));
}

TEST_F(JournalStreamTest, PrintedDocumentsAreJournalledWithTheirDay) {
  ASSERT_EQ(Exchange('.', "1;0000;0")[0], 0x02);  // a non-fiscal receipt
  ASSERT_EQ(Send('7', "Today"), 0);
  ASSERT_EQ(Send('/', ""), 0);
  const fpemu::PrintedDocument printed = emu->Journal().back();
  ASSERT_EQ(printed.date.size(), 6u);
  // Uses the new document's own day as both ends of the range.
  const std::string request = "J0;D;" + printed.date + ";" + printed.date;
  ASSERT_EQ(Send('|', request), 0);
  // Rebuilds the header line the journal writes, splitting DDMMYY into DD-MM-YY.
  char head[64];
  snprintf(head, sizeof head, "DOC %07d nonfiscal %.2s-%.2s-%.2s", printed.number,
           printed.date.c_str(), printed.date.c_str() + 2, printed.date.c_str() + 4);
  Lines texts = {head};
  texts.insert(texts.end(), printed.lines.begin(), printed.lines.end());
  EXPECT_EQ(ReadStream(), Concat(StreamOf(seq, '|', texts)));
}

TEST_F(JournalStreamTest, StreamFaultsHitTheirLineOnly) {
  const Lines texts = Join({kDoc2, kDoc3});  // four lines and the end line
  const char* request = "J0;N;0000002;0000003";
  const struct {
    const char* what;
    fpemu::FaultKind kind;
    int line;
    void (*change)(Bytes* line);
  } cases[] = {
      {"LEN one too many", fpemu::FaultKind::StreamBadLen, 2,
       [](Bytes* l) {
         // Raises LEN by one and recomputes the checksum, so that only LEN is wrong.
         ++(*l)[1];
         SetChecksum(l);
       }},
      {"checksum", fpemu::FaultKind::StreamBadChecksum, 3, [](Bytes* l) { (*l)[l->size() - 2] ^= 1; }},
      {"'@' in a text", fpemu::FaultKind::StreamAtInText, 2,
       [](Bytes* l) {
         // Inserts '@' after the first text byte, then adjusts LEN and the checksum so the line is
         // otherwise well formed.
         l->insert(l->begin() + 5, '@');
         ++(*l)[1];
         SetChecksum(l);
       }},
      {"end line", fpemu::FaultKind::StreamBadChecksum, 5, [](Bytes* l) { (*l)[l->size() - 2] ^= 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // f.line counts stream lines from 1, so expected[line - 1] is the one that gets changed.
    fpemu::Fault f{c.kind};
    f.command = '|';
    f.line = c.line;
    emu->AddFault(f);
    ASSERT_EQ(Send('|', request), 0);
    std::vector<Bytes> expected = StreamOf(seq, '|', texts);
    c.change(&expected[static_cast<size_t>(c.line - 1)]);
    // Reads the exact byte count raw instead of using ReadStream(), so a corrupted line cannot end
    // the read early.
    EXPECT_EQ(port->Read(Concat(expected).size(), 2000), Concat(expected));
    // Clears the fault so it does not carry into the next case.
    emu->ClearFaults();
  }
}

TEST_F(JournalStreamTest, StallForGoodStopsHalfwayThroughTheLine) {
  fpemu::Fault f{fpemu::FaultKind::StreamStall};
  f.command = 'u';
  f.line = 3;
  emu->AddFault(f);
  ASSERT_EQ(Send('u', ""), 0);
  const std::vector<Bytes> whole = StreamOf(seq, 'u', Join({kDoc1, kDoc2, kDoc3, kDoc4, kDoc5}));
  Bytes sent = Concat({whole[0], whole[1]});
  sent.insert(sent.end(), whole[2].begin(), whole[2].begin() + static_cast<long>(whole[2].size() / 2));
  EXPECT_EQ(port->Read(sent.size(), 2000), sent);
  // What comes next is the answer to the next request, not the rest.
  EXPECT_TRUE(NextIsTheNextAnswer());
}

TEST_F(JournalStreamTest, StallForAWhileThenTheRestComes) {
  fpemu::Fault f{fpemu::FaultKind::StreamStall};
  f.command = '|';
  f.line = 2;
  f.delayMs = 100;
  emu->AddFault(f);
  // Clears the record so that Exchanges() holds only this request and its stream.
  emu->ResetRecord();
  ASSERT_EQ(Send('|', "J0;N;0000002;0000002"), 0);
  const Bytes whole = Concat(StreamOf(seq, '|', kDoc2));
  EXPECT_EQ(port->Read(whole.size(), 2000), whole);
  // The line went out in two pieces, the second one after the stall.
  std::vector<fpemu::Exchange> out;
  for (const fpemu::Exchange& e : emu->Exchanges())
    if (!e.fromHost) out.push_back(e);
  ASSERT_EQ(out.size(), 1u + 4u + 1u);  // answer, line 1, two halves of line 2, end line
  EXPECT_GE(out[3].ms - out[2].ms, 100u);
}

TEST(StreamFaultSpec, ParsesTheStreamFaults) {
  fpemu::Fault f;
  std::string err;
  // An explicit ms=0 is accepted and stored in delayMs.
  ASSERT_TRUE(fpemu::ParseFaultSpec("stall,cmd='|',line=3,ms=0", &f, &err)) << err;
  EXPECT_EQ(f.kind, fpemu::FaultKind::StreamStall);
  EXPECT_EQ(f.command, '|');
  EXPECT_EQ(f.line, 3);
  EXPECT_EQ(f.delayMs, 0);
  const struct {
    const char* spec;
    fpemu::FaultKind kind;
  } kinds[] = {{"badlen,cmd='u'", fpemu::FaultKind::StreamBadLen},
               {"linechecksum", fpemu::FaultKind::StreamBadChecksum},
               {"atintext,line=2", fpemu::FaultKind::StreamAtInText}};
  for (const auto& k : kinds) {
    ASSERT_TRUE(fpemu::ParseFaultSpec(k.spec, &f, &err)) << k.spec << ": " << err;
    EXPECT_EQ(f.kind, k.kind) << k.spec;
  }
  // f is reused across specs, so this checks the line=2 from the last one.
  EXPECT_EQ(f.line, 2);
  // Rejected: a line of 0, a value given to the stall kind itself, and a non-numeric line.
  for (const char* bad : {"stall,line=0", "stall=5", "badlen,line=x"})
    EXPECT_FALSE(fpemu::ParseFaultSpec(bad, &f, &err)) << bad;
}

}  // namespace
