/*
 * Picks the stretch by sliding a 300-block window over per-second energies, updating a running sum
 * instead of adding up each window anew.
 */
#include "analysis_window.h"

#include <vector>

namespace tolvane {

AnalysisWindow chooseAnalysisWindow(std::span<const float> working) {
  if (working.size() <= kMaxAnalysisSamples) return {0, working.size()};

  constexpr std::size_t kWindowBlocks = kMaxAnalysisSamples / kEnergyBlockSamples;
  // Rounds down: a last partial second is never part of a chosen window, so 300.5 s gives 300
  // blocks and start 0.
  const std::size_t blockCount = working.size() / kEnergyBlockSamples;
  std::vector<double> energy(blockCount);
  for (std::size_t b = 0; b < blockCount; ++b) {
    double sum = 0.0;
    const float* block = working.data() + b * kEnergyBlockSamples;
    for (std::size_t i = 0; i < kEnergyBlockSamples; ++i) {
      const double v = block[i];
      sum += v * v;
    }
    energy[b] = sum;
  }
  double running = 0.0;
  for (std::size_t b = 0; b < kWindowBlocks; ++b) running += energy[b];
  double best = running;
  std::size_t bestFirstBlock = 0;
  for (std::size_t b = kWindowBlocks; b < blockCount; ++b) {
    running += energy[b];
    running -= energy[b - kWindowBlocks];
    // At b = 300, block 300 has entered and block 0 left, so the window starts at block 1.
    if (running > best) {
      best = running;
      bestFirstBlock = b - kWindowBlocks + 1;
    }
  }
  return {bestFirstBlock * kEnergyBlockSamples, kMaxAnalysisSamples};
}

}  // namespace tolvane
