#include "decode/vpx/Vp9FrameHeader.h"

namespace {

constexpr uint32_t kFrameMarker = 2;
constexpr uint32_t kSyncCode = 0x498342;
constexpr uint32_t kColorSpaceRgb = 7;
constexpr uint32_t kMaxTileWidthSb = 64;
constexpr uint32_t kMinTileWidthSb = 4;
constexpr int kSegments = 8;
constexpr int kSegmentFeatures = 4;
// Per segment feature (quantizer, loop filter, reference, skip): its bits
// and whether a sign follows.
constexpr uint32_t kFeatureBits[kSegmentFeatures] = {8, 6, 2, 0};
constexpr bool kFeatureSigned[kSegmentFeatures] = {true, true, false, false};

// Most significant bit first. Reading past the end yields zeros and marks
// the reader failed, so a header is parsed straight through and judged once.
class BitStream {
 public:
  BitStream(const uint8_t* data, size_t size) : m_data(data), m_bits(data ? size * 8 : 0) {}

  uint32_t Read(uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) value = (value << 1) | Bit();
    return value;
  }
  bool Flag() { return Bit() != 0; }
  // A magnitude of `count` bits, then its sign.
  void SkipSigned(uint32_t count) { Read(count + 1); }
  bool Failed() const { return m_failed; }
  size_t WholeBytes() const { return (m_position + 7) / 8; }

 private:
  uint32_t Bit() {
    if (m_position >= m_bits) {
      m_failed = true;
      return 0;
    }
    const uint32_t bit = (m_data[m_position / 8] >> (7 - m_position % 8)) & 1u;
    ++m_position;
    return bit;
  }

  const uint8_t* m_data;
  size_t m_bits;
  size_t m_position = 0;
  bool m_failed = false;
};

uint32_t SuperblockColumns(uint32_t width) {
  const uint32_t miColumns = (width + 7) >> 3;
  return (miColumns + 7) >> 3;
}

// Bit depth, colour space, range and subsampling; false where the profile
// forbids what is coded.
bool ReadColorConfig(BitStream& bits, Vp9FrameHeader& header) {
  header.bitDepth = header.profile >= 2 ? (bits.Flag() ? 12 : 10) : 8;
  header.colorSpace = bits.Read(3);
  const bool oddProfile = header.profile == 1 || header.profile == 3;
  if (header.colorSpace == kColorSpaceRgb) {
    // RGB is 4:4:4, which profiles 0 and 2 cannot carry.
    header.fullRange = true;
    header.subsamplingX = 0;
    header.subsamplingY = 0;
    return oddProfile && bits.Read(1) == 0;
  }
  header.fullRange = bits.Flag();
  if (!oddProfile) {
    header.subsamplingX = 1;
    header.subsamplingY = 1;
    return true;
  }
  header.subsamplingX = bits.Read(1);
  header.subsamplingY = bits.Read(1);
  // 4:2:0 belongs to the even profiles.
  return !(header.subsamplingX == 1 && header.subsamplingY == 1) && bits.Read(1) == 0;
}

void ReadSizes(BitStream& bits, Vp9FrameHeader& header) {
  header.width = bits.Read(16) + 1;
  header.height = bits.Read(16) + 1;
  const bool renderDiffers = bits.Flag();
  header.renderWidth = renderDiffers ? bits.Read(16) + 1 : header.width;
  header.renderHeight = renderDiffers ? bits.Read(16) + 1 : header.height;
}

void SkipLoopFilter(BitStream& bits) {
  bits.Read(6 + 3);                          // level, sharpness
  if (!bits.Flag() || !bits.Flag()) return;  // deltas enabled, updated
  for (int i = 0; i < 4 + 2; ++i) {          // reference deltas, then mode deltas
    if (bits.Flag()) bits.SkipSigned(6);
  }
}

void SkipQuantization(BitStream& bits) {
  bits.Read(8);                  // base index
  for (int i = 0; i < 3; ++i) {  // luma DC, chroma DC, chroma AC deltas
    if (bits.Flag()) bits.SkipSigned(4);
  }
}

// A probability: coded, or 255.
void SkipProbability(BitStream& bits) {
  if (bits.Flag()) bits.Read(8);
}

