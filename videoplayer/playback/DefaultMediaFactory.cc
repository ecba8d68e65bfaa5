// The media factory over the module's real parser and decoders.
#include "decode/CreateVideoDecoder.h"
#include "playback/IMediaFactory.h"

namespace {

class DefaultFactory final : public IMediaFactory {
 public:
  ZemTrackedPtr<IVideoContainerParser> CreateParser(IZemStream* stream, int32_t flags,
                                                    int32_t audioTrackIndex, bool loop) override {
    return CreateVideoContainerParser(stream, flags, audioTrackIndex, loop);
  }
  ZemTrackedPtr<IVideoDecoder> CreateVideoDecoder(
      const VideoMetadata* metadata, IVideoContainerParser::VideoPacketQueue* packets) override {
    // The leading :: is needed: inside the class the plain name finds this method, which would
    // then call itself. CreateAudioDecoder needs it for the same reason.
    return ::CreateVideoDecoder(metadata, packets);
  }
  ZemTrackedPtr<IAudioDecoder> CreateAudioDecoder(
      const AudioMetadata* metadata, IVideoContainerParser::AudioPacketQueue* packets) override {
    return ::CreateAudioDecoder(metadata, packets);
  }
};

}  // namespace

IMediaFactory& DefaultMediaFactory() {
  // Built on the first call, with initialization that is thread-safe by the language. The factory
  // has no data members, so callers can share it.
  static DefaultFactory factory;
  return factory;
}
