// The run's error text and its line on standard error.
#include "error_text.h"

#include <cstdio>

#include "run_state.h"
#include "texts.h"

void SetErrorText(const std::string& text) {
  if (g_errorText.empty()) CopyBounded(g_errorText, text, kErrorTextSize);
  // One line per message, whatever a path or text inside it holds.
  const std::string line = FieldText(text);
  fwrite(line.data(), 1, line.size(), stderr);
  fputc('\n', stderr);
  fflush(stderr);
}

void SetErrorTextFormat(const char* format, const std::string& a, const std::string& b) {
  // Formatted whole first, so that the cut can keep characters whole.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = snprintf(nullptr, 0, format, a.c_str(), b.c_str());
  if (n < 0) return;
  std::string message(static_cast<size_t>(n) + 1, '\0');
  snprintf(&message[0], message.size(), format, a.c_str(), b.c_str());
#pragma GCC diagnostic pop
  message.resize(static_cast<size_t>(n));
  std::string kept;
  CopyBounded(kept, message, kErrorTextSize);
  SetErrorText(kept);
}
