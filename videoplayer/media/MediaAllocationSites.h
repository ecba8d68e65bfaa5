// The tags and call sites ("file:line") under which the shared media records
// take their tracked blocks. These are fixed identifiers, read by scripts and
// tests: the numbers are not line numbers and stay as they are when the code
// moves.
#pragma once

#include <cstdint>

namespace media_sites {

constexpr char kMetadataFile[] = "videoplayer/Metadata";
constexpr char kSetupDataTag[] = "CodecInitializationData/data";
constexpr int32_t kSetupDataSite = 95;
constexpr char kPcmFrameTag[] = "PcmFrame";
constexpr int32_t kPcmFrameSite = 178;
constexpr char kVideoFrameTag[] = "VideoFrame";
constexpr int32_t kVideoFrameSite = 207;
constexpr char kTrackMetadataTag[] = "TrackMetadata";
constexpr int32_t kTrackMetadataSite = 131;

// YUV pictures are counted as the decoder's.
constexpr char kYuvFrameFile[] = "VpxDecoder";
constexpr char kYuvFrameTag[] = "VpxDecoder::YuvFrame";
constexpr int32_t kYuvFrameSite = 573;

}  // namespace media_sites
