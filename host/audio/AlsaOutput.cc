#include "AlsaOutput.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <cerrno>

namespace {

constexpr uint64_t kNsPerSecond = 1000000000ull;
// What ALSA buffers: enough to ride over a late update of the caller, small
// enough that the sound stays close to the clock.
constexpr unsigned kLatencyUs = 100000;
// ALSA starts playing once this much has been handed over.
constexpr unsigned kStartUs = 30000;

std::string Describe(const char* what, int error) {
  return std::string(what) + ": " + snd_strerror(error);
}

// Loads `text` as a configuration tree; null on failure.
snd_config_t* LoadConfig(const std::string& text, std::string* error) {
  snd_config_t* config = nullptr;
  snd_input_t* input = nullptr;
  int result = snd_config_top(&config);
  if (result >= 0) result = snd_input_buffer_open(&input, text.data(), text.size());
  if (result >= 0) {
    result = snd_config_load(config, input);
    snd_input_close(input);
  }
  if (result < 0) {
    if (config != nullptr) snd_config_delete(config);
    *error = Describe("the ALSA configuration did not load", result);
    return nullptr;
  }
  return config;
}

// ALSA's own handler prints every failed lookup on standard error; the
// failures reach the caller as values, so they are not printed.
void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

snd_pcm_t* OpenPcm(const AlsaDeviceSpec& device, std::string* error) {
  static const bool quiet = snd_lib_error_set_handler(QuietAlsaError) == 0;
  (void)quiet;
  snd_pcm_t* pcm = nullptr;
  int result;
  if (device.config.empty()) {
    result = snd_pcm_open(&pcm, device.name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  } else {
    snd_config_t* config = LoadConfig(device.config, error);
    if (config == nullptr) return nullptr;
    result = snd_pcm_open_lconf(&pcm, device.name.c_str(), SND_PCM_STREAM_PLAYBACK,
                                SND_PCM_NONBLOCK, config);
    snd_config_delete(config);
  }
  if (result < 0) {
    *error = Describe("snd_pcm_open", result);
    return nullptr;
  }
  return pcm;
}

// Sets the format (exactly, or fails) and the start threshold.
int Configure(snd_pcm_t* pcm, uint32_t channels, uint32_t rate, std::string* error) {
  int result = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                  channels, rate, 1, kLatencyUs);
  if (result < 0) {
    *error = Describe("snd_pcm_set_params", result);
    return result;
  }
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_uframes_t start = std::max<snd_pcm_uframes_t>(1, uint64_t{rate} * kStartUs / 1000000);
  result = snd_pcm_sw_params_current(pcm, sw);
  if (result >= 0) result = snd_pcm_sw_params_set_start_threshold(pcm, sw, start);
  if (result >= 0) result = snd_pcm_sw_params(pcm, sw);
  if (result < 0) *error = Describe("snd_pcm_sw_params", result);
  return result;
}

bool CanPause(snd_pcm_t* pcm) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  return snd_pcm_hw_params_current(pcm, hw) >= 0 && snd_pcm_hw_params_can_pause(hw) == 1;
}

}  // namespace

std::unique_ptr<AlsaOutput> AlsaOutput::Open(const AlsaDeviceSpec& device, uint32_t channels,
                                             uint32_t rate, uint64_t nowNs, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (channels == 0 || rate == 0) {
    *error = "no channels or no rate";
    return nullptr;
  }
  snd_pcm_t* pcm = OpenPcm(device, error);
  if (pcm == nullptr) return nullptr;
  if (Configure(pcm, channels, rate, error) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return std::unique_ptr<AlsaOutput>(new AlsaOutput(pcm, device.name, channels, rate, nowNs));
}

AlsaOutput::AlsaOutput(snd_pcm_t* pcm, const std::string& name, uint32_t channels, uint32_t rate,
                       uint64_t nowNs)
    : m_pcm(pcm),
      m_name(name),
      m_channels(channels),
      m_rate(rate),
      m_frameBytes(size_t{channels} * 2),
      m_canPause(CanPause(pcm)),
      m_lastNs(nowNs) {}

// Closing plays out everything given, also the frames not yet due (on a real
// device this waits while they play); a paused output is cut off instead.
AlsaOutput::~AlsaOutput() {
  if (m_paused) {
    snd_pcm_drop(m_pcm);
  } else if (snd_pcm_nonblock(m_pcm, 0) >= 0) {
    m_writtenFrames += WriteToDevice(WaitingFrames());
    snd_pcm_drain(m_pcm);
  }
  snd_pcm_close(m_pcm);
}

void AlsaOutput::Write(const uint8_t* data, size_t bytes, uint64_t nowNs) {
  Update(nowNs);
  size_t whole = bytes - bytes % m_frameBytes;
  m_waiting.insert(m_waiting.end(), data, data + whole);
}

void AlsaOutput::Update(uint64_t nowNs) {
  uint64_t elapsed = nowNs > m_lastNs ? nowNs - m_lastNs : 0;
  m_lastNs = std::max(m_lastNs, nowNs);
  if (m_paused) return;
  if (m_waiting.empty()) {
    m_owed = 0;  // idle time is not saved up for a burst later
    return;
  }
  m_owed += static_cast<unsigned __int128>(elapsed) * m_rate;
  size_t due =
      static_cast<size_t>(std::min<unsigned __int128>(m_owed / kNsPerSecond, WaitingFrames()));
  if (due == 0) return;
  size_t written = WriteToDevice(due);
  m_writtenFrames += written;
  m_droppedFrames += due - written;
  m_positionFrames += due;
  m_waiting.erase(m_waiting.begin(), m_waiting.begin() + due * m_frameBytes);
  m_owed -= static_cast<unsigned __int128>(due) * kNsPerSecond;
  if (m_waiting.empty()) m_owed = 0;
}

size_t AlsaOutput::WriteToDevice(size_t frames) {
  size_t done = 0;
  bool recovered = false;
  while (done < frames) {
    snd_pcm_sframes_t result =
        snd_pcm_writei(m_pcm, m_waiting.data() + done * m_frameBytes, frames - done);
    if (result > 0) {
      done += static_cast<size_t>(result);
      continue;
    }
    // An underrun or a suspend: prepare the stream again, once per update.
    if ((result == -EPIPE || result == -ESTRPIPE) && !recovered && snd_pcm_prepare(m_pcm) >= 0) {
      recovered = true;
      continue;
    }
    break;  // no room (-EAGAIN) or a failed device: the rest is dropped
  }
  return done;
}

void AlsaOutput::Pause(uint64_t nowNs) {
  Update(nowNs);
  m_paused = true;
  m_owed = 0;
  if (m_canPause && snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING) snd_pcm_pause(m_pcm, 1);
}

void AlsaOutput::Resume(uint64_t nowNs) {
  Update(nowNs);
  m_paused = false;
  if (snd_pcm_state(m_pcm) == SND_PCM_STATE_PAUSED) snd_pcm_pause(m_pcm, 0);
}

void AlsaOutput::Reset(uint64_t nowNs) {
  Update(nowNs);
  m_waiting.clear();
  m_owed = 0;
  m_positionFrames = 0;
  snd_pcm_drop(m_pcm);
  snd_pcm_prepare(m_pcm);
}

bool AlsaOutput::IsDevicePaused() const { return snd_pcm_state(m_pcm) == SND_PCM_STATE_PAUSED; }
