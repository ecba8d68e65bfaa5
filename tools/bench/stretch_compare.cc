// Compares the two time-stretching libraries on synthetic music and speech:
// pitch error on a tone, length error, a quality proxy and CPU per second
// of audio, at each rate. Prints one Markdown table on stdout.
//
//   stretch_compare [--seconds S] [--rounds N]
//
// The quality proxy is the log-spectral distance (dB) between the stretched
// signal's short-time spectra and the original's at the mapped time (output
// time t against input time t * rate), after the best small lag; lower is
// better. Both libraries take the same int16 interleaved input; a crude
// splice without overlap or search is the proxy's yardstick.
#include <SoundTouch.h>
#include <sonic.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kRate = 48000;

struct Signal {
  std::string name;
  int channels;
  std::vector<int16_t> samples;  // interleaved
  size_t Frames() const { return samples.size() / static_cast<size_t>(channels); }
};

int16_t ToPcm(double v) {
  return static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
}

// A sequence of four-note chords with harmonics, a new chord every 0.4 s
// with a sharp attack and an exponential decay; stereo with the notes
// panned apart.
Signal Music(double seconds) {
  static const double kChords[4][4] = {{261.6, 329.6, 392.0, 523.3},
                                       {220.0, 261.6, 329.6, 440.0},
                                       {174.6, 220.0, 261.6, 349.2},
                                       {196.0, 246.9, 293.7, 392.0}};
  Signal s{"music", 2, {}};
  const auto frames = static_cast<size_t>(seconds * kRate);
  s.samples.resize(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const auto chord = static_cast<size_t>(t / 0.4) % 4;
    const double since = std::fmod(t, 0.4);
    const double envelope = std::min(1.0, since / 0.003) * std::exp(-since * 6.0);
    double left = 0;
    double right = 0;
    for (int n = 0; n < 4; ++n) {
      double note = 0;
      for (int h = 1; h <= 4; ++h) note += std::sin(2 * kPi * kChords[chord][n] * h * t) / (h * h);
      left += note * (1.0 - n / 4.0);
      right += note * (n + 1) / 4.0;
    }
    s.samples[2 * i] = ToPcm(0.18 * envelope * left);
    s.samples[2 * i + 1] = ToPcm(0.18 * envelope * right);
  }
  return s;
}

