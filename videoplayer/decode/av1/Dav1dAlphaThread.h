// Dav1dAlphaThread: the AlphaThread of an AV1 track's decode thread, whose
// job (Dav1dPictureDecoder's alpha decode) touches only the alpha decoder and
// its pictures.
//
// Used by one thread (the decode thread); not copyable. The job's context
// must outlive Stop().
#pragma once

#include "decode/video/AlphaThread.h"

class Dav1dAlphaThread : public AlphaThread {
 public:
  Dav1dAlphaThread() : AlphaThread("AV1 alpha", "Dav1dDecoder::AlphaThread") {}
};
