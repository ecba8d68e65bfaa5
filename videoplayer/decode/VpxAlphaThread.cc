#include "decode/VpxAlphaThread.h"

#include "vesk.h"

bool VpxAlphaThread::Start(vpx_codec_ctx_t* context) {
  if (IsRunning()) return true;
  m_context = context;
  m_stop.store(false);
  m_thread = ZemThread(&VpxAlphaThread::Run, this, "VPX alpha");
  return IsRunning();
}

void VpxAlphaThread::Stop() {
  if (!IsRunning()) return;
  if (m_pending) Finish();
  m_stop.store(true);
  m_begin.Signal();
  m_thread.Join();
}

void VpxAlphaThread::Begin(const uint8_t* data, uint32_t size) {
  m_data = data;
  m_size = size;
  m_pending = true;
  m_begin.Signal();
}

bool VpxAlphaThread::Finish() {
  if (!m_pending) return false;
  m_done.Wait();
  m_pending = false;
  return m_ok;
}

void VpxAlphaThread::Run() {
  tmTaskletZone zone(2, "VpxDecoder::AlphaThread");
  for (;;) {
    m_begin.Wait();
    if (m_stop.load()) return;
    m_ok = vpx_codec_decode(m_context, m_data, m_size, nullptr, 0) == VPX_CODEC_OK;
    m_done.Signal();
  }
}
