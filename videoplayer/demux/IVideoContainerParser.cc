#include "demux/IVideoContainerParser.h"

#include "demux/WebMParser.h"

IVideoContainerParser* CreateVideoContainerParser(IZemStream* stream, int32_t flags,
                                                  int32_t audioTrackIndex, bool loop) {
  return ZemNewTracked<WebMParser>("CreateVideoContainerParser/WebMParser",
                                   "IVideoContainerParser", 11, stream, flags, audioTrackIndex,
                                   loop);
}
