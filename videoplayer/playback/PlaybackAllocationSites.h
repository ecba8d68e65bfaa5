// The tags and call sites ("file:line") under which the playback stage takes
// its tracked blocks. These are fixed identifiers, read by scripts and tests:
// the numbers are not line numbers and stay as they are when the code moves.
#pragma once

#include <cstdint>

namespace playback_sites {

constexpr char kPlayerFile[] = "videoplayer/VideoPlayer";
constexpr char kControllerTag[] = "VideoPlayer.m_video";
constexpr int32_t kControllerSite = 79;
constexpr char kClearTexturesTag[] = "VideoPlayer::ClearTextures";

constexpr char kDeleterFile[] = "videoplayer/VideoPlayerDeleter";
constexpr char kPlayerDataTag[] = "PlayerData";
constexpr int32_t kPlayerDataSite = 25;
constexpr char kPendingListTag[] = "VideoPlayerDeleter::m_players";

}  // namespace playback_sites
