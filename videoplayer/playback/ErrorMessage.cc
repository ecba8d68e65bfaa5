#include "playback/ErrorMessage.h"

const char* ErrorMessage(const ErrorRecord& record) {
  if (record.message != nullptr) return record.message;
  switch (record.parserError) {
    case ParserError::kNone:
      break;
    case ParserError::kInvalidMetadata:
      return "video stream is invalid (could not read metadata)";
    case ParserError::kCorrupt:
      return "video stream is corrupt";
    default:
      return "unexpected error";
  }
  switch (record.audioDecoderError) {
    case AudioDecoderError::kNone:
      break;
    case AudioDecoderError::kUnsupportedCodec:
      return "audio codec is not supported";
    default:
      return "unexpected error";
  }
  switch (record.videoDecoderError) {
    case VideoDecoderError::kNone:
      break;
    case VideoDecoderError::kUnsupportedCodec:
      return "video codec is not supported";
    default:
      return "unexpected error";
  }
  return "";
}
