// ErrorRecord: the player's error report, the error codes of its parser, audio
// decoder and video decoder and an optional static message. A record is ok
// when all four words are zero; ErrorMessage gives the text scripts see.
#pragma once

#include <cstdint>

struct ErrorRecord {
  int32_t parserError = 0;
  int32_t audioDecoderError = 0;
  int32_t videoDecoderError = 0;
  const char* message = nullptr;  // static text, or null

  bool IsOk() const {
    return parserError == 0 && audioDecoderError == 0 && videoDecoderError == 0 &&
           message == nullptr;
  }
};

// The message when set, else the text of the first non-zero code (parser,
// then audio decoder, then video decoder); "" for an ok record.
const char* ErrorMessage(const ErrorRecord& record);
