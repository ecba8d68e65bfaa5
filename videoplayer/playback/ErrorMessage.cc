#include "playback/ErrorMessage.h"

const char* ErrorMessage(const ErrorRecord& record) {
  if (record.message != nullptr) return record.message;
  switch (record.parserError) {
    case 0: break;
    case 1: return "video stream is invalid (could not read metadata)";
    case 2: return "video stream is corrupt";
    default: return "unexpected error";
  }
  switch (record.audioDecoderError) {
    case 0: break;
    case 1: return "audio codec is not supported";
    default: return "unexpected error";
  }
  switch (record.videoDecoderError) {
    case 0: break;
    case 1: return "video codec is not supported";
    default: return "unexpected error";
  }
  return "";
}
