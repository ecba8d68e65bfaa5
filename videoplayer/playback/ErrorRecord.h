// ErrorRecord: the error codes of a player's three components, or a fixed
// message. Script-callable members return it; the binding raises the module's
// error when it is not ok.
#pragma once

#include <cstdint>

struct ErrorRecord {
  int32_t parserError = 0;        // the parser's GetError
  int32_t audioDecoderError = 0;  // the audio decoder's GetError
  int32_t videoDecoderError = 0;  // the video decoder's GetError
  const char* message = nullptr;  // a static text, or null

  bool IsOk() const {
    return parserError == 0 && audioDecoderError == 0 && videoDecoderError == 0 &&
           message == nullptr;
  }
};
