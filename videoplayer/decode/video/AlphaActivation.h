// AlphaActivation: the picture decoders' alpha activation rules. Alpha is
// decoded only when the very first chunk seen carries alpha data; a stream
// whose first chunk has none is decoded without alpha throughout, and alpha
// that was not there from the start is ignored. Closing the decoders
// deactivates alpha for good (the first chunk has been seen).
//
// Used by one thread at a time (the picture decoder's).
#pragma once

class AlphaActivation {
 public:
  // Whether this chunk's alpha data is to be decoded (`present` false when
  // the packet has none); `open()` sets up the alpha decoder, once, at a
  // first chunk that carries alpha.
  template <class Open>
  bool Applies(bool present, Open&& open) {
    if (!present) {
      m_firstChunkSeen = true;
      return false;
    }
    if (!m_firstChunkSeen) {
      open();
      m_active = true;
      m_firstChunkSeen = true;
    }
    return m_active;
  }

  bool IsActive() const { return m_active; }
  void Deactivate() { m_active = false; }

 private:
  bool m_firstChunkSeen = false;
  bool m_active = false;
};
