// The wave-output calls and records the module's wave-output sink uses: a
// 16-bit PCM output opened with a format, blocks queued in order and reported
// done, pause and restart, reset and close, and a sample position since open.
//
// The module only calls these; the stand-in host implements them on a
// virtual device (a real host may put any output behind them).
//
// A header belongs to the application while it is not queued. Once written,
// the device owns it until it marks it WHDR_DONE; the device may do so from
// its own thread at any time, so the application reads `dwFlags` of a header
// that may be queued only through WaveHeaderFlags.
#pragma once

#include <cstdint>

#include "vesk.h"

typedef uint32_t MMRESULT;

// Results.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;  // the block (or a block) is still queued
constexpr MMRESULT WAVERR_UNPREPARED = 34;

// The default output device.
constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFFu;
constexpr uint16_t WAVE_FORMAT_PCM = 1;

// An open output; null is never a valid handle.
typedef struct HWAVEOUT__* HWAVEOUT;

struct WAVEFORMATEX {
  uint16_t wFormatTag;  // WAVE_FORMAT_PCM
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;  // nBlockAlign * nSamplesPerSec
  uint16_t nBlockAlign;      // nChannels * 2 for 16-bit PCM
  uint16_t wBitsPerSample;   // 16
  uint16_t cbSize;           // 0
};

// Header flags.
constexpr uint32_t WHDR_DONE = 0x01u;      // set by the device when the block has played
constexpr uint32_t WHDR_PREPARED = 0x02u;  // set by waveOutPrepareHeader
constexpr uint32_t WHDR_INQUEUE = 0x10u;   // queued on the device

// One block of samples.
struct WAVEHDR {
  char* lpData;              // interleaved 16-bit samples
  uint32_t dwBufferLength;   // bytes
  uint32_t dwBytesRecorded;  // unused for output
  uintptr_t dwUser;
  uint32_t dwFlags;
  uint32_t dwLoops;  // unused
  WAVEHDR* lpNext;   // reserved
  uintptr_t reserved;
};

inline uint32_t WaveHeaderFlags(const WAVEHDR& header) {
  return __atomic_load_n(&header.dwFlags, __ATOMIC_ACQUIRE);
}

// Time formats of waveOutGetPosition.
constexpr uint32_t TIME_MS = 0x01u;
constexpr uint32_t TIME_SAMPLES = 0x02u;
constexpr uint32_t TIME_BYTES = 0x04u;

struct MMTIME {
  uint32_t wType;  // in: the format asked for; out: the format given
  union {
    uint32_t ms;
    uint32_t sample;  // samples per channel since open, wrapping at 2^32
    uint32_t cb;
    uint32_t ticks;
    struct {
      uint8_t hour, min, sec, frame, fps, dummy;
      uint8_t pad[2];
    } smpte;
    struct {
      uint32_t songptrpos;
    } midi;
  } u;
};
static_assert(sizeof(MMTIME) == 12, "MMTIME is 12 bytes");

// Notifications: open with CALLBACK_FUNCTION and a WaveOutProc as `callback`
// to be told when blocks are done, so that a feeder can block instead of
// polling the headers. The device calls it with WOM_DONE and the `instance`
// given to waveOutOpen after one or more blocks were marked done (`param1`
// is 0: read the headers' flags), from whichever thread brought the handle
// up to date, while holding the device's lock: the callback must not call
// any waveOut function.
constexpr uint32_t CALLBACK_NULL = 0x00000000u;
constexpr uint32_t CALLBACK_FUNCTION = 0x00030000u;
constexpr uint32_t WOM_DONE = 0x3BDu;
typedef void (*WaveOutProc)(HWAVEOUT handle, uint32_t message, uintptr_t instance, uintptr_t param1,
                            uintptr_t param2);

// Opens `deviceId` (WAVE_MAPPER: the default output) with a 16-bit PCM
// format. The device starts playing (not paused) with position 0. `flags` is
// CALLBACK_NULL (callback and instance 0: no notification) or
// CALLBACK_FUNCTION.
VESK_API MMRESULT waveOutOpen(HWAVEOUT* handle, uint32_t deviceId, const WAVEFORMATEX* format,
                              uintptr_t callback, uintptr_t instance, uint32_t flags);
// Stops playback, marks every queued block done and returns the position to 0.
VESK_API MMRESULT waveOutReset(HWAVEOUT handle);
// Fails with WAVERR_STILLPLAYING while blocks are queued.
VESK_API MMRESULT waveOutClose(HWAVEOUT handle);
// Sets WHDR_PREPARED; `size` is sizeof(WAVEHDR).
VESK_API MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header, uint32_t size);
// Clears WHDR_PREPARED; WAVERR_STILLPLAYING while the block is queued.
VESK_API MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header, uint32_t size);
// Queues a prepared block after the ones already queued; clears WHDR_DONE.
VESK_API MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR* header, uint32_t size);
VESK_API MMRESULT waveOutPause(HWAVEOUT handle);
VESK_API MMRESULT waveOutRestart(HWAVEOUT handle);
// `size` is sizeof(MMTIME). TIME_SAMPLES and TIME_BYTES are given as asked;
// any other format is answered in TIME_SAMPLES.
VESK_API MMRESULT waveOutGetPosition(HWAVEOUT handle, MMTIME* time, uint32_t size);
