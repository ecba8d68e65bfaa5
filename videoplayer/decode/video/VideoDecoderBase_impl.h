// The member definitions of VideoDecoderBase, for the codec files that
// instantiate it (VpxDecoder.cc, Dav1dDecoder.cc) and nothing else: each codec
// instantiates its own pipeline, so the shared one names no codec.
#pragma once

#include <memory>

#include "decode/convert/ConvertPicture.h"
#include "decode/video/LatePictures.h"
#include "decode/video/VideoDecoderBase.h"
#include "vesk.h"

template <class Pictures, class Buffers>
VideoDecoderBase<Pictures, Buffers>::VideoDecoderBase(const Names& names,
                                                      const VideoMetadata* metadata,
                                                      PacketQueue* packets)
    : m_metadata(metadata),
      m_names(names),
      m_flushMutex(names.owner, "m_flushMutex", 0),
      m_poolMutex(names.owner, "m_poolMutex", 0),
      m_yuvPool(m_poolMutex),
      m_videoFramePool(m_poolMutex),
      m_buffers(m_poolMutex),
      m_yuvQueue(PictureLimit{kQueueLimit, kYuvQueueBytes},
                 static_cast<FrameOwner<YuvFrame>*>(this)),
      m_packetQueue(packets),
      m_frameQueue(PictureLimit{kQueueLimit, kPictureQueueBytes},
                   static_cast<FrameOwner<VideoFrame>*>(this)) {}

template <class Pictures, class Buffers>
void VideoDecoderBase<Pictures, Buffers>::StartDecoding() {
  // The consumer first, so that it is waiting when the first picture comes.
  m_convertThread = ZemThread(&VideoDecoderBase::ConvertThread, this, m_names.convertThread);
  m_decodeThread = ZemThread(&VideoDecoderBase::DecodeThread, this, m_names.decodeThread);
}

template <class Pictures, class Buffers>
void VideoDecoderBase<Pictures, Buffers>::StopDecoding() {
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

template <class Pictures, class Buffers>
bool VideoDecoderBase<Pictures, Buffers>::FlushForSeek(uint32_t seekNumber) {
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
template <class Pictures, class Buffers>
bool VideoDecoderBase<Pictures, Buffers>::CatchUpWithSeek(uint32_t seekNumber) {
  ZemScopedLock lock(m_flushMutex);
  if (m_passedSeek.load() >= seekNumber) return true;
  if (!m_stop.load()) m_frameQueue.Flush();
  return false;
}

template <class Pictures, class Buffers>
void VideoDecoderBase<Pictures, Buffers>::DecodeThread() {
  tmTaskletZone zone(2, m_names.decodeZone);
  Pictures pictures = MakePictures(&m_buffers);
  pictures.Open();
  while (!m_stop.load()) {
    // Out of packets for now or for good: the pictures the codec holds go on
    // rather than wait for packets that may be long in coming.
    if (pictures.HoldsPictures() && m_packetQueue->Size() == 0) HandOnHeld(pictures);
    std::unique_ptr<IEncodedFrame> packet = m_packetQueue->Pop();
    if (!packet) {
      m_yuvQueue.SetFinished();
      if (!m_packetQueue->AwaitReopen(m_stop)) break;
      continue;
    }
    if (packet->IsFlushMarker()) {
      pictures.Flush();
      if (!FlushForSeek(packet->GetSeekNumber())) break;
      continue;
    }
    DecodePacket(*packet, pictures);
  }
  pictures.Close();
}

template <class Pictures, class Buffers>
void VideoDecoderBase<Pictures, Buffers>::DecodePacket(const IEncodedFrame& packet,
                                                       Pictures& pictures) {
  const int32_t count = packet.GetChunkCount();
  const PictureTag tag{packet.GetTimestamp(), packet.IsPreroll(), false};
  for (int32_t i = 0; i < count && !m_stop.load(); ++i) {
    const uint8_t* alpha = nullptr;
    uint32_t alphaSize = 0;
    const bool hasAlpha = packet.GetAlphaData(&alpha, &alphaSize);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!packet.GetChunk(i, &data, &size)) data = nullptr;
    if (!pictures.DecodeChunk(tag, hasAlpha, alpha, alphaSize, data, size)) {
      OnUndecodable(pictures.FailureTime());
    }
    HandOn(pictures);
  }
}

template <class Pictures, class Buffers>
void VideoDecoderBase<Pictures, Buffers>::HandOn(Pictures& pictures) {
  pictures.TakePictures(
      [this](const PictureTag& tag) { return Admits(tag); },
      [this](const YuvFrame::Geometry& geometry) { return m_yuvPool.Acquire(geometry); },
      [this, &pictures](YuvFrame* frame) {
        OnPictureHandedOn(pictures, m_yuvQueue.IsFullOrFinished());
        m_yuvQueue.Push(frame);
      });
  if (MetUnconvertible(pictures)) m_error.store(VideoDecoderError::kUnsupportedCodec);
}

template <class Pictures, class Buffers>
void VideoDecoderBase<Pictures, Buffers>::HandOnHeld(Pictures& pictures) {
  if (!pictures.Drain()) OnUndecodable(pictures.FailureTime());
  HandOn(pictures);
}

template <class Pictures, class Buffers>
bool VideoDecoderBase<Pictures, Buffers>::Admits(const PictureTag& tag) {
  if (tag.preroll) {
    m_skipUntil.store(0);
    return false;
  }
  if (!IsInTime(tag)) {
    CountLatePictureDropped();
    m_lateDrops.fetch_add(1);
    return false;
  }
  return true;
}

template <class Pictures, class Buffers>
bool VideoDecoderBase<Pictures, Buffers>::IsInTime(const PictureTag& tag) const {
  // Unsigned, as the threshold is never negative and 0 lets everything pass.
  const uint64_t ts = static_cast<uint64_t>(tag.timestamp);
  const uint64_t skipUntil = static_cast<uint64_t>(m_skipUntil.load());
  if (ts >= skipUntil) return true;
  return skipUntil - ts <= kKeyFrameAllowance && tag.keyFrame;
}

template <class Pictures, class Buffers>
void VideoDecoderBase<Pictures, Buffers>::ConvertThread() {
  tmTaskletZone zone(2, m_names.convertZone);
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

template <class Pictures, class Buffers>
void VideoDecoderBase<Pictures, Buffers>::ConvertOne(OwnedFrame<YuvFrame> yuv) {
  // A BGRA picture is taken only when it can be queued at once: at 4K a
  // converted picture waiting for room would hold another 33 MB.
  if (!m_frameQueue.AwaitRoom()) return;
  // A late picture is dropped only when a newer one is already waiting, so
  // the newest available picture always reaches the output.
  if (static_cast<uint64_t>(yuv->timestamp) < static_cast<uint64_t>(m_skipUntil.load()) &&
      m_yuvQueue.Size() != 0) {
    CountLatePictureDropped();
    m_lateDrops.fetch_add(1);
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
