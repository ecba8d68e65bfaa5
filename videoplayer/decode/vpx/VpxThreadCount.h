// VpxThreadCount: how many worker threads the decode thread gives libvpx, by
// what the stream needs rather than by the core count alone. More threads
// finish a picture sooner but cost CPU in their synchronisation (measured:
// 1080p VP9 on 4 threads with row multi-threading takes about 1.5x the CPU
// of one thread, which still decodes it at several times 30 fps).
//
// The decoder starts on the full count (a quick start, and the most pictures
// per second while its output is taken as fast as it comes). Each picture
// handed on records whether the output queue was full, that is whether the
// decoder was waiting for room. At a key frame, where a new libvpx decoder can
// start, after a window of at least kWindow pictures: when it mostly waited
// (ahead), it drops to the count the picture size needs; when it rarely did
// (behind), it goes back to the full count. Used by the decode thread only.
#pragma once

#include <cstdint>

class VpxThreadCount {
 public:
  static constexpr uint32_t kWindow = 30;
  // The shares of pictures handed on into a full queue at or above which the
  // decoder is ahead, and below which it is behind.
  static constexpr double kAheadShare = 0.5;
  static constexpr double kBehindShare = 0.2;
  // The luma samples one thread is given: 1080p on one, 4K on four.
  static constexpr uint64_t kSamplesPerThread = uint64_t{1920} * 1088;

  explicit VpxThreadCount(uint32_t full);

  // The count to decode with now.
  uint32_t Current() const { return m_current; }
  // One picture handed on; `outputFull` when it met a full output queue.
  void OnPicture(bool outputFull);
  // A key frame of pictures of this size is next: the count to decode it
  // with (a change means a new libvpx decoder from this frame on); starts a
  // new window when it decides.
  uint32_t AtKeyFrame(uint32_t width, uint32_t height);

  // The threads a picture of this size needs, 1 to `full`.
  static uint32_t ForPictureSize(uint32_t width, uint32_t height, uint32_t full);

 private:
  uint32_t m_full;
  uint32_t m_current;
  uint32_t m_pictures = 0;
  uint32_t m_ahead = 0;
};
