// AudioTrackChoice: the audio track a player plays as scripts see it
// (audio_stream). It keeps the index the constructor gave and the one last
// asked for; once the metadata is read it resolves an index as the parser
// resolves the constructor's (past the end: the first audio track) and says
// which switch, if any, a choice asks of the controller.
//
// Threads: main thread only. The parser is borrowed per call (null: the
// metadata is not read yet). Not copyable.
#pragma once

#include <cstdint>

#include "demux/IVideoContainerParser.h"
#include "engine/CallError.h"
#include "media/Metadata.h"

class AudioTrackChoice {
 public:
  AudioTrackChoice() = default;
  AudioTrackChoice(const AudioTrackChoice&) = delete;
  AudioTrackChoice& operator=(const AudioTrackChoice&) = delete;

  // A new stream; `index` is the constructor's.
  void Reset(int32_t index);
  // Before the metadata the index asked for, then the one it resolves to
  // (-1: the file has no audio track).
  int32_t Get(IVideoContainerParser* parser) const;
  // A script's choice of track `n`. Before the metadata it is kept (see
  // TakePending). After: kind "index" when `n` names no audio track, kind
  // "value" for a codec that is not decoded (nothing changes then); else
  // `*switchTo` is `n`, or -1 when `n` is the track playing.
  CallError Choose(int32_t n, IVideoContainerParser* parser, int32_t* switchTo);
  // Once the metadata is read: the track a choice made before it switches
  // to, once; -1 for none (the same track, or one not decoded).
  int32_t TakePending(IVideoContainerParser* parser);

 private:
  static int32_t Count(IVideoContainerParser& parser);
  static const TrackMetadata* Find(IVideoContainerParser& parser, int32_t n);
  static int32_t Resolve(IVideoContainerParser& parser, int32_t n);
  static bool IsDecoded(const TrackMetadata& track);

  int32_t m_initial = 0;   // the constructor's index
  int32_t m_wanted = 0;    // the index last asked for
  bool m_pending = false;  // asked before the metadata was read
};
