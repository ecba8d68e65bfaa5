#include "WebmFuzzHarness.h"

#include <thread>

#include "demux/IVideoContainerParser.h"
#include "demux/WebmDemuxer.h"
#include "demux/ZemStreamIo.h"
#include "streams/MemoryStream.h"

namespace fuzz {
namespace {

// Replayed passes never end: loop mode stops after this many packets.
constexpr int kLoopPacketLimit = 400;

uint32_t Touch(const IEncodedFrame& frame) {
  uint32_t sum = static_cast<uint32_t>(frame.GetTimestamp());
  const uint8_t* data;
  uint32_t size;
  for (int32_t i = 0; frame.GetChunk(i, &data, &size); ++i) {
    for (uint32_t b = 0; b < size; ++b) sum += data[b];
  }
  if (frame.GetAlphaData(&data, &size)) {
    for (uint32_t b = 0; b < size; ++b) sum += data[b];
  }
  return sum;
}

volatile uint32_t g_sink;

// Without threads: the demuxer alone reads every packet, seeks once and
// reads on.
void RunDemuxer(MemoryStream* stream, const uint8_t* data, size_t size) {
  WebmDemuxer* demuxer =
      ZemNewTracked<WebmDemuxer>("fuzz", "fuzz", 1, zem_stream_io::MakeIo(stream));
  if (demuxer == nullptr) return;
  if (demuxer->Open() == WebmDemuxer::Result::kOk) {
    uint32_t sum = 0;
    for (uint32_t track = 0; track < demuxer->GetTrackCount(); ++track) {
      uint32_t count = 0;
      demuxer->GetCodecDataCount(track, &count);
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* blob;
        size_t length;
        if (demuxer->GetCodecData(track, i, &blob, &length)) sum += length ? blob[length - 1] : 0;
      }
    }
    for (int pass = 0; pass < 2; ++pass) {
      WebmPacket* packet = nullptr;
      while (demuxer->ReadPacket(&packet) == WebmDemuxer::Result::kPacket) {
        const uint8_t* bytes;
        uint32_t length;
        for (uint32_t i = 0; packet->GetChunk(i, &bytes, &length); ++i) {
          for (uint32_t b = 0; b < length; ++b) sum += bytes[b];
        }
        if (packet->GetAlphaData(&bytes, &length)) sum += bytes[length - 1];
        delete packet;
      }
      if (pass == 0 &&
          demuxer->SeekTrack(0, int64_t{data[size - 1]} * 10000000) != WebmDemuxer::Result::kOk) {
        break;
      }
    }
    g_sink = sum;
  }
  delete demuxer;
}

// Takes the front frame of `queue` if there is one; true when it did.
template <class Queue>
bool TakeOne(Queue* queue, uint32_t* sum) {
  if (queue == nullptr) return false;
  IEncodedFrame* front = queue->Front();
  if (front == nullptr) return false;
  // The pop is given the frame just seen and may still return nothing; that counts as nothing
  // taken, and the caller tries again.
  auto frame = queue->TryPopFront(front);
  if (!frame) return false;
  *sum += Touch(*frame);
  return true;
}

template <class Queue>
bool IsDrained(Queue* queue) {
  // Finished is tested before the size: in the other order, a last packet pushed between the two
  // tests could be missed. An absent queue counts as drained, so input with a single track can
  // still end.
  return queue == nullptr || (queue->IsFinished() && queue->Size() == 0);
}

}  // namespace

void RunWebmInput(const uint8_t* data, size_t size) {
  MemoryStream stream(data, size);
  uint8_t mode = size > 0 ? data[size - 1] : 0;
  if ((mode & 4) != 0) {
    RunDemuxer(&stream, data, size);
    return;
  }
  bool seek = (mode & 1) != 0;
  bool loop = (mode & 2) != 0;
  IVideoContainerParser* parser =
      CreateVideoContainerParser(&stream, ParserFlags_Audio | ParserFlags_Video, 0, loop).release();
  if (parser == nullptr) return;
  while (!parser->IsMetadataReady() && parser->GetError() == ParserError::kNone) {
    std::this_thread::yield();
  }
  if (parser->IsMetadataReady()) {
    parser->GetVideoMetadata();
    parser->GetAudioMetadata();
    auto* video = parser->GetVideoPacketQueue();
    auto* audio = parser->GetAudioPacketQueue();
    uint32_t sum = 0;
    int taken = 0;
    while (!(IsDrained(video) && IsDrained(audio))) {
      bool any = TakeOne(video, &sum);
      // TakeOne stands first so that audio is tried even when video gave a frame; with the
      // operands swapped, || would skip it.
      any = TakeOne(audio, &sum) || any;
      if (!any) {
        std::this_thread::yield();
        continue;
      }
      // Counts rounds that took something. One round may take from both queues, so the loop limit
      // of 400 can mean up to 800 frames.
      ++taken;
      if (seek && taken == 1) parser->Seek(int64_t{data[size - 1]} * 10000000);
      if (loop && taken >= kLoopPacketLimit) break;
    }
    g_sink = sum;
  }
  delete parser;
}

}  // namespace fuzz
