// What a reader of karvo's outputs sees: the result file through a strict XML
// parser, and the log line as the console splits it.
#pragma once

#include <string>

#include "process.h"

namespace result_check {

struct ParsedResult {
  bool wellFormed = false;
  std::string text;  // "element.name=value" lines, or the parser's message
};

// The result file read in the encoding its declaration names.
inline ParsedResult ParseResultFile(const std::string& path) {
  test_support::RunResult run = test_support::RunProgram(PYTHON3_BIN, {RESULT_CHECK_SCRIPT, path});
  ParsedResult r;
  r.wellFormed = run.status == 0;
  r.text = run.out + run.err;
  return r;
}

// The value of one attribute ("KalvexPellinOutput.ErrorDescription"), up to
// its line end; empty when missing.
inline std::string Attribute(const ParsedResult& r, const std::string& key) {
  const std::string all = "\n" + r.text;
  size_t at = all.find("\n" + key + "=");
  if (at == std::string::npos) return std::string();
  at += key.size() + 2;
  return all.substr(at, all.find('\n', at) - at);
}

// One line of four TAB-separated fields, ended by its line feed.
inline bool IsOneLogLine(const std::string& text) {
  size_t tabs = 0, feeds = 0;
  for (char c : text) {
    tabs += c == '\t';
    feeds += c == '\n' || c == '\r';
  }
  return tabs == 3 && feeds == 1 && !text.empty() && text.back() == '\n';
}

}  // namespace result_check
