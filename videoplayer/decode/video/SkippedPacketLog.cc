#include "decode/video/SkippedPacketLog.h"

#include <cinttypes>

#include "vesk.h"

namespace {

const ZEM::LogChannel kLogChannel = {"_videoplayer", "Main"};
constexpr int64_t kNsPerMs = 1000000;

}  // namespace

void SkippedPacketLog::Skipped(int64_t timestamp) {
  if (m_logged) return;
  m_logged = true;
  ZEM::LogFuncChannel(kLogChannel, 0, 0,
                      "%s: skipped a packet at %" PRId64
                      " ms that could not be decoded (later ones are skipped unlogged)",
                      m_decoder, timestamp / kNsPerMs);
}
