// The totals and registers reads: their requests, their answer layouts and
// what a short answer leaves in the outputs.
#include <functional>
#include <string>
#include <vector>

#include "cmd_fixture.h"
#include "totals_parameters.h"

namespace cmdtest {
namespace {

// Outputs start at this value, so a field left unread shows.
constexpr double kUnread = -7;

// Every output of one call, counts as doubles, in the layout's order.
struct Outputs {
  // Each of the eight amount slots starts at kUnread, so AnswerLayouts can tell a field the parse
  // wrote from one it never reached. Every slot is compared, not only the expected ones, so a read
  // that writes past its layout also fails.
  double a[8] = {kUnread, kUnread, kUnread, kUnread, kUnread, kUnread, kUnread, kUnread};
  // Counts start at 7 for the same reason: AnswerLayouts expects 7u in every count slot past those
  // a case lists.
  unsigned u[8] = {7, 7, 7, 7, 7, 7, 7, 7};
};

using Read = std::function<FpResult(CLumoFP&, Outputs&)>;

// The calls by the shape of their outputs.
Read Amounts5(FpResult (CLumoFP::*m)(double*, double*, double*, double*, double*)) {
  // Binds a member pointer of the five-amount shape to slots a[0] to a[4], so a table entry can
  // name a read by its method alone.
  return [m](CLumoFP& f, Outputs& o) { return (f.*m)(&o.a[0], &o.a[1], &o.a[2], &o.a[3], &o.a[4]); };
}
Read Amounts5Count(FpResult (CLumoFP::*m)(double*, double*, double*, double*, double*, unsigned*)) {
  // Same binding as Amounts5, with the trailing count written to u[0].
  return [m](CLumoFP& f, Outputs& o) { return (f.*m)(&o.a[0], &o.a[1], &o.a[2], &o.a[3], &o.a[4], &o.u[0]); };
}
// The operator number is captured by value and passed first. The request then carries it after the
// selector, for example ReadOperatorTotals4 with 3 sends "4;3".
Read OpAmounts5(FpResult (CLumoFP::*m)(unsigned, double*, double*, double*, double*, double*), unsigned op) {
  return [m, op](CLumoFP& f, Outputs& o) { return (f.*m)(op, &o.a[0], &o.a[1], &o.a[2], &o.a[3], &o.a[4]); };
}
Read OpAmounts5Count(FpResult (CLumoFP::*m)(unsigned, double*, double*, double*, double*, double*, unsigned*),
                     unsigned op) {
  return [m, op](CLumoFP& f, Outputs& o) {
    return (f.*m)(op, &o.a[0], &o.a[1], &o.a[2], &o.a[3], &o.a[4], &o.u[0]);
  };
}

// One read and the exact request it must produce: cmd is the command byte, data the bytes that
// follow it.
struct RequestCase {
  const char* what;
  Read call;
  uint8_t cmd;
  std::string data;
};

// 'm' reads send no data, 'n' reads send the selector alone and 'o' reads send selector, ';' and
// operator number. ReadOperatorTotalsAmountsCount does not always send its first argument as
// given: 5 goes out as "2" and 3 as "3".
const RequestCase kRequests[] = {
    {"registers", [](CLumoFP& f, Outputs& o) { return f.ReadRegisters(&o.a[0], &o.a[1], &o.a[2]); }, 'm', ""},
    {"eight registers", [](CLumoFP& f, Outputs& o) { return f.ReadRegisters8(o.a); }, 'm', ""},
    {"two registers", [](CLumoFP& f, Outputs& o) { return f.ReadRegisters2(&o.a[0], &o.a[1]); }, 'm', ""},
    {"totals 0", Amounts5(&CLumoFP::ReadTotals0), 'n', "0"},
    {"totals 1", [](CLumoFP& f, Outputs& o) {
       // ReadTotals1 interleaves its outputs: counts go to u[0], u[1], u[2], u[3] and amounts to
       // a[0], a[1], a[2], in the order count, count, amount, count, amount, count, amount.
       return f.ReadTotals1(&o.u[0], &o.u[1], &o.a[0], &o.u[2], &o.a[1], &o.u[3], &o.a[2]);
     }, 'n', "1"},
    {"totals 1 extended", [](CLumoFP& f, Outputs&) {
       // The record is local because this table checks only the request, never the parsed
       // contents.
       TotalsRecord t;
       return f.ReadTotals1Extended(1, &t);
     }, 'n', "1"},
    {"totals 2", Amounts5Count(&CLumoFP::ReadTotals2), 'n', "2"},
    {"totals 3", Amounts5Count(&CLumoFP::ReadTotals3), 'n', "3"},
    {"totals 4", Amounts5(&CLumoFP::ReadTotals4), 'n', "4"},
    {"totals 5", [](CLumoFP& f, Outputs& o) {
       return f.ReadTotals5(&o.u[0], &o.u[1], &o.u[2], &o.u[3], &o.u[4], &o.u[5], &o.u[6], &o.u[7]);
     }, 'n', "5"},
    {"totals 6", Amounts5(&CLumoFP::ReadTotals6), 'n', "6"},
    {"totals by any selector byte", [](CLumoFP& f, Outputs& o) {
       // A selector byte that is not a digit still goes out unchanged, here 'X' as the data "X".
       return f.ReadTotalsAmounts('X', &o.a[0], &o.a[1], &o.a[2], &o.a[3], &o.a[4]);
     }, 'n', "X"},
    {"totals with a count by any selector byte", [](CLumoFP& f, Outputs& o) {
       // 0xB1 is sent as one raw byte, matching the escaped data string.
       return f.ReadTotalsAmountsCount(0xB1, &o.a[0], &o.a[1], &o.a[2], &o.a[3], &o.a[4], &o.u[0]);
     }, 'n', "\xB1"},
    {"operator totals 1", [](CLumoFP& f, Outputs& o) {
       return f.ReadOperatorTotals1(1, &o.u[0], &o.u[1], &o.a[0], &o.u[2], &o.a[1], &o.u[3], &o.a[2]);
     }, 'o', "1;1"},
    {"operator totals 2", OpAmounts5Count(&CLumoFP::ReadOperatorTotals2, 2), 'o', "2;2"},
    {"operator totals 3", OpAmounts5Count(&CLumoFP::ReadOperatorTotals3, 9), 'o', "3;9"},
    {"operator totals 4", OpAmounts5(&CLumoFP::ReadOperatorTotals4, 3), 'o', "4;3"},
    {"operator totals 5", [](CLumoFP& f, Outputs& o) {
       return f.ReadOperatorTotals5(4, &o.u[0], &o.u[1], &o.u[2], &o.u[3], &o.u[4], &o.u[5]);
     }, 'o', "5;4"},
    {"operator totals 6", OpAmounts5(&CLumoFP::ReadOperatorTotals6, 5), 'o', "6;5"},
    {"operator totals by selector 5", [](CLumoFP& f, Outputs& o) {
       return f.ReadOperatorTotalsAmountsCount(5, 6, &o.a[0], &o.a[1], &o.a[2], &o.a[3], &o.a[4], &o.u[0]);
     }, 'o', "2;6"},
    {"operator totals by selector 3", [](CLumoFP& f, Outputs& o) {
       return f.ReadOperatorTotalsAmountsCount(3, 7, &o.a[0], &o.a[1], &o.a[2], &o.a[3], &o.a[4], &o.u[0]);
     }, 'o', "3;7"},
};

class TotalsTest : public DriverOnPeer {};

// No answer is queued, so every read must fail with FP_ERR_ANSWER_CONTENT. What the case really
// checks is that exactly one request went out, with the right command byte and data.
TEST_F(TotalsTest, EachReadSendsItsSelector) {
  for (const RequestCase& c : kRequests) {
    // Clearing first means OnlyRequest sees only this case's request, not one left over from the
    // previous case.
    peer.Clear();
    Outputs o;
    EXPECT_EQ(FP_ERR_ANSWER_CONTENT, c.call(fp, o)) << c.what << ": an empty answer gives no field";
    // Starts at 0 so a command byte left unfilled shows as a mismatch against 'm', 'n' or 'o'.
    uint8_t cmd = 0;
    EXPECT_EQ(c.data, OnlyRequest(&cmd)) << c.what;
    EXPECT_EQ(c.cmd, cmd) << c.what;
  }
}

struct RefusedCase {
  const char* what;
  Read call;
};

// kRequests accepts operator numbers 1 to 9, while 0 and 10 are refused here. The remaining cases
// are refused for selector 10, an extended selector other than 1, a null record or output, and a
// missing fifth register under variant 1.
const RefusedCase kRefused[] = {
    {"operator 0", OpAmounts5(&CLumoFP::ReadOperatorTotals4, 0)},
    {"operator 10", OpAmounts5(&CLumoFP::ReadOperatorTotals4, 10)},
    {"operator 10 with a count", OpAmounts5Count(&CLumoFP::ReadOperatorTotals2, 10)},
    {"operator 0 for the date", [](CLumoFP& f, Outputs& o) {
       return f.ReadOperatorTotals5(0, &o.u[0], &o.u[1], &o.u[2], &o.u[3], &o.u[4], &o.u[5]);
     }},
    {"selector 10", [](CLumoFP& f, Outputs& o) {
       return f.ReadOperatorTotalsAmountsCount(10, 1, &o.a[0], &o.a[1], &o.a[2], &o.a[3], &o.a[4], &o.u[0]);
     }},
    {"extended selector 2", [](CLumoFP& f, Outputs&) {
       TotalsRecord t;
       return f.ReadTotals1Extended(2, &t);
     }},
    {"extended without a record", [](CLumoFP& f, Outputs&) { return f.ReadTotals1Extended(1, nullptr); }},
    {"missing output", [](CLumoFP& f, Outputs& o) { return f.ReadTotals0(&o.a[0], &o.a[1], nullptr, &o.a[3], &o.a[4]); }},
    {"eight registers missing", [](CLumoFP& f, Outputs&) { return f.ReadRegisters8(nullptr); }},
    {"variant 1 registers without a fifth", [](CLumoFP& f, Outputs& o) {
       // Variant 1 stays set on fp after this call. It is the last case, so no other refused case
       // runs under it.
       f.SetProtocolVariant(1);
       return f.ReadRegisters(&o.a[0], &o.a[1], &o.a[2], &o.a[3], nullptr);
     }},
};

// Each refused call must return FP_ERR_INPUT and leave the peer's request list empty. The peer is
// cleared after each case, so a stray send cannot spill into the next case's check.
TEST_F(TotalsTest, OutOfRangeIsNeverSent) {
  for (const RefusedCase& c : kRefused) {
    Outputs o;
    EXPECT_EQ(FP_ERR_INPUT, c.call(fp, o)) << c.what;
    EXPECT_TRUE(peer.Requests().empty()) << c.what;
    peer.Clear();
  }
}

// amounts and counts list only the leading slots a case expects; AnswerLayouts checks every other
// slot against its start value.
struct LayoutCase {
  const char* what;
  uint8_t cmd;
  std::string answer;
  Read call;
  FpResult result;
  std::vector<double> amounts;  // a[0..]; the rest must stay unread
  std::vector<unsigned> counts;  // u[0..]
  // Defaults to 0; AnswerLayouts applies it before each case.
  int variant = 0;
};

// With three outputs ReadRegisters fills a[0] to a[2]. The five-output form below takes a fourth
// and fifth value only under variant 1.
Read Registers3() {
  return [](CLumoFP& f, Outputs& o) { return f.ReadRegisters(&o.a[0], &o.a[1], &o.a[2]); };
}
Read Registers5() {
  return [](CLumoFP& f, Outputs& o) { return f.ReadRegisters(&o.a[0], &o.a[1], &o.a[2], &o.a[3], &o.a[4]); };
}
Read Registers8() {
  return [](CLumoFP& f, Outputs& o) { return f.ReadRegisters8(o.a); };
}
// The answer has the selector, then a count, then three count-and-amount pairs. For example
// "1;10;2;3.5;4;5.5;6;7.5" gives counts 10, 2, 4, 6 and amounts 3.5, 5.5, 7.5.
Read Totals1() {
  return [](CLumoFP& f, Outputs& o) {
    return f.ReadTotals1(&o.u[0], &o.u[1], &o.a[0], &o.u[2], &o.a[1], &o.u[3], &o.a[2]);
  };
}
// Eight counts: three numbers, then a date and time split into day, month, year, hour and minute.
// For example "5;1;2;3;15-12-2026 13:45" fills u with 1, 2, 3, 15, 12, 2026, 13, 45.
Read Totals5() {
  return [](CLumoFP& f, Outputs& o) {
    return f.ReadTotals5(&o.u[0], &o.u[1], &o.u[2], &o.u[3], &o.u[4], &o.u[5], &o.u[6], &o.u[7]);
  };
}
// Operator 3 is fixed here to match the "5;3" that opens each of its answers. A count comes before
// the five date-and-time parts.
Read OperatorTotals5() {
  return [](CLumoFP& f, Outputs& o) {
    return f.ReadOperatorTotals5(3, &o.u[0], &o.u[1], &o.u[2], &o.u[3], &o.u[4], &o.u[5]);
  };
}

// A short answer gives this result, yet the fields parsed before the cut keep their values.
const FpResult kShort = FP_ERR_ANSWER_CONTENT;

// The 'n' answers are parsed from their third byte, so "ab1.25;..." gives 1.25 and "123;4;..."
// gives 3. The 'o' answers are parsed from their fifth byte. In "1;10;2;3.5;x" the parse stops at
// x, leaving counts 10 and 2, amount 3.5 and all later slots at their start values.
const LayoutCase kLayouts[] = {
    {"three registers", 'm', "1.5;2.5;3.5", Registers3(), 0, {1.5, 2.5, 3.5}, {}},
    {"variant 0 ignores the fourth and fifth", 'm', "1;2;3", Registers5(), 0, {1, 2, 3}, {}},
    {"five registers in variant 1", 'm', "1;2;3;4;5", Registers5(), 0, {1, 2, 3, 4, 5}, {}, 1},
    {"short registers keep what was read", 'm', "1.5;2.5", Registers3(), kShort, {1.5, 2.5}, {}},
    {"variant 1 registers short", 'm', "1;2;3;4", Registers5(), kShort, {1, 2, 3, 4}, {}, 1},
    {"eight registers", 'm', "1;2;3;4;5;6;7;8", Registers8(), 0, {1, 2, 3, 4, 5, 6, 7, 8}, {}},
    {"six registers: five taken, the sixth stays read", 'm', "1;2;3;4;5;6", Registers8(), 0, {1, 2, 3, 4, 5, 6}, {}},
    {"four registers", 'm', "1;2;3;4", Registers8(), 0, {1, 2, 3, 4}, {}},
    {"three registers are too few for eight", 'm', "1;2;3", Registers8(), kShort, {1, 2, 3}, {}},
    {"variant 1 reads five of eight", 'm', "1;2;3;4;5;6;7;8", Registers8(), 0, {1, 2, 3, 4, 5}, {}, 1},
    {"two registers", 'm', "7;8;9", [](CLumoFP& f, Outputs& o) { return f.ReadRegisters2(&o.a[0], &o.a[1]); },
     0, {7, 8}, {}},
    {"'n' skips its first two bytes unread", 'n', "ab1.25;2;3;4;5", Amounts5(&CLumoFP::ReadTotals0), 0,
     {1.25, 2, 3, 4, 5}, {}},
    {"'n' from its third byte", 'n', "123;4;5;6;7", Amounts5(&CLumoFP::ReadTotals4), 0, {3, 4, 5, 6, 7}, {}},
    {"'n' amounts short", 'n', "0;1;2;3", Amounts5(&CLumoFP::ReadTotals6), kShort, {1, 2, 3}, {}},
    {"count and three pairs", 'n', "1;10;2;3.5;4;5.5;6;7.5", Totals1(), 0, {3.5, 5.5, 7.5}, {10, 2, 4, 6}},
    {"count and pairs short", 'n', "1;10;2;3.5;x", Totals1(), kShort, {3.5}, {10, 2}},
    {"five amounts and a count", 'n', "2;1;2;3;4;5;6", Amounts5Count(&CLumoFP::ReadTotals2), 0, {1, 2, 3, 4, 5}, {6}},
    {"five amounts without the count", 'n', "3;1;2;3;4;5", Amounts5Count(&CLumoFP::ReadTotals3), kShort,
     {1, 2, 3, 4, 5}, {}},
    {"counts and a date", 'n', "5;1;2;3;15-12-2026 13:45", Totals5(), 0, {}, {1, 2, 3, 15, 12, 2026, 13, 45}},
    {"counts without the date", 'n', "5;1;2;3", Totals5(), kShort, {}, {1, 2, 3}},
    {"'o' skips its first four bytes", 'o', "4;3;1;2;3;4;5", OpAmounts5(&CLumoFP::ReadOperatorTotals4, 3), 0,
     {1, 2, 3, 4, 5}, {}},
    {"operator count and date", 'o', "5;3;12;1-2-2026 8:05", OperatorTotals5(), 0, {}, {12, 1, 2, 2026, 8, 5}},
    {"operator date cut", 'o', "5;3;12;1-2-", OperatorTotals5(), kShort, {}, {12, 1, 2}},
    {"operator five amounts and a count", 'o', "2;1;9;8;7;6;5;4", OpAmounts5Count(&CLumoFP::ReadOperatorTotals2, 1), 0,
     {9, 8, 7, 6, 5}, {4}},
};

// The variant is set on every case because all cases share one fixture, and a variant-1 case would
// otherwise carry over into the next.
TEST_F(TotalsTest, AnswerLayouts) {
  for (const LayoutCase& c : kLayouts) {
    ASSERT_EQ(0, fp.SetProtocolVariant(c.variant));
    // Queues the answer this case's call will consume.
    peer.Answer(c.cmd, c.answer);
    Outputs o;
    EXPECT_EQ(c.result, c.call(fp, o)) << c.what;
    for (size_t i = 0; i < 8; ++i)
      EXPECT_DOUBLE_EQ(i < c.amounts.size() ? c.amounts[i] : kUnread, o.a[i]) << c.what << " amount " << i;
    for (size_t i = 0; i < 8; ++i)
      EXPECT_EQ(i < c.counts.size() ? c.counts[i] : 7u, o.u[i]) << c.what << " count " << i;
  }
}

TEST_F(TotalsTest, LongTotalsRecord) {
  // The extended record is filled like ReadTotals1 but longer. After the selector comes count[0] =
  // 1, then the pairs (2, 3.5) through (10, 11.5), giving six counts and five amounts.
  peer.Answer('n', "1;1;2;3.5;4;5.5;6;7.5;8;9.5;10;11.5");
  TotalsRecord t;
  EXPECT_EQ(0, fp.ReadTotals1Extended(1, &t));
  const uint32_t counts[6] = {1, 2, 4, 6, 8, 10};
  const double amounts[5] = {3.5, 5.5, 7.5, 9.5, 11.5};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(counts[i], t.count[i]) << i;
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(amounts[i], t.amount[i]) << i;

  // Only three pairs arrive where five are needed, so the extended read reports a short answer.
  peer.Answer('n', "1;1;2;3.5;4;5.5;6;7.5");
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.ReadTotals1Extended(1, &t));
}

// Each answer is parsed on its own: a shorter one after a longer one does
// not borrow the longer one's bytes.
TEST_F(TotalsTest, OnlyTheBytesReceivedAreParsed) {
  Outputs o;
  // The six-field answer fills all five amounts.
  peer.Answer('n', "0;1;2;3;4;5");
  EXPECT_EQ(0, Amounts5(&CLumoFP::ReadTotals0)(fp, o));
  // The shorter answer must fail on its own bytes, even though the longer answer before it would
  // have had enough fields.
  peer.Answer('n', "0;1;2");
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, Amounts5(&CLumoFP::ReadTotals0)(fp, o));
}

TEST_F(TotalsTest, RefusalsAndEmptyAnswers) {
  Outputs o;
  // A nonzero status in the answer is returned as the call's result, unchanged.
  peer.Status('m', 0x41);
  EXPECT_EQ(0x41, Registers3()(fp, o));
  // A zero status with no data is still a short answer. a[0] keeps kUnread, showing nothing was
  // written.
  peer.Status('n', 0);
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, Amounts5(&CLumoFP::ReadTotals0)(fp, o));
  EXPECT_DOUBLE_EQ(kUnread, o.a[0]);
}

}  // namespace
}  // namespace cmdtest
