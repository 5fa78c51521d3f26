#pragma once
// Search for the tempo: candidates from the autocorrelation, expanded to their metric
// levels, sifted by a coarse grid search and refined by a ladder of ever finer searches
// whose segments lengthen as the window narrows.

#include <span>
#include <vector>

#include "grid_score.h"

namespace tolvane {

// Points per rung of the ladder (40 steps).
inline constexpr int kLadderSteps = 40;
// Coarse sifting: one rung of 4 s segments over +-2.5 %.
inline constexpr std::array<double, 1> kPrescoreLadderS{4.0};
inline constexpr double kPrescoreSpan = 0.025;
// Refinement: 4 s, 12 s, 40 s segments, then the whole envelope (0), over +-3 %.
inline constexpr std::array<double, 4> kRefineLadderS{4.0, 12.0, 40.0, 0.0};
inline constexpr double kRefineSpan = 0.03;
// A rung's window never narrows below this many of its own steps on either side.
inline constexpr double kMinWindowSteps = 1.5;
// A segment of T s tells tempos apart to about bpm / (fps T); the next window keeps this
// many of those on either side so the true tempo is not locked out.
inline constexpr double kResolutionWindows = 2.0;
// Pre-scored candidates that are fully refined, into this many different tempos...
inline constexpr std::size_t kRefinedCandidates = 4;
// ... by at most this many refinements.
inline constexpr std::size_t kMaxRefinements = 2 * kRefinedCandidates;
// A pre-scored candidate this close (relative) to a refined one is not refined again, and two
// refined ones this close are one.
inline constexpr double kRefineNearness = 0.02;

// The best tempo within bpm0 * (1 +- span), searched rung by rung with the given segment
// lengths in seconds (0 = the whole envelope), polished by a parabola when the ladder has
// more than one rung.
Candidate searchLadder(std::span<const float> odf, double fps, double bpm0,
                       std::span<const double> ladderS, double span);

Candidate prescore(std::span<const float> odf, double fps, double bpm);
Candidate refine(std::span<const float> odf, double fps, double bpm);
// refine, but the first rung's point is the best fitting grid, not the one the alternation
// factor favours. That factor is least where a backbeat alternates most, which is at the true
// tempo: in the refinement it pulls a level a few percent off the music (a ballad at 126 BPM
// measured 123.8). The leader is judged on refine's measurement, its other levels on this one's
// within a narrower span; the chosen level is measured again by this, and the two grids' fit
// over the whole signal picks the answer (a first rung's best fit can be a side peak too: a
// swing tune at 76 placed at 76.95).
Candidate place(std::span<const float> odf, double fps, double bpm, double span = kRefineSpan);

// The refined candidates, best first, with half and double of the leader examined; empty
// when the autocorrelation proposes nothing in the tempo range.
std::vector<Candidate> selectLeader(std::span<const float> odf, double fps);

}  // namespace tolvane
