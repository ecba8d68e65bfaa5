#include "decode/Dav1dDecoder.h"

#include <memory>

#include "decode/ConvertPicture.h"
#include "decode/LatePictures.h"
#include "decode/Dav1dPictureDecoder.h"
#include "vesk.h"

Dav1dDecoder::Dav1dDecoder(const VideoMetadata* metadata, PacketQueue* packets)
    : m_flushMutex("Dav1dDecoder", "m_flushMutex", 0),
      m_poolMutex("Dav1dDecoder", "m_poolMutex", 0),
      m_yuvPool(m_poolMutex),
      m_videoFramePool(m_poolMutex),
      m_pictureBuffers(m_poolMutex),
      m_yuvQueue(CountLimit{kQueueLimit}, static_cast<FrameOwner<YuvFrame>*>(this)),
      m_packetQueue(packets),
      m_frameQueue(CountLimit{kQueueLimit}, static_cast<FrameOwner<VideoFrame>*>(this)),
      m_metadata(metadata) {
  if (metadata->codec != VideoCodec::AV1) {
    m_error = VideoDecoderError::kUnsupportedCodec;
    return;
  }
  // The consumer first, so that it is waiting when the first picture comes.
  m_convertThread = ZemThread(&Dav1dDecoder::ConvertThread, this, "AV1 convert");
  m_decodeThread = ZemThread(&Dav1dDecoder::DecodeThread, this, "AV1 decode");
}

Dav1dDecoder::~Dav1dDecoder() {
  {
    ZemScopedLock lock(m_flushMutex);
    m_frameQueue.SetFinished();
    m_yuvQueue.SetFinished();
    m_stop.store(true);
  }
  // The threads may wait for their input to reopen: they re-test m_stop.
  if (m_packetQueue != nullptr) m_packetQueue->Wake();
  m_yuvQueue.Wake();
  if (m_decodeThread.IsJoinable()) m_decodeThread.Join();
  if (m_convertThread.IsJoinable()) m_convertThread.Join();
  // The queues hand their frames back to the pools as they are destroyed;
  // the pools then free every frame.
}

bool Dav1dDecoder::FlushForSeek(uint32_t seekNumber) {
  ZemScopedLock lock(m_flushMutex);
  if (m_stop.load()) return false;
  m_frameQueue.Flush();
  m_yuvQueue.Flush();
  // The marker goes first into the emptied queue, so that the conversion
  // thread also discards a picture it was converting during this flush.
  if (YuvFrame* marker = YuvFrame::AllocateMarker()) {
    marker->timestamp = seekNumber;
    m_yuvQueue.Push(marker);
  } else {
    m_passedSeek.store(seekNumber);  // without a marker, this flush is the last word
  }
  m_skipUntil.store(0);
  return true;
}

// Under m_flushMutex, like the conversion thread's flush for the marker, so
// that flush and the number it records cannot come between the test and
// this flush (which would lose the first pictures after the seek).
bool Dav1dDecoder::CatchUpWithSeek(uint32_t seekNumber) {
  ZemScopedLock lock(m_flushMutex);
  if (m_passedSeek.load() >= seekNumber) return true;
  if (!m_stop.load()) m_frameQueue.Flush();
  return false;
}

void Dav1dDecoder::DecodeThread() {
  tmTaskletZone zone(2, "Dav1dDecoder::DecodeThread");
  Dav1dPictureDecoder pictures(&m_pictureBuffers);
  pictures.Open();
  while (!m_stop.load()) {
    std::unique_ptr<IEncodedFrame> packet = m_packetQueue->Pop();
    if (!packet) {
      m_yuvQueue.SetFinished();
      if (!m_packetQueue->AwaitReopen(m_stop)) break;
      continue;
    }
    if (packet->IsFlushMarker()) {
      if (!FlushForSeek(packet->GetSeekNumber())) break;
      continue;
    }
    DecodePacket(*packet, pictures);
  }
  pictures.Close();
}

void Dav1dDecoder::DecodePacket(const IEncodedFrame& packet, Dav1dPictureDecoder& pictures) {
  const int32_t count = packet.GetChunkCount();
  const int64_t timestamp = packet.GetTimestamp();
  for (int32_t i = 0; i < count && !m_stop.load(); ++i) {
    const uint8_t* alpha = nullptr;
    uint32_t alphaSize = 0;
    const bool hasAlpha = packet.GetAlphaData(&alpha, &alphaSize);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!packet.GetChunk(i, &data, &size)) data = nullptr;
    if (!pictures.DecodeChunk(hasAlpha, alpha, alphaSize, data, size)) continue;
    if (packet.IsPreroll()) {
      m_skipUntil.store(0);
      continue;
    }
    if (!IsInTime(timestamp, pictures)) {
      CountLatePictureDropped();
      continue;
    }
    pictures.TakePictures(
        [this](const YuvFrame::Geometry& geometry) { return m_yuvPool.Acquire(geometry); },
        [this, timestamp](YuvFrame* frame) {
          frame->timestamp = timestamp;
          m_yuvQueue.Push(frame);
        });
  }
}

bool Dav1dDecoder::IsInTime(int64_t timestamp, Dav1dPictureDecoder& pictures) {
  // Unsigned, as the threshold is never negative and 0 lets everything pass.
  const uint64_t ts = static_cast<uint64_t>(timestamp);
  const uint64_t skipUntil = static_cast<uint64_t>(m_skipUntil.load());
  if (ts >= skipUntil) return true;
  return skipUntil - ts <= kKeyFrameAllowance && pictures.LastFrameWasKeyFrame();
}

void Dav1dDecoder::ConvertThread() {
  tmTaskletZone zone(2, "Dav1dDecoder::ConvertThread");
  while (!m_stop.load()) {
    OwnedFrame<YuvFrame> yuv = m_yuvQueue.Pop();
    if (!yuv) {
      m_frameQueue.SetFinished();
      if (!m_yuvQueue.AwaitReopen(m_stop)) break;
      continue;
    }
    if (yuv->IsMarker()) {
      ZemScopedLock lock(m_flushMutex);
      if (!m_stop.load()) {
        m_frameQueue.Flush();
        m_passedSeek.store(static_cast<uint32_t>(yuv->timestamp));
      }
      continue;  // the marker is freed by its owner
    }
    ConvertOne(std::move(yuv));
  }
}

void Dav1dDecoder::ConvertOne(OwnedFrame<YuvFrame> yuv) {
  // A late picture is dropped only when a newer one is already waiting, so
  // the newest available picture always reaches the output.
  if (static_cast<uint64_t>(yuv->timestamp) < static_cast<uint64_t>(m_skipUntil.load()) &&
      m_yuvQueue.Size() != 0) {
    CountLatePictureDropped();
    return;
  }
  VideoFrame* video = m_videoFramePool.Acquire({yuv->width, yuv->height});
  if (video == nullptr) return;
  video->width = yuv->width;
  video->height = yuv->height;
  video->timestamp = yuv->timestamp;
  ConvertPicture(*yuv.Get(), *video);
  m_frameQueue.Push(video);
}
