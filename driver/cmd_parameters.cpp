// The parameter record: 'e' reads a four-digit number and four to nine
// flags, 'E' writes them back in the layout they came in.
#include <cstring>
#include <initializer_list>

#include "answer_layout.h"
#include "cmd_request.h"
#include "lumo_fp.h"
#include "totals_parameters.h"

namespace {

constexpr unsigned kMaxNumber = 9999;

const Layout kPlainParameters = {0, "%04u;%1u;%1u;%1u;%1u"};
const Layout kFlag5Parameters = {0, "%04u;%1u;%1u;%1u;%1u;%1u"};

// Tried in this order; flags 6 to 9 are read into extras.
struct RecordLayout {
  Layout layout;
  uint32_t marks;      // layout marks of a record read by it
  bool sixthAsIs;      // flag 6 stored whole as layoutFlags
};

const RecordLayout kRecordLayouts[] = {
    {{0, "%04hu;%1u;%1u;%1u;%1u;%1u;%1u;%1u;%1u;%1u"}, kParamSevenFlags | kParamNineFlags, false},
    {{0, "%04hu;%1u;%1u;%1u;%1u;%1u;%1u;%1u"}, kParamSevenFlags, false},
    {{0, "%04hu;%1u;%1u;%1u;%1u;%1u;%1u"}, 0, true},
    {{0, "%04hu;%1u;%1u;%1u;%1u;%1u"}, 0, false},
    {{0, "%04hu;%1u;%1u;%1u;%1u"}, 0, false},
};

char OnOff(uint32_t flag) { return flag ? '1' : '0'; }

RequestData& Flags(RequestData& d, std::initializer_list<uint32_t> flags) {
  for (uint32_t f : flags) d.Char(';').Char(OnOff(f));
  return d;
}

}  // namespace

FpResult CLumoFP::ReadParameters(unsigned* number, unsigned* flag1, unsigned* flag2,
                                 unsigned* flag3, unsigned* flag4) {
  if (!number || !flag1 || !flag2 || !flag3 || !flag4) return FP_ERR_INPUT;
  const FieldTarget t[] = {number, flag1, flag2, flag3, flag4};
  return SendReadLayout(*this, 'e', RequestData(), kPlainParameters, t);
}

FpResult CLumoFP::ReadParameterFlag5(unsigned* flag5) {
  if (flag5 == nullptr) return FP_ERR_INPUT;
  const FieldTarget t[] = {{}, {}, {}, {}, {}, flag5};
  return SendReadLayout(*this, 'e', RequestData(), kFlag5Parameters, t);
}

FpResult CLumoFP::ReadParameterRecord(ParameterRecord* record) {
  if (record == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'e', &a);
  if (r != FP_OK) return r;
  memset(record, 0, sizeof *record);
  ParameterRecord& p = *record;
  for (const RecordLayout& row : kRecordLayouts) {
    unsigned extra[4] = {};
    const FieldTarget t[] = {&p.number, &p.flag1, &p.flag2, &p.flag3, &p.flag4, &p.flag5,
                             row.sixthAsIs ? &p.layoutFlags : &extra[0],
                             &extra[1], &extra[2], &extra[3]};
    if (!ReadsAll(a, row.layout, t)) continue;
    if (row.marks != 0) {
      // One bit each: a flag read as any digit but 0 is on.
      p.layoutFlags = row.marks;
      for (int i = 0; i < 4; ++i)
        if (extra[i]) p.layoutFlags |= 1u << i;
    }
    return FP_OK;
  }
  return FP_ERR_ANSWER_CONTENT;
}

FpResult CLumoFP::ProgramParameters(unsigned number, int flag1, int flag2, int flag3,
                                    int flag4) {
  if (number > kMaxNumber) return FP_ERR_INPUT;
  RequestData d;
  d.Format("%04u", number);
  Flags(d, {flag1 != 0, flag2 != 0, flag3 != 0, flag4 != 0});
  return SendWait(*this, 'E', d);
}

FpResult CLumoFP::ProgramParameterRecord(const ParameterRecord* record) {
  if (record == nullptr || record->number > kMaxNumber) return FP_ERR_INPUT;
  const ParameterRecord& p = *record;
  const uint32_t lf = p.layoutFlags;
  RequestData d;
  d.Format("%04u", static_cast<unsigned>(p.number));
  Flags(d, {p.flag1, p.flag2, p.flag3, p.flag4, p.flag5});
  if (!(lf & kParamSevenFlags)) {
    Flags(d, {lf});
  } else {
    Flags(d, {lf & 1u, lf & 2u});
    if (lf & kParamNineFlags) Flags(d, {lf & 4u, lf & 8u});
  }
  return SendWait(*this, 'E', d);
}

FpResult CLumoFP::SetParameterFlag5(bool value) {
  ParameterRecord record;
  FpResult r = ReadParameterRecord(&record);
  if (r != FP_OK) return r;
  // Back in its own layout, so flags 6 to 9 of a longer record survive.
  record.flag5 = value ? 1 : 0;
  return ProgramParameterRecord(&record);
}
