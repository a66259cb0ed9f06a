// Code-page conversion of a command-file text with the UTF-8 to 1251 table.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "codepage.h"

#ifndef DATA_BUILD_DIR
#define DATA_BUILD_DIR "."
#endif

namespace {

constexpr size_t kTextBytes = 2048;
const char kTableFile[] = "UTF-8.1251";

// Loads the table from the current folder, else from the build's data folder.
bool LoadTable() {
  if (access(kTableFile, R_OK) == 0) return LoadCodePageTable("UTF-8") == 1;
  char here[4096];
  if (!getcwd(here, sizeof here) || chdir(DATA_BUILD_DIR) != 0) return false;
  bool ok = access(kTableFile, R_OK) == 0 && LoadCodePageTable("UTF-8") == 1;
  return chdir(here) == 0 && ok;
}

// Receipt-like lines, mostly Cyrillic, cut to whole characters.
std::string SampleText() {
  const std::string line = u8"Хляб бял, 1 бр. x 1.20 = 1.20 Б; Мляко прясно 3% x 2 = 4.70 Б\n";
  std::string text;
  while (text.size() + line.size() <= kTextBytes) text += line;
  for (size_t i = 0; i < line.size();) {
    const size_t n = (line[i] & 0xE0) == 0xC0 ? 2 : 1;  // ASCII or two-byte Cyrillic
    if (text.size() + n > kTextBytes) break;
    text.append(line, i, n);
    i += n;
  }
  return text;
}

void BM_ToPrinterCodePage(benchmark::State& state) {
  if (!LoadTable()) {
    state.SkipWithError("table UTF-8.1251 not found (build target codepage_tables)");
    return;
  }
  const std::string text = SampleText();
  size_t out = 0;
  for (auto _ : state) {
    std::string converted = ToPrinterCodePage(text);
    out = converted.size();
    benchmark::DoNotOptimize(converted);
  }
  FreeCodePageTable();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["in_bytes"] = static_cast<double>(text.size());
  state.counters["out_bytes"] = static_cast<double>(out);
}
BENCHMARK(BM_ToPrinterCodePage)->Unit(benchmark::kMicrosecond);

}  // namespace
