#pragma once
// A beat played without a click wanders: a band eases into a chorus and settles back, a few
// per cent either way over a phrase. The level decision measures each level at evenly spaced
// points over the whole signal, and on such music those points drift off the beats by tens of
// milliseconds, which blurs the slower levels' grids, chords and bass line the most: a slow
// ballad whose tempo breathes 1.5 % either way over 20 s was read at double. So the beat of the
// decision's answer is tracked through the music, and where the tracked beats wander off an even
// grid, the envelopes are redrawn on the tracked beat's clock, on which every level of it is
// steady again, and the decision is taken again there. Music played to a click does not wander,
// and is left as it is.

#include <optional>
#include <span>
#include <vector>

#include "onset_envelope.h"

namespace tolvane {

// The tracked beats may stretch or shrink a beat by this share of the pulse's period.
inline constexpr double kTrackSlack = 0.15;
// How strongly the tracker holds to the pulse's period: the cost of a beat 10 % long is
// kTrackTightness * ln(1.1)^2 (the envelope's RMS is 1).
inline constexpr double kTrackTightness = 100.0;
// The tracked beats' offsets from their even grid are smoothed over this many beats on either
// side, so that a beat played a little early or late does not move the clock.
inline constexpr int kWanderSmoothBeats = 4;
// Over a shorter signal a beat has no room to wander far (and a loop played over is cut to one
// clock).
inline constexpr double kMinWanderS = 16.0;
// Fewer tracked beats than this tell no wander from a few uneven ones.
inline constexpr std::size_t kMinTrackedBeats = 16;
// Music played to a click keeps its tracked beats' smoothed offsets within a frame of an even
// grid (the rendered grooves, humanised timing and all, mostly within 0.9 frames); the clock of
// such music is not redrawn.
inline constexpr double kMinWanderFrames = 1.0;
// The redrawn envelope must fit an even grid at least this much better than the played one (the
// mean envelope value at the best-phased grid over the whole signal): where the beat truly
// wanders, it fits 1.5 to 4 times better (a tempo breathing 1.5 % over 20 s); where the tracker
// only followed a few uneven beats, or slid between the onsets of legato music (hymns), it fits
// no better (0.77 to 1.2).
inline constexpr double kMinSteadyGain = 1.3;

// The beats of a pulse of about `periodFrames`, tracked through the envelope by dynamic
// programming: each beat's score is its envelope value plus the best of its predecessor's
// scores less the cost of the stretch between them. In frames, ascending.
std::vector<double> trackBeats(std::span<const float> odf, double periodFrames);

struct SteadyEnvelopes {
  std::vector<float> odf;
  std::vector<Chroma> chroma;
  std::vector<BassBands> bass;
};

// The envelopes on the clock of the tracked beat of a pulse at `bpm`, where that beat wanders
// and the clock fits the music better; nothing where it keeps to an even grid or the signal is
// too short to tell.
std::optional<SteadyEnvelopes> steadied(std::span<const float> odf, std::span<const Chroma> chroma,
                                        std::span<const BassBands> bass, double fps, double bpm);

}  // namespace tolvane
