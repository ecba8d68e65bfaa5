/*
 * Builds the WebM parser as a tracked block and hands it out, owned, behind the abstract
 * interface.
 */
#include "demux/IVideoContainerParser.h"

#include "demux/DemuxAllocationSites.h"
#include "demux/WebMParser.h"

ZemTrackedPtr<IVideoContainerParser> CreateVideoContainerParser(IZemStream* stream, int32_t flags,
                                                                int32_t audioTrackIndex,
                                                                bool loop) {
  // The constructor starts the reader thread, so the stream may already be in use on return.
  return ZemTrackedPtr<IVideoContainerParser>(
      ZemNewTracked<WebMParser>(demux_sites::kParserTag, demux_sites::kFactoryFile,
                                demux_sites::kParserSite, stream, flags, audioTrackIndex, loop));
}
