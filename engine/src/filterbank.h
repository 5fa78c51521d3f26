#pragma once
// Logarithmically spaced triangular filters over the bins of a magnitude spectrum, as in
// the filterbank front end of the SuperFlux onset detector. Bins that round to the same
// or an earlier bin at the low end are dropped so no filter degenerates.

#include <vector>

namespace tolvane {

// Bands per octave: semitone resolution, fine enough to keep pitched notes apart.
inline constexpr int kBandsPerOctave = 12;
// Start of the filterbank walk; below it there is no rhythmic information.
inline constexpr double kFilterbankMinHz = 30.0;
// End of the filterbank walk: onsets live below 11 kHz.
inline constexpr double kFilterbankMaxHz = 11000.0;
// Distance of the end of the walk from the Nyquist frequency.
inline constexpr double kFilterbankNyquistMarginHz = 100.0;

struct BandFilter {
  int startBin;                // first bin of the band (weight 0)
  std::vector<float> weights;  // one per bin from startBin to the band's last bin
  double hz;                   // centre frequency
};

// The kept centre bins of the walk from minHz to maxHz, ascending.
std::vector<int> filterbankBins(int fftSize, double sampleRateHz, int bandsPerOctave, double minHz,
                                double maxHz);

// One triangular filter per kept bin except the first and the last, ascending. Weights
// are 1 at the centre and 0 at the neighbouring kept bins, not normalised by width.
std::vector<BandFilter> logFilterbank(int fftSize, double sampleRateHz, int bandsPerOctave,
                                      double minHz, double maxHz);

}  // namespace tolvane
