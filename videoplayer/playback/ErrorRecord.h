// ErrorRecord: the error codes of a player's three components, or a fixed
// message. Script-callable members return it; the binding raises the module's
// error when it is not ok.
#pragma once

#include <cstdint>
#include <type_traits>

#include "decode/audio/IAudioDecoder.h"
#include "decode/video/IVideoDecoder.h"
#include "demux/IVideoContainerParser.h"

struct ErrorRecord {
  ParserError parserError = ParserError::kNone;                    // the parser's GetError
  AudioDecoderError audioDecoderError = AudioDecoderError::kNone;  // the audio decoder's GetError
  VideoDecoderError videoDecoderError = VideoDecoderError::kNone;  // the video decoder's GetError
  const char* message = nullptr;                                   // a static text, or null

  bool IsOk() const {
    return parserError == ParserError::kNone && audioDecoderError == AudioDecoderError::kNone &&
           videoDecoderError == VideoDecoderError::kNone && message == nullptr;
  }
};

// The record's layout is fixed: every code is stored as a 32-bit integer.
static_assert(std::is_same<std::underlying_type<ParserError>::type, int32_t>::value &&
                  std::is_same<std::underlying_type<AudioDecoderError>::type, int32_t>::value &&
                  std::is_same<std::underlying_type<VideoDecoderError>::type, int32_t>::value,
              "the error codes keep their 32-bit integer representation");
