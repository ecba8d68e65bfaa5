// CreateVideoDecoder: the video decoder for a track, of the codec family that
// decodes its codec. It names every family, so it stands beside their
// folders rather than in the shared pipeline's.
#pragma once

#include "ZEMMemory.h"
#include "decode/video/IVideoDecoder.h"
#include "media/FrameQueue.h"
#include "media/Metadata.h"

// A VpxDecoder under the tag "CreateVideoDecoder/VpxDecoder" for VP8 and VP9,
// a Dav1dDecoder under "CreateVideoDecoder/Dav1dDecoder" for AV1; null for
// other codecs or when the allocation fails. Both pointers are kept and
// must outlive the decoder.
ZemTrackedPtr<IVideoDecoder> CreateVideoDecoder(const VideoMetadata* metadata,
                                                FrameQueue<IEncodedFrame, CountLimit>* packets);
