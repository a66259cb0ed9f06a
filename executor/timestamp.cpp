// The run's timestamps.
#include "timestamp.h"

#include <cstdio>

std::string MakeTimestamp(struct tm* tm) {
  time_t now = time(nullptr);
  struct tm local {};
  // localtime_r fills a local struct. tm_year counts from 1900 and tm_mon from 0, hence the
  // additions.
  localtime_r(&now, &local);
  if (tm) *tm = local;
  char text[64];
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}
