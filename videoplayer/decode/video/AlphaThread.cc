#include "decode/video/AlphaThread.h"

#include "vesk.h"

bool AlphaThread::Start(Job job, void* context) {
  if (IsRunning()) return true;
  m_job = job;
  m_context = context;
  m_stop.store(false);
  m_thread = ZemThread(&AlphaThread::Run, this, m_threadName);
  return IsRunning();
}

void AlphaThread::Stop() {
  if (!IsRunning()) return;
  if (m_pending) Finish();
  m_stop.store(true);
  m_begin.Signal();
  m_thread.Join();
}

void AlphaThread::Begin(const uint8_t* data, uint32_t size) {
  m_data = data;
  m_size = size;
  m_pending = true;
  m_begin.Signal();
}

bool AlphaThread::Finish() {
  if (!m_pending) return false;
  m_done.Wait();
  m_pending = false;
  return m_ok;
}

void AlphaThread::Run() {
  tmTaskletZone zone(2, m_zone);
  for (;;) {
    m_begin.Wait();
    if (m_stop.load()) return;
    m_ok = m_job(m_context, m_data, m_size);
    m_done.Signal();
  }
}
