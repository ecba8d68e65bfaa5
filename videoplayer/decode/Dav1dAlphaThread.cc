/*
 * Hands one job at a time to a second thread: Begin stores the input and signals, Run calls the
 * job and signals back, and Finish waits and returns the result. Each Begin needs its Finish
 * before the next.
 */
#include "decode/Dav1dAlphaThread.h"

#include "vesk.h"

bool Dav1dAlphaThread::Start(Job job, void* context) {
  if (IsRunning()) return true;
  m_job = job;
  m_context = context;
  m_stop.store(false);
  m_thread = ZemThread(&Dav1dAlphaThread::Run, this, "AV1 alpha");
  return IsRunning();
}

void Dav1dAlphaThread::Stop() {
  if (!IsRunning()) return;
  // Waits for the job under way, so m_pending is clear before the thread ends.
  if (m_pending) Finish();
  m_stop.store(true);
  m_begin.Signal();
  m_thread.Join();
}

void Dav1dAlphaThread::Begin(const uint8_t* data, uint32_t size) {
  m_data = data;
  m_size = size;
  m_pending = true;
  m_begin.Signal();
}

bool Dav1dAlphaThread::Finish() {
  if (!m_pending) return false;
  m_done.Wait();
  m_pending = false;
  return m_ok;
}

void Dav1dAlphaThread::Run() {
  tmTaskletZone zone(2, "Dav1dDecoder::AlphaThread");
  for (;;) {
    m_begin.Wait();
    if (m_stop.load()) return;
    m_ok = m_job(m_context, m_data, m_size);
    m_done.Signal();
  }
}