// A two-pole resonator, the formant filter of the speech-like signal.
struct Resonator {
  double y1 = 0;
  double y2 = 0;
  double Step(double x, double hz, double bandwidth) {
    const double r = std::exp(-kPi * bandwidth / kRate);
    const double a1 = 2 * r * std::cos(2 * kPi * hz / kRate);
    const double a2 = -r * r;
    const double y = (1 - r) * x + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// A glottal pulse train (pitch gliding 100-180 Hz) through three moving
// formants, in 250 ms syllables separated by 120 ms pauses; mono.
Signal Speech(double seconds) {
  Signal s{"speech", 1, {}};
  const auto frames = static_cast<size_t>(seconds * kRate);
  s.samples.resize(frames);
  Resonator f1, f2, f3;
  double phase = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double inSyllable = std::fmod(t, 0.37);
    const bool voiced = inSyllable < 0.25;
    const double f0 = 140 + 40 * std::sin(2 * kPi * 0.7 * t);
    phase += f0 / kRate;
    double pulse = 0;
    if (phase >= 1.0) {
      phase -= 1.0;
      pulse = voiced ? 1.0 : 0.0;
    }
    const double gate = voiced ? std::sin(kPi * inSyllable / 0.25) : 0.0;
    const double formant1 = 500 + 250 * std::sin(2 * kPi * 1.3 * t);
    const double formant2 = 1500 + 600 * std::sin(2 * kPi * 0.9 * t + 1);
    const double formant3 = 2500 + 300 * std::sin(2 * kPi * 0.5 * t + 2);
    const double y = f1.Step(pulse, formant1, 80) + 0.6 * f2.Step(pulse, formant2, 120) +
                     0.3 * f3.Step(pulse, formant3, 160);
    s.samples[i] = ToPcm(6.0 * gate * y);
  }
  return s;
}

Signal Tone(double seconds) {
  Signal s{"tone", 1, {}};
  const auto frames = static_cast<size_t>(seconds * kRate);
  s.samples.resize(frames);
  for (size_t i = 0; i < frames; ++i)
    s.samples[i] = ToPcm(0.5 * std::sin(2 * kPi * 440.0 * i / kRate));
  return s;
}

constexpr size_t kBlock = 1024;  // frames per put, as a decoder hands them

std::vector<int16_t> StretchSoundTouch(const Signal& in, double rate) {
  soundtouch::SoundTouch st;
  st.setSampleRate(kRate);
  st.setChannels(static_cast<uint32_t>(in.channels));
  st.setTempo(rate);
  const auto ch = static_cast<size_t>(in.channels);
  std::vector<float> buffer(kBlock * ch);
  std::vector<int16_t> out;
  auto drain = [&]() {
    for (uint32_t got; (got = st.receiveSamples(buffer.data(), kBlock)) > 0;) {
      for (size_t i = 0; i < got * ch; ++i) out.push_back(ToPcm(buffer[i]));
    }
  };
  for (size_t first = 0; first < in.Frames(); first += kBlock) {
    const size_t n = std::min(kBlock, in.Frames() - first);
    for (size_t i = 0; i < n * ch; ++i) buffer[i] = in.samples[first * ch + i] / 32768.0f;
    st.putSamples(buffer.data(), static_cast<uint32_t>(n));
    drain();
  }
  st.flush();
  drain();
  return out;
}

std::vector<int16_t> StretchSonic(const Signal& in, double rate, int quality) {
  sonicStream stream = sonicCreateStream(kRate, in.channels);
  sonicSetSpeed(stream, static_cast<float>(rate));
  sonicSetQuality(stream, quality);
  const auto ch = static_cast<size_t>(in.channels);
  std::vector<int16_t> buffer(kBlock * ch);
  std::vector<int16_t> out;
  auto drain = [&]() {
    for (int got; (got = sonicReadShortFromStream(stream, buffer.data(), kBlock)) > 0;) {
      out.insert(out.end(), buffer.begin(), buffer.begin() + got * static_cast<int>(ch));
    }
  };
  for (size_t first = 0; first < in.Frames(); first += kBlock) {
    const size_t n = std::min(kBlock, in.Frames() - first);
    sonicWriteShortToStream(stream, const_cast<int16_t*>(&in.samples[first * ch]),
                            static_cast<int>(n));
    drain();
  }
  sonicFlushStream(stream);
  drain();
  sonicDestroyStream(stream);
  return out;
}

// The yardstick of the proxy: 20 ms grains cut from the input at
// output time x rate and butted together, with no overlap and no search;
// what a stretch without its craft scores.
std::vector<int16_t> StretchSplice(const Signal& in, double rate) {
  const auto ch = static_cast<size_t>(in.channels);
  const size_t grain = kRate / 50;
  const auto frames = static_cast<size_t>(static_cast<double>(in.Frames()) / rate);
  std::vector<int16_t> out(frames * ch);
  for (size_t first = 0; first < frames; first += grain) {
    const auto from = static_cast<size_t>(static_cast<double>(first) * rate);
    for (size_t i = 0; i < grain && first + i < frames && from + i < in.Frames(); ++i) {
      for (size_t c = 0; c < ch; ++c) out[(first + i) * ch + c] = in.samples[(from + i) * ch + c];
    }
  }
  return out;
}

struct Library {
  const char* name;
  std::vector<int16_t> (*stretch)(const Signal&, double);
};

const Library kLibraries[] = {
    {"SoundTouch 2.3.2", [](const Signal& s, double r) { return StretchSoundTouch(s, r); }},
    {"Sonic 0.2.0", [](const Signal& s, double r) { return StretchSonic(s, r, 0); }},
    {"Sonic 0.2.0 (-q)", [](const Signal& s, double r) { return StretchSonic(s, r, 1); }},
    {"yardstick: 20 ms grains butted", StretchSplice},
};

std::vector<double> Mono(const std::vector<int16_t>& samples, int channels) {
  std::vector<double> mono(samples.size() / static_cast<size_t>(channels));
  for (size_t i = 0; i < mono.size(); ++i) {
    double sum = 0;
    for (int c = 0; c < channels; ++c) sum += samples[i * channels + c];
    mono[i] = sum / channels / 32768.0;
  }
  return mono;
}

// Upward zero crossings, interpolated, over the middle half.
double Frequency(const std::vector<double>& x) {
  const size_t begin = x.size() / 4;
  const size_t end = x.size() * 3 / 4;
  double first = -1;
  double last = -1;
  int crossings = 0;
  for (size_t i = begin + 1; i < end; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0 : (crossings - 1) * kRate / (last - first);
}

void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * kPi / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1;
      for (size_t k = 0; k < len / 2; ++k, wk *= w) {
        const auto u = a[i + k];
        const auto v = a[i + k + len / 2] * wk;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

constexpr size_t kFft = 2048;

// The power spectrum (dB) of the Hann-windowed frame at `at`, 60 Hz-10 kHz.
std::vector<double> Spectrum(const std::vector<double>& x, long at) {
  std::vector<std::complex<double>> a(kFft);
  for (size_t i = 0; i < kFft; ++i) {
    const long k = at + static_cast<long>(i);
    const double v = (k >= 0 && k < static_cast<long>(x.size())) ? x[static_cast<size_t>(k)] : 0;
    a[i] = v * (0.5 - 0.5 * std::cos(2 * kPi * i / kFft));
  }
  Fft(a);
  std::vector<double> db;
  for (size_t b = 60 * kFft / kRate + 1; b < 10000 * kFft / kRate; ++b) {
    db.push_back(10 * std::log10(std::norm(a[b]) + 1e-9));
  }
  return db;
}

double Energy(const std::vector<double>& x, long at) {
  double e = 0;
  for (size_t i = 0; i < kFft; ++i) {
    const long k = at + static_cast<long>(i);
    if (k >= 0 && k < static_cast<long>(x.size()))
      e += x[static_cast<size_t>(k)] * x[static_cast<size_t>(k)];
  }
  return e;
}

// Mean log-spectral distance over the frames of the original louder than
// -40 dB of its loudest, the output frame at t against the input at t * rate;
// the least over output lags of -40..40 ms.
double SpectralDistance(const std::vector<double>& in, const std::vector<double>& out,
                        double rate) {
  const size_t hop = 1024;
  std::vector<long> outAt;
  std::vector<std::vector<double>> inSpectra;
  double loudest = 0;
  for (size_t p = 0; static_cast<double>(p) * rate + kFft < in.size(); p += hop) {
    loudest = std::max(loudest, Energy(in, static_cast<long>(p * rate)));
  }
  for (size_t p = 0; static_cast<double>(p) * rate + kFft < in.size() && p + kFft < out.size();
       p += hop) {
    const auto inAt = static_cast<long>(static_cast<double>(p) * rate);
    if (Energy(in, inAt) < loudest * 1e-4) continue;
    outAt.push_back(static_cast<long>(p));
    inSpectra.push_back(Spectrum(in, inAt));
  }
  double best = 1e9;
  for (long lag = -kRate / 25; lag <= kRate / 25; lag += kRate / 400) {
    double sum = 0;
    for (size_t f = 0; f < outAt.size(); ++f) {
      const auto o = Spectrum(out, outAt[f] + lag);
      double d2 = 0;
      for (size_t b = 0; b < o.size(); ++b)
        d2 += (o[b] - inSpectra[f][b]) * (o[b] - inSpectra[f][b]);
      sum += std::sqrt(d2 / static_cast<double>(o.size()));
    }
    best = std::min(best, sum / static_cast<double>(outAt.size()));
  }
  return best;
}

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU seconds per second of input audio, the median of `rounds` runs.
double CpuPerSecond(const Library& library, const Signal& s, double rate, int rounds) {
  std::vector<double> runs;
  for (int r = 0; r < rounds; ++r) {
    const double start = CpuSeconds();
    const auto out = library.stretch(s, rate);
    runs.push_back((CpuSeconds() - start) / (static_cast<double>(s.Frames()) / kRate));
    if (out.empty()) std::fprintf(stderr, "no output\n");
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  const Signal tone = Tone(seconds);
  const Signal signals[] = {Music(seconds), Speech(seconds)};
  std::printf(
      "| library | rate | tone pitch error | music length error | speech length error | "
      "music LSD dB | speech LSD dB | music CPU ms/s | speech CPU ms/s |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (const Library& library : kLibraries) {
    for (double rate : {0.5, 1.5, 2.0}) {
      const auto toneOut = Mono(library.stretch(tone, rate), 1);
      const double pitchError = Frequency(toneOut) / 440.0 - 1.0;
      std::printf("| %s | %.1f | %+.3f %% |", library.name, rate, 100 * pitchError);
      std::string lsd;
      std::string cpu;
      for (const Signal& s : signals) {
        const auto out = library.stretch(s, rate);
        const double expected = static_cast<double>(s.Frames()) / rate;
        const double frames = static_cast<double>(out.size()) / s.channels;
        std::printf(" %+.2f %% |", 100 * (frames / expected - 1));
        char cell[64];
        std::snprintf(cell, sizeof cell, " %.2f |",
                      SpectralDistance(Mono(s.samples, s.channels), Mono(out, s.channels), rate));
        lsd += cell;
        std::snprintf(cell, sizeof cell, " %.2f |", 1000 * CpuPerSecond(library, s, rate, rounds));
        cpu += cell;
      }
      std::printf("%s%s\n", lsd.c_str(), cpu.c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
