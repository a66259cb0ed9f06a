// What can stand in a log's place, and which of these take a line.
#include "log_target.h"

#include <sys/stat.h>

LogTarget LogTargetOf(mode_t mode) {
  if (S_ISREG(mode)) return LogTarget::kFile;
  if (S_ISCHR(mode)) return LogTarget::kDevice;
  if (S_ISFIFO(mode)) return LogTarget::kFifo;
  return LogTarget::kOther;
}

LogTarget LogTargetAt(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return LogTarget::kMissing;
  return LogTargetOf(st.st_mode);
}

bool TakesLogLine(LogTarget target) { return target != LogTarget::kOther; }

bool KeepsLogLines(LogTarget target) { return target == LogTarget::kFile; }

bool ServesAsConsoleLog(LogTarget target) {
  return TakesLogLine(target) && target != LogTarget::kFifo;
}
