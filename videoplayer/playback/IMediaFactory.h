// IMediaFactory: how a VideoController makes its parser and decoders. The
// default one calls CreateVideoContainerParser, CreateVideoDecoder and
// CreateAudioDecoder; tests hand the controller one that makes fakes.
//
// Every object made is owned by the caller, which destroys it through its
// interface (concrete classes derive from ZemTrackedObject); null when it
// could not be made.
#pragma once

#include <cstdint>

#include "ZEMMemory.h"
#include "decode/audio/IAudioDecoder.h"
#include "decode/video/IVideoDecoder.h"
#include "demux/IVideoContainerParser.h"

class IMediaFactory {
 public:
  virtual ZemTrackedPtr<IVideoContainerParser> CreateParser(IZemStream* stream, int32_t flags,
                                                            int32_t audioTrackIndex, bool loop) = 0;
  virtual ZemTrackedPtr<IVideoDecoder> CreateVideoDecoder(
      const VideoMetadata* metadata, IVideoContainerParser::VideoPacketQueue* packets) = 0;
  virtual ZemTrackedPtr<IAudioDecoder> CreateAudioDecoder(
      const AudioMetadata* metadata, IVideoContainerParser::AudioPacketQueue* packets) = 0;

 protected:
  ~IMediaFactory() = default;  // never destroyed through this interface
};

// The factory over the module's real parser and decoders; process-wide, never
// destroyed. Defined in its own source file, so that code which never asks for
// it does not need the real classes linked in.
IMediaFactory& DefaultMediaFactory();