void SkipSegmentation(BitStream& bits) {
  if (!bits.Flag()) return;  // enabled
  if (bits.Flag()) {         // map updated: its tree, then (temporal) prediction
    for (int i = 0; i < 7; ++i) SkipProbability(bits);
    if (bits.Flag()) {
      for (int i = 0; i < 3; ++i) SkipProbability(bits);
    }
  }
  if (!bits.Flag()) return;  // data updated
  bits.Read(1);              // absolute or delta
  for (int segment = 0; segment < kSegments; ++segment) {
    for (int feature = 0; feature < kSegmentFeatures; ++feature) {
      if (!bits.Flag()) continue;
      bits.Read(kFeatureBits[feature]);
      if (kFeatureSigned[feature]) bits.Read(1);
    }
  }
}

void ReadTileInfo(BitStream& bits, Vp9FrameHeader& header) {
  header.tileColumnsLog2 = Vp9FrameHeader::MinTileColumnsLog2(header.width);
  const uint32_t maxLog2 = Vp9FrameHeader::MaxTileColumnsLog2(header.width);
  while (header.tileColumnsLog2 < maxLog2 && bits.Flag()) ++header.tileColumnsLog2;
  header.tileRowsLog2 = bits.Read(1);
  if (header.tileRowsLog2 != 0) header.tileRowsLog2 += bits.Read(1);
}

// From the frame type on, for a key or intra-only frame: false when malformed.
bool ReadIntra(BitStream& bits, Vp9FrameHeader& header) {
  if (bits.Read(24) != kSyncCode) return false;
  if (header.keyFrame || header.profile > 0) {
    if (!ReadColorConfig(bits, header)) return false;
  } else {
    // Intra-only frames of profile 0 are 8-bit 4:2:0 in BT.601.
    header.bitDepth = 8;
    header.colorSpace = 1;
    header.subsamplingX = 1;
    header.subsamplingY = 1;
  }
  if (!header.keyFrame) bits.Read(8);  // which references it refreshes
  ReadSizes(bits, header);
  if (!header.errorResilient) bits.Read(2);  // refresh context, parallel mode
  bits.Read(2);                              // context index
  SkipLoopFilter(bits);
  SkipQuantization(bits);
  SkipSegmentation(bits);
  ReadTileInfo(bits, header);
  header.compressedHeaderSize = bits.Read(16);
  header.uncompressedHeaderSize = static_cast<uint32_t>(bits.WholeBytes());
  return header.compressedHeaderSize != 0;
}

}  // namespace

Vp9FrameHeader Vp9FrameHeader::Read(const uint8_t* data, size_t size) {
  BitStream bits(data, size);
  Vp9FrameHeader header;
  if (bits.Read(2) != kFrameMarker) return {};
  header.profile = bits.Read(1);
  header.profile |= bits.Read(1) << 1;
  if (header.profile == 3 && bits.Read(1) != 0) return {};
  if (bits.Flag()) {  // show an existing frame
    bits.Read(3);
    if (bits.Failed()) return {};
    header.kind = Kind::ShowExisting;
    return header;
  }
  header.keyFrame = bits.Read(1) == 0;
  header.showFrame = bits.Flag();
  header.errorResilient = bits.Flag();
  if (!header.keyFrame) {
    header.intraOnly = !header.showFrame && bits.Flag();
    if (!header.errorResilient) bits.Read(2);  // reset frame context
  }
  if (header.keyFrame || header.intraOnly) {
    if (!ReadIntra(bits, header) || bits.Failed()) return {};
    header.kind = Kind::Intra;
    return header;
  }
  if (bits.Failed()) return {};
  header.kind = Kind::Inter;
  return header;
}

uint32_t Vp9FrameHeader::MinTileColumnsLog2(uint32_t width) {
  const uint32_t columns = SuperblockColumns(width);
  uint32_t log2 = 0;
  while ((kMaxTileWidthSb << log2) < columns) ++log2;
  return log2;
}

uint32_t Vp9FrameHeader::MaxTileColumnsLog2(uint32_t width) {
  const uint32_t columns = SuperblockColumns(width);
  uint32_t log2 = 1;
  while ((columns >> log2) >= kMinTileWidthSb) ++log2;
  return log2 - 1;
}
