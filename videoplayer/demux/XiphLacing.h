// Splitting of Xiph-laced codec private data (the layout of the three Vorbis
// header packets in a WebM track): a byte holding the packet count minus one,
// the sizes of every packet but the last (each a run of 255s plus a final
// byte), then the packets back to back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xiph_lacing {

// Number of packets in `data`; false when the lacing is malformed (sizes that
// run past the data, or nothing left for the last packet).
bool CountPackets(const uint8_t* data, size_t size, uint32_t* count);

// The index-th packet; false when the lacing is malformed or index is too big.
bool GetPacket(const uint8_t* data, size_t size, uint32_t index, const uint8_t** packet,
               size_t* length);

}  // namespace xiph_lacing
