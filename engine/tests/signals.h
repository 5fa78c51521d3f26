#pragma once
// Synthetic test signals whose tempo is known: a kick/snare/hi-hat pattern in 4/4 and
// plain tones. Deterministic (own noise generator) so every run sees the same samples.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace tolvane::signals {

class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed ? seed : 1u) {}
  // Uniform in [-1, 1).
  double next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) / 2147483648.0 - 1.0;
  }

 private:
  std::uint32_t state_;
};

struct DrumPattern {
  double bpm = 120;
  double rateHz = 22050;
  double durationS = 30;
  double firstBeatS = 0.0;  // time of the first kick
  bool hats = true;         // closed hi-hat on every eighth note
  double snareGain = 1.0;   // relative to the default snare
  double snareDecayS = 0.06;
  double hatGain = 1.0;
  bool kickOnThree = true;  // false: kick on beat 1 only, so bars have a clear start
  // Kick on every beat, snare on 2 and 4 as well, hi-hat on the off-beats only.
  bool fourOnTheFloor = false;
  double kickClickGain = 0.0;  // a 4 ms noise burst on the kick's attack, as a beater gives
};

// Kick on beats 1 and 3, snare on 2 and 4, hi-hat on the eighths (or four on the floor).
inline std::vector<float> drumLoop(const DrumPattern& p) {
  const auto length = static_cast<std::size_t>(std::llround(p.durationS * p.rateHz));
  std::vector<double> mix(length, 0.0);
  Noise noise(12345);
  const auto addHit = [&](double atS, int kind) {
    const auto first = static_cast<long long>(std::llround(atS * p.rateHz));
    const auto span = static_cast<long long>(0.4 * p.rateHz);
    double phase = 0.0, previousNoise = 0.0;
    for (long long i = 0; i < span; ++i) {
      const long long at = first + i;
      if (at < 0) continue;
      if (at >= static_cast<long long>(length)) break;
      const double t = static_cast<double>(i) / p.rateHz;
      double v = 0.0;
      if (kind == 0) {  // kick: a falling sine
        const double hz = 50.0 + 90.0 * std::exp(-t / 0.03);
        phase += 2.0 * std::numbers::pi * hz / p.rateHz;
        v = 0.9 * std::sin(phase) * std::exp(-t / 0.12);
        if (p.kickClickGain > 0) v += p.kickClickGain * noise.next() * std::exp(-t / 0.004);
      } else if (kind == 1) {  // snare: noise and a short tone
        phase += 2.0 * std::numbers::pi * 185.0 / p.rateHz;
        v = p.snareGain * (0.45 * noise.next() + 0.3 * std::sin(phase)) *
            std::exp(-t / p.snareDecayS);
      } else {  // closed hat: differentiated noise, very short
        const double n = noise.next();
        v = p.hatGain * 0.25 * (n - previousNoise) * std::exp(-t / 0.015);
        previousNoise = n;
      }
      mix[static_cast<std::size_t>(at)] += v;
    }
  };
  const double beatS = 60.0 / p.bpm;
  for (int beat = 0;; ++beat) {
    const double atS = p.firstBeatS + beat * beatS;
    if (atS >= p.durationS) break;
    if (p.fourOnTheFloor) {
      addHit(atS, 0);
      if (beat % 2 == 1) addHit(atS, 1);
      if (p.hats) addHit(atS + beatS / 2, 2);
      continue;
    }
    if (beat % 2 == 1) {
      addHit(atS, 1);
    } else if (beat % 4 == 0 || p.kickOnThree) {
      addHit(atS, 0);
    }
    if (p.hats) {
      addHit(atS, 2);
      addHit(atS + beatS / 2, 2);
    }
  }
  return std::vector<float>(mix.begin(), mix.end());
}

inline std::vector<float> sineTone(double hz, double rateHz, double durationS, double amplitude) {
  const auto length = static_cast<std::size_t>(std::llround(durationS * rateHz));
  std::vector<float> out(length);
  for (std::size_t i = 0; i < length; ++i) {
    out[i] = static_cast<float>(
        amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rateHz));
  }
  return out;
}

}  // namespace tolvane::signals
