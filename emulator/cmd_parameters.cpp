// The parameter record: a four-digit number and a row of on/off flags, as
// many as this printer model has (4 to 9).
#include "printer_cmd.h"

namespace fpemu {
namespace cmd {
namespace {

constexpr int kMinFlags = 4;

Answer ReadParameters(PrinterState& s, uint8_t, const std::string& data) {
  if (!data.empty()) return s.Refuse(kSyntax);
  std::string r = Fmt("%04d", s.parameterNumber);
  for (int i = 0; i < s.parameterFlagCount; ++i) r += s.parameterFlags[i] ? ";1" : ";0";
  return Data(r);
}

// NNNN;f;f;f;f[;f...]: four to nine flags, '0' or '1'. Flags the request
// leaves out keep their value; a flag this model lacks may only be sent off.
Answer ProgramParameters(PrinterState& s, uint8_t, const std::string& data) {
  if (s.doc.type != DocType::None) return s.Refuse(kIllegal);
  long number;
  if (data.size() < 4 || !Unsigned(data.substr(0, 4), 9999, &number)) return s.Refuse(kSyntax);
  size_t rest = data.size() - 4;
  int given = static_cast<int>(rest / 2);
  if (rest % 2 != 0 || given < kMinFlags || given > PrinterState::kMaxParameterFlags) return s.Refuse(kSyntax);
  bool flags[PrinterState::kMaxParameterFlags];
  for (int i = 0; i < given; ++i) {
    char sep = data[4 + 2 * i], f = data[5 + 2 * i];
    if (sep != ';' || (f != '0' && f != '1')) return s.Refuse(kSyntax);
    flags[i] = f == '1';
    if (flags[i] && i >= s.parameterFlagCount) return s.Refuse(kSyntax);
  }
  s.parameterNumber = static_cast<int>(number);
  for (int i = 0; i < given && i < s.parameterFlagCount; ++i) s.parameterFlags[i] = flags[i];
  return Ok();
}

const CommandRow kRows[] = {
    {'e', ReadParameters},
    {'E', ProgramParameters},
};

}  // namespace

CommandRows ParameterCommands() { return RowsOf(kRows); }

}  // namespace cmd
}  // namespace fpemu
