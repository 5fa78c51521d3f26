#include "tempo_search.h"

#include <algorithm>
#include <cmath>

#include "autocorrelation.h"
#include "tempo_range.h"

namespace tolvane {

namespace {

void sortByScore(std::vector<Candidate>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
}

// The first record within `tolerance` (relative) of bpm, or end.
template <typename Records>
auto findNear(Records& records, double bpm, double tolerance) {
  return std::find_if(records.begin(), records.end(),
                      [&](const Candidate& r) { return std::abs(r.bpm - bpm) / bpm < tolerance; });
}

bool hasNear(const std::vector<Candidate>& records, double bpm, double tolerance) {
  return findNear(records, bpm, tolerance) != records.end();
}

// The search on the widened envelope (see gridScore). The first rung's winner carries the
// alternation factor that the later rungs keep; with `placeByGrid` the rung's point is the one
// whose grid fits best instead of the one the factor favours.
Candidate searchLadderOn(std::span<const double> odf, double fps, double bpm0,
                         std::span<const double> ladderS, double span, bool placeByGrid = false) {
  double lo = bpm0 * (1 - span);
  double hi = bpm0 * (1 + span);
  double frozenFactor = 1.0;
  bool found = false;
  Candidate best{bpm0, 0.0, 0.0, 0.0, 1.0};
  double lastStep = 0.0, lastSegmentS = 0.0;
  const double envelopeS = static_cast<double>(odf.size()) / fps;

  for (std::size_t rung = 0; rung < ladderS.size(); ++rung) {
    const double segmentS = ladderS[rung];
    const double step = (hi - lo) / kLadderSteps;
    Candidate winner{};
    Candidate bestFit{};
    bool any = false;
    for (int i = 0; i <= kLadderSteps; ++i) {
      const double bpm = lo + (hi - lo) * i / kLadderSteps;
      if (!inTempoRange(bpm)) continue;
      const GridMeasure m = gridScore(odf, fps, bpm, segmentS);
      const double factor = rung == 0 ? altPenalty(m.alt) : frozenFactor;
      const double fit = m.score * tempoPrior(bpm);
      if (!any || fit * factor > winner.score) {
        winner = {bpm, fit * factor, m.score, m.phaseFrames, factor};
      }
      if (!any || fit > bestFit.score) bestFit = {bpm, fit, m.score, m.phaseFrames, factor};
      any = true;
    }
    if (!any) break;
    if (placeByGrid && rung == 0) {
      winner = {bestFit.bpm, bestFit.score * winner.altFactor, bestFit.raw, bestFit.phaseFrames,
                winner.altFactor};
    }
    best = winner;
    found = true;
    lastStep = step;
    lastSegmentS = segmentS;
    if (rung == 0) frozenFactor = winner.altFactor;
    const double resolutionS = segmentS > 0 ? segmentS : envelopeS;
    const double half =
        std::max(kMinWindowSteps * step, kResolutionWindows * best.bpm / (fps * resolutionS));
    lo = best.bpm - half;
    hi = best.bpm + half;
  }

  // The answer sits on the last rung's grid while the true top lies between its nodes.
  if (found && ladderS.size() > 1 && lastStep > 0) {
    const Candidate left = scoreAt(odf, fps, best.bpm - lastStep, lastSegmentS, frozenFactor);
    const Candidate right = scoreAt(odf, fps, best.bpm + lastStep, lastSegmentS, frozenFactor);
    const double den = left.score - 2 * best.score + right.score;
    if (den < 0) {
      const double shift = 0.5 * (left.score - right.score) / den * lastStep;
      const double peak = best.bpm + shift;
      if (std::abs(shift) <= lastStep && inTempoRange(peak)) {
        const Candidate polished = scoreAt(odf, fps, peak, lastSegmentS, frozenFactor);
        if (polished.score >= best.score) best = polished;
      }
    }
  }
  return best;
}

std::vector<double> widened(std::span<const float> odf) {
  return std::vector<double>(odf.begin(), odf.end());
}

}  // namespace

Candidate searchLadder(std::span<const float> odf, double fps, double bpm0,
                       std::span<const double> ladderS, double span) {
  return searchLadderOn(widened(odf), fps, bpm0, ladderS, span);
}

Candidate prescore(std::span<const float> odf, double fps, double bpm) {
  return searchLadderOn(widened(odf), fps, bpm, kPrescoreLadderS, kPrescoreSpan);
}

Candidate refine(std::span<const float> odf, double fps, double bpm) {
  return searchLadderOn(widened(odf), fps, bpm, kRefineLadderS, kRefineSpan);
}

Candidate place(std::span<const float> odf, double fps, double bpm, double span) {
  return searchLadderOn(widened(odf), fps, bpm, kRefineLadderS, span, true);
}

std::vector<Candidate> selectLeader(std::span<const float> odf, double fps) {
  const std::vector<double> candidates = expandOctaves(acfCandidates(odf, fps));
  if (candidates.empty()) return {};

  const std::vector<double> wide = widened(odf);
  const auto prescoreAt = [&](double bpm) {
    return searchLadderOn(wide, fps, bpm, kPrescoreLadderS, kPrescoreSpan);
  };
  const auto refineAt = [&](double bpm) {
    return searchLadderOn(wide, fps, bpm, kRefineLadderS, kRefineSpan);
  };
  std::vector<Candidate> sifted;
  sifted.reserve(candidates.size());
  for (const double bpm : candidates) sifted.push_back(prescoreAt(bpm));
  sortByScore(sifted);

  std::vector<Candidate> finals;
  std::size_t refinements = 0;
  for (const Candidate& record : sifted) {
    if (finals.size() >= kRefinedCandidates || refinements >= kMaxRefinements) break;
    if (hasNear(finals, record.bpm, kRefineNearness)) continue;
    const Candidate refined = refineAt(record.bpm);
    ++refinements;
    // Starts further apart than that can still meet on one tempo (a hymn's 136.3 and 140.3 both
    // ended on 135.3): it is kept once, by its better measurement, and its slot goes on to the
    // next candidate.
    const auto same = findNear(finals, refined.bpm, kRefineNearness);
    if (same == finals.end()) {
      finals.push_back(refined);
    } else if (refined.score > same->score) {
      *same = refined;
    }
  }
  sortByScore(finals);

  // Half and double are the method's dominant error: always measure them, so a close
  // call shows in the confidence rather than surprising the user later.
  const double lead = finals.front().bpm;
  for (const double other : {lead / 2, lead * 2}) {
    if (!inTempoRange(other) || hasNear(finals, other, kRefineNearness)) continue;
    finals.push_back(refineAt(other));
  }
  sortByScore(finals);
  return finals;
}

}  // namespace tolvane
