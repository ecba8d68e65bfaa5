// Log channels: the latest lines are kept for the host to read back, and
// every line is echoed to standard error when VESK_LOG_STDERR is set.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "VeskHost.h"

namespace {
struct Log {
  std::mutex mutex;
  std::deque<vesk_host::LogLine> lines;
};
Log& TheLog() {
  static Log* log = new Log;
  return *log;
}
}  // namespace

void ZEM::LogFuncChannel(const LogChannel& channel, int32_t type, int32_t, const char* text, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, text);
  std::vsnprintf(buffer, sizeof buffer, text, args);
  va_end(args);
  std::string name = std::string(channel.module) + "/" + channel.name;
  if (std::getenv("VESK_LOG_STDERR") != nullptr)
    std::fprintf(stderr, "[%s] %s\n", name.c_str(), buffer);
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.lines.push_back({name, type, buffer});
  if (log.lines.size() > vesk_host::kLogLinesKept) log.lines.pop_front();
}

std::vector<vesk_host::LogLine> vesk_host::LogLines() {
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  return {log.lines.begin(), log.lines.end()};
}

void vesk_host::ClearLog() {
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.lines.clear();
}
