/*
 * Walks geometrically spaced frequencies, rounds them to spectrum bins, and spans a triangular
 * filter over each run of three neighbouring kept bins.
 */
#include "filterbank.h"

#include <cmath>

namespace tolvane {

std::vector<int> filterbankBins(int fftSize, double sampleRateHz, int bandsPerOctave, double minHz,
                                double maxHz) {
  const int binCount = fftSize / 2 + 1;
  const double binHz = sampleRateHz / fftSize;
  const double stepFactor = std::pow(2.0, 1.0 / bandsPerOctave);
  std::vector<int> kept;
  for (double f = minHz; f <= maxHz; f *= stepFactor) {
    const int bin = static_cast<int>(std::floor(f / binHz + 0.5));
    // Strict growth keeps the divisors mid - lo and hi - mid in logFilterbank above zero. With
    // binHz 21.5, 30 Hz gives floor(1.40 + 0.5) = 1, and the next step, 31.8 Hz, gives 1 again and
    // is dropped.
    if (bin >= 1 && bin < binCount && (kept.empty() || bin > kept.back())) kept.push_back(bin);
  }
  return kept;
}

std::vector<BandFilter> logFilterbank(int fftSize, double sampleRateHz, int bandsPerOctave,
                                      double minHz, double maxHz) {
  const std::vector<int> bins = filterbankBins(fftSize, sampleRateHz, bandsPerOctave, minHz, maxHz);
  const double binHz = sampleRateHz / fftSize;
  std::vector<BandFilter> filters;
  // Written as j + 1 < size because size() - 1 would wrap around on an empty list; fewer than
  // three bins give no filters.
  for (std::size_t j = 1; j + 1 < bins.size(); ++j) {
    const int lo = bins[j - 1], mid = bins[j], hi = bins[j + 1];
    BandFilter filter{lo, std::vector<float>(static_cast<std::size_t>(hi - lo + 1)), mid * binHz};
    for (int k = lo; k <= hi; ++k) {
      const double weight = k <= mid ? static_cast<double>(k - lo) / (mid - lo)
                                     : static_cast<double>(hi - k) / (hi - mid);
      filter.weights[static_cast<std::size_t>(k - lo)] = static_cast<float>(weight);
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace tolvane
