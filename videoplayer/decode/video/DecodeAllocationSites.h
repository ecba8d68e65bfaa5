// The tags and call sites ("file:line") under which the decode stage takes its
// tracked blocks. These are fixed identifiers, read by scripts and tests: the
// numbers are not line numbers and stay as they are when the code moves.
#pragma once

#include <cstdint>

namespace decode_sites {

constexpr char kVideoFactoryFile[] = "IVideoDecoder";
constexpr char kVideoDecoderTag[] = "CreateVideoDecoder/VpxDecoder";
constexpr int32_t kVideoDecoderSite = 15;

constexpr char kAudioFactoryFile[] = "IAudioDecoder";
constexpr char kAudioDecoderTag[] = "CreateAudioDecoder/VorbisDecoder";
constexpr int32_t kAudioDecoderSite = 21;
constexpr char kOpusDecoderTag[] = "CreateAudioDecoder/OpusDecoder";
constexpr int32_t kOpusDecoderSite = 27;

constexpr char kOpusFile[] = "OpusDecoder";
constexpr char kOpusStateTag[] = "OpusDecoder::m_decoder";
constexpr int32_t kOpusStateSite = 60;
constexpr char kOpusScratchTag[] = "OpusDecoder::m_scratch";
constexpr int32_t kOpusScratchSite = 66;

constexpr char kFrameBuffersFile[] = "VpxFrameBuffers";
constexpr char kFrameBufferTag[] = "VpxDecoder::FrameBuffer";
constexpr int32_t kFrameBufferSite = 47;

constexpr char kDav1dDecoderTag[] = "CreateVideoDecoder/Dav1dDecoder";
constexpr int32_t kDav1dDecoderSite = 19;
constexpr char kPictureBuffersFile[] = "Dav1dPictureBuffers";
constexpr char kPictureBufferTag[] = "Dav1dDecoder::PictureBuffer";
constexpr int32_t kPictureBufferSite = 52;

}  // namespace decode_sites
