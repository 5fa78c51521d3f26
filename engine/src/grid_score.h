#pragma once
// Pulse-train scoring of a tempo in the manner of Percival and Tzanetakis: the mean
// onset strength at the points of the best-phased evenly spaced grid, weighted by a soft
// log-normal tempo prior and a penalty for grids whose every other beat is weak.

#include <optional>
#include <span>

namespace tolvane {

// Phase steps per grid: about half a frame of phase resolution, within these bounds.
inline constexpr int kMinPhaseSteps = 20;
inline constexpr int kMaxPhaseSteps = 96;
// A grid needs this many points in a segment for its phase to count.
inline constexpr int kMinGridPoints = 2;
// Segments never hold fewer beats than this, so slow tempos keep a usable grid.
inline constexpr double kMinSegmentBeats = 4.0;
// Centre of the tempo prior: settles near-ties such as 87 against 174.
inline constexpr double kPriorCentreBpm = 125.0;
// Width of the tempo prior in octaves: soft enough not to overturn a clear grid.
inline constexpr double kPriorWidthOctaves = 0.9;
// Exponent of the alternation penalty, tuned on synthetic rhythms with realistic and
// forward-placed hi-hats.
inline constexpr double kAlternationExponent = 1.2;
// Segment length of the alternation measurement in fullScore (seconds).
inline constexpr double kAlternationSegmentS = 4.0;

struct GridMeasure {
  double score;               // mean envelope value at the best grid's points (>= 0)
  double phaseFrames;         // first point of that grid, from the start of the stretch
  std::optional<double> alt;  // min/max of the even- and odd-point means; missing counts as 1
};

// A measured tempo; every search and fixed-tempo measurement returns one.
struct Candidate {
  double bpm;
  double score;        // raw x prior x altFactor; candidates are ranked by it
  double raw;          // grid score alone
  double phaseFrames;  // phase of the grid that gave raw
  double altFactor;    // alternation factor applied (already raised to the exponent)
};

// The best of `steps` phases of a grid of the given period over frames from .. to - 1.
GridMeasure segScore(std::span<const float> env, double fromFrame, double toFrame,
                     double periodFrames, int steps);

// The grid measured over the whole envelope in segments of segmentS seconds, each with its
// own phase (segmentS = 0: the whole envelope at once). The searches measure a widened
// copy of the envelope: the same values, read without a conversion at every grid point.
GridMeasure gridScore(std::span<const float> odf, double fps, double bpm, double segmentS);
GridMeasure gridScore(std::span<const double> odf, double fps, double bpm, double segmentS);

double tempoPrior(double bpm);
double altPenalty(std::optional<double> alt);

// Candidate at a fixed tempo, segment length and alternation factor.
Candidate scoreAt(std::span<const float> odf, double fps, double bpm, double segmentS,
                  double altFactor);
Candidate scoreAt(std::span<const double> odf, double fps, double bpm, double segmentS,
                  double altFactor);

// Candidate at a fixed tempo over the whole envelope; without altFactor the factor comes
// from the grid's own alternation over 4 s segments.
Candidate fullScore(std::span<const float> odf, double fps, double bpm,
                    std::optional<double> altFactor = std::nullopt);

}  // namespace tolvane
