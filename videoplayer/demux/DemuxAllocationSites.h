// The tags and call sites ("file:line") under which the demux stage takes its
// tracked blocks. These are fixed identifiers, read by scripts and tests: the
// numbers are not line numbers and stay as they are when the code moves.
#pragma once

#include <cstdint>

namespace demux_sites {

constexpr char kFactoryFile[] = "IVideoContainerParser";
constexpr char kParserTag[] = "CreateVideoContainerParser/WebMParser";
constexpr int32_t kParserSite = 11;

constexpr char kParserFile[] = "WebMParser";
constexpr char kVideoQueueTag[] = "WebMParser.m_videoQueue";
constexpr int32_t kVideoQueueSite = 199;
constexpr char kAudioQueueTag[] = "WebMParser.m_audioQueue";
constexpr int32_t kAudioQueueSite = 204;
constexpr char kDemuxerTag[] = "WebMParser/demuxer";
constexpr int32_t kDemuxerSite = 119;
constexpr char kSetupDataTag[] = "PopulateAudioMetadata/data";
constexpr int32_t kSetupDataSite = 98;
// Flush markers of both queues are counted as video frames.
constexpr char kVideoFrameTag[] = "WebMParser/video frame";
constexpr char kAudioFrameTag[] = "WebMParser/audio frame";
constexpr int32_t kVideoMarkerSite = 442;
constexpr int32_t kAudioMarkerSite = 446;
constexpr int32_t kVideoFrameSite = 467;
constexpr int32_t kAudioFrameSite = 487;
constexpr int32_t kReplayedVideoFrameSite = 517;
constexpr int32_t kReplayedAudioFrameSite = 524;

constexpr char kDemuxerFile[] = "WebmDemuxer";
constexpr char kTrackTag[] = "WebmDemuxer/track";
constexpr int32_t kTrackSite = 350;
constexpr char kCodecPrivateTag[] = "WebmDemuxer/codec private";
constexpr int32_t kCodecPrivateSite = 376;

constexpr char kPacketFile[] = "WebmPacket";
constexpr char kPacketTag[] = "WebmDemuxer/packet";
constexpr int32_t kPacketSite = 17;
constexpr char kAlphaTag[] = "WebmDemuxer/alpha";
constexpr int32_t kAlphaSite = 67;

}  // namespace demux_sites
