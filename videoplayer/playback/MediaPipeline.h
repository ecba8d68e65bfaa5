// MediaPipeline: the parser and the decoders of one playback, and what their
// queues tell the controller: whether enough is buffered, whether playback
// runs low or has ended, whether a decoder can progress. The parser is made
// at construction; the decoders once the metadata is ready (CreateDecoders).
//
// Codecs: a video track whose codec no decoder handles is an error
// (kUnsupportedCodec in GetErrors), not a stream without pictures. A decoder
// that reports an error as soon as it is made (a codec it does not take,
// set-up data it rejects) runs no thread: its output queue would never fill
// nor finish, and buffering would wait for it for good; it is destroyed at
// once and its error kept. Packets that no decoder takes (of such a track, or
// of a decoder given up) are dropped: their queue is kept finished.
//
// Nothing to play: a stream whose tracks give the parser neither a video nor
// an audio packet queue (and no unread audio to play on the clock) is an
// error, or buffering would wait for good: kUnsupportedCodec ("video codec is
// not supported") when every track is of a codec the module does not know,
// else kCorrupt ("video stream is corrupt": a track of a codec it plays or a
// subtitle track, so the playable track is missing or damaged).
//
// Running low: fewer than kLowPcmFrames PCM blocks, or no picture queued.
//
// Threads: main thread, but the destructor (the controller's thread).
// Ownership: owns the parser and the decoders; borrows the factory for
// CreateDecoders and the progress event, which must outlive it. Not copyable.
#pragma once

#include <cstdint>

#include "ZEMMemory.h"
#include "ZemEvent.h"
#include "decode/audio/IAudioDecoder.h"
#include "decode/video/IVideoDecoder.h"
#include "demux/IVideoContainerParser.h"
#include "playback/ErrorRecord.h"
#include "playback/IMediaFactory.h"

class MediaPipeline {
 public:
  static constexpr uint32_t kLowPcmFrames = 10;
  // GetErrors reports this parser code when the parser could not be made
  // (no parser reports it; its text is "unexpected error").
  static constexpr ParserError kParserNotCreated = static_cast<ParserError>(-1);

  // Creates the parser (audio demultiplexed only `withAudio`); every queue
  // notifies `progress` of its changes.
  MediaPipeline(IMediaFactory& factory, IZemStream* stream, bool withAudio, int32_t audioTrackIndex,
                bool looped, ZemEvent* progress);
  // Closes the parser's queues, then destroys the audio decoder, the video
  // decoder and the parser, each joining its threads (the decoders read the
  // parser's queues). Call FinishDecodedQueues first. Once closed, nothing
  // but GetErrors may be asked.
  void Close();
  ~MediaPipeline() { Close(); }
  MediaPipeline(const MediaPipeline&) = delete;
  MediaPipeline& operator=(const MediaPipeline&) = delete;

  IVideoContainerParser* Parser() const { return m_parser.get(); }
  IVideoDecoder* Video() const { return m_video.get(); }
  IAudioDecoder* Audio() const { return m_audio.get(); }
  ErrorRecord GetErrors() const;

  // The metadata is ready: makes the decoders of the queues the parser offers.
  void CreateDecoders(IMediaFactory& factory);
  // Whether the metadata gives nothing to play: neither packet queue is
  // offered, and no audio plays unread on the clock (`audioPlaysUnread`).
  // If so, GetErrors reports the error above from here on.
  bool FindsNothingToPlay(bool audioPlaysUnread);
  // Keeps the packet queues that no decoder reads finished (a seek's flush
  // reopens them): they would fill and hold the reader for good.
  void FinishUndecodedPackets();
  // Wakes every thread waiting on a decoded queue, before any is joined.
  void FinishDecodedQueues();
  // A seek: the decoded queues are emptied (PCM first) before the parser is
  // told, since once it knows, a decoder may pass the new flush marker at
  // any moment and a later flush would discard the new position's first
  // frames. `exact` false: the parser lands on the video key frame at or
  // before `time` and decodes nothing before it. Returns the seek's number.
  uint32_t Seek(int64_t time, bool exact = true);
  // An exact seek of the audio alone (IVideoContainerParser::SeekAudio): the
  // pictures decoded and the packets queued for them stay. Returns the
  // seek's number, which only the audio decoder meets (HasAudioPassedTheSeek).
  uint32_t SeekAudio(int64_t time);
  // The audio track changes to track `n` (among the audio tracks): the
  // audio decoder is replaced by one for it, which gets the audio from
  // `target` on (IVideoContainerParser::SwitchAudioTrack). The sink must be
  // stopped first: it reads the old decoder's queue. Returns the seek's
  // number (as SeekAudio), 0 when there is no audio decoder to replace
  // (nothing changes then). A track the parser refuses leaves the old one
  // playing, read again from `target`; a new decoder that cannot be made
  // leaves the playback without audio, its error kept.
  uint32_t SwitchAudio(IMediaFactory& factory, int32_t n, int64_t target);
  // Whether the audio decoder has met seek `seekNumber`'s flush marker and
  // queued enough to play on without running low: more than kLowPcmFrames
  // blocks, or all it will (true without audio).
  bool HasAudioRefilledAfter(uint32_t seekNumber);

  // Whether both decoders have met the flush markers of seek `seekNumber`.
  // Until then their queues may hold frames of the old position and its
  // end-of-stream flag; those are discarded meanwhile (a decoder blocked on
  // a queue full of them would never get to the marker). Both are asked
  // every time, so neither waits for the other.
  bool HavePassedTheSeek(uint32_t seekNumber);
  // The decoded queues are full or finished, and so is one packet queue.
  bool AreQueuesFull();
  // `withAudio` false: the pictures alone (the audio decoder is being
  // replaced and its queue fills afresh).
  bool IsRunningLow(bool withAudio = true);
  // No video packet is waiting and the front picture, due at `mediaTime`,
  // is the last one queued of an open queue: the stream stalls under it.
  bool HaveThePicturesRunOut(int64_t mediaTime);
  // No picture queued, and the picture queue finished (true without video).
  bool HaveThePicturesEnded();
  // Decoded audio not played by a sink is done once it has all been taken.
  bool HasDecodedAudioEnded();
  // Takes the decoded audio whose time is at or before `mediaTime`.
  void DropPcmUpTo(int64_t mediaTime);
  // The PCM queue is full or finished (true without audio).
  bool IsAudioDecodedAhead();
  // A decoder has packets waiting and room for what it makes.
  bool CanADecoderProgress();

 private:
  ZemTrackedPtr<IVideoContainerParser> m_parser;
  ZemTrackedPtr<IVideoDecoder> m_video;
  ZemTrackedPtr<IAudioDecoder> m_audio;
  ZemEvent* m_progress;  // Borrowed.
  AudioDecoderError m_audioSetupError = AudioDecoderError::kNone;
  ParserError m_streamError = ParserError::kNone;  // reported while the parser reports none
  VideoDecoderError m_videoSetupError = VideoDecoderError::kNone;
};
