// Resampling, the analysed stretch, the filterbank, the onset envelopes and normalisation.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <vector>

#include "analysis_window.h"
#include "filterbank.h"
#include "normalize.h"
#include "onset_envelope.h"
#include "resample.h"
#include "signals.h"

namespace tolvane {
namespace {

// Steps of 37 modulo 101 make neighbours jump (0, 0.37, 0.74, 0.10, ...) and repeat only after 101
// samples, so a resampler reading one index off gives clearly different values.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>((i * 37) % 101) / 100.0f;
  return x;
}

TEST(Resample, RatesWithinOneHertzAreUsedUnchanged) {
  for (const double rate : {22049.5, 22050.9, 22050.0}) {
    EXPECT_TRUE(isSameRate(rate, kWorkingRateHz)) << rate;
    const std::vector<float> x = ramp(1000);
    EXPECT_EQ(resample(x, rate, kWorkingRateHz), x) << rate;
  }
  // The tolerance excludes its end points: a rate exactly 1 Hz away already counts as different.
  EXPECT_FALSE(isSameRate(22049.0, kWorkingRateHz));
  EXPECT_FALSE(isSameRate(22051.0, kWorkingRateHz));
}

TEST(Resample, HalvingAveragesThreeNeighbours) {
  const std::vector<float> x = ramp(1001);
  const std::vector<float> y = resample(x, 44100, kWorkingRateHz);
  ASSERT_EQ(y.size(), 500u);
  // The first output is centred on x[0], which has no left neighbour, so the mean is taken over
  // the two samples present instead of counting a missing one as zero.
  EXPECT_FLOAT_EQ(y[0], (x[0] + x[1]) / 2.0);
  for (std::size_t i = 1; i < y.size(); ++i) {
    EXPECT_NEAR(y[i], (double(x[2 * i - 1]) + x[2 * i] + x[2 * i + 1]) / 3.0, 1e-6) << i;
  }
}

TEST(Resample, ThirtyTwoKilohertzInterpolatesLinearly) {
  const std::vector<float> x = ramp(3200);
  const std::vector<float> y = resample(x, 32000, kWorkingRateHz);
  const double ratio = 32000.0 / kWorkingRateHz;
  // 3200 samples give 2205 outputs. The last sits at input position 2204 * 1.45125 = 3198.55, so
  // reading x[left + 1] below stops at index 3199, the final sample.
  ASSERT_EQ(y.size(), static_cast<std::size_t>(std::floor(3200 / ratio)));
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double p = i * ratio;
    const auto left = static_cast<std::size_t>(p);
    const double expected = x[left] * (1 - (p - left)) + x[left + 1] * (p - left);
    EXPECT_NEAR(y[i], expected, 1e-6) << i;
  }
}

TEST(Resample, DoublingInsertsMidpointsAndRepeatsTheLastSample) {
  const std::vector<float> x = ramp(500);
  const std::vector<float> y = resample(x, 11025, kWorkingRateHz);
  ASSERT_EQ(y.size(), 1000u);
  for (std::size_t i = 0; i + 1 < x.size(); ++i) {
    EXPECT_FLOAT_EQ(y[2 * i], x[i]);
    EXPECT_NEAR(y[2 * i + 1], (double(x[i]) + x[i + 1]) / 2, 1e-6);
  }
  // Output 999 falls at input position 499.5, past the last sample, so there is no right neighbour
  // to interpolate towards.
  EXPECT_FLOAT_EQ(y.back(), x.back());
}

// The averaging width shows as the share an isolated impulse gets in the output sample
// centred on it.
TEST(Resample, AveragingWidthFollowsTheRatio) {
  struct Case {
    double rateHz;
    int averaged;  // input samples per output sample; 0: interpolated
  };
  // The expected widths are odd, so that they centre on one sample: a ratio of 2.18 gives 3,
  // ratios of 4 and 4.35 give 5, and 8 and 8.71 give 9.
  for (const Case c :
       {Case{8000, 0}, Case{16000, 0}, Case{24000, 0}, Case{32000, 0}, Case{48000, 3},
        Case{88200, 5}, Case{96000, 5}, Case{176400, 9}, Case{192000, 9}}) {
    const double ratio = c.rateHz / kWorkingRateHz;
    const std::size_t outIndex = 100;
    std::vector<float> x(4000, 0.0f);
    // The impulse goes on the input sample nearest to output 100. At 48000 Hz that position is
    // 217.69, so sample 218 is set and an average over 217 to 219 yields 1/3.
    x[static_cast<std::size_t>(std::floor(outIndex * ratio + 0.5))] = 1.0f;
    const std::vector<float> y = resample(x, c.rateHz, kWorkingRateHz);
    if (c.averaged == 0) {
      // Interpolation gives the impulse a weight of one minus its distance from the output
      // position, about 0.72 at 8000 Hz, so only the range is checked.
      EXPECT_LE(y[outIndex], 1.0f) << c.rateHz;
      EXPECT_GT(y[outIndex], 0.0f) << c.rateHz;
    } else {
      EXPECT_NEAR(y[outIndex], 1.0 / c.averaged, 1e-6) << c.rateHz;
    }
  }
}

// Bits rather than values, so that a sum taken in another order cannot pass as equal.
std::vector<std::uint32_t> bitsOf(std::span<const float> values) {
  std::vector<std::uint32_t> bits(values.size());
  std::transform(values.begin(), values.end(), bits.begin(),
                 [](float v) { return std::bit_cast<std::uint32_t>(v); });
  return bits;
}

// Feeds x through the stream by filling chunk() and then pushing the count just written; the last
// piece may be shorter. chunkSize must be above zero or the loop would not advance. An empty x
// pushes nothing and must still count as complete.
std::vector<float> streamResample(std::span<const float> x, double rateHz, std::size_t chunkSize) {
  StreamResampler stream(x.size(), rateHz, kWorkingRateHz, chunkSize);
  for (std::size_t start = 0; start < x.size(); start += chunkSize) {
    const std::size_t count = std::min(chunkSize, x.size() - start);
    std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(start), count, stream.chunk().begin());
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(stream.push(count));
  }
  EXPECT_TRUE(stream.complete());
  return std::vector<float>(stream.output().begin(), stream.output().end());
}

TEST(StreamResampler, PiecesGiveTheWholeArrayResultBitForBit) {
  std::vector<float> noise(10007);
  std::uint32_t state = 12345;
  // The unsigned state wraps modulo 2^32, which is well defined, so each run gets the same
  // samples. About a quarter of them, those with both tested bits clear, take the larger scale.
  for (float& v : noise) {
    state = state * 1664525u + 1013904223u;
    // Mixed magnitudes, so that any change in the order of a sum changes its bits.
    v = static_cast<float>(static_cast<std::int32_t>(state)) * ((state & 0x300u) ? 1e-9f : 1e-3f);
  }
  for (const double rateHz :
       {8000.0, 11025.0, 22050.0, 22050.5, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
    // Lengths 0, 1 and 3 are shorter than the nine-sample average used at 192000 Hz, so the start
    // and end rules meet within a single output.
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, noise.size()}) {
      const std::span<const float> x = std::span<const float>(noise).first(length);
      const std::vector<std::uint32_t> expected = bitsOf(resample(x, rateHz, kWorkingRateHz));
      // One-sample pieces split each averaging span, 7 and 4096 leave a short last piece of 10007
      // samples, and the largest size takes the input in one push.
      for (const std::size_t chunkSize :
           {std::size_t{1}, std::size_t{7}, std::size_t{4096}, noise.size() + 13}) {
        EXPECT_EQ(bitsOf(streamResample(x, rateHz, chunkSize)), expected)
            << rateHz << " Hz, " << length << " samples in pieces of " << chunkSize;
      }
    }
  }
}

// The room is 4 samples and the announced length 10. Five exceed the room; after 4 + 4, three more
// would make 11. A refused push must leave the count alone, since 4 + 4 + 2 has to complete the
// stream exactly.
TEST(StreamResampler, RefusesPiecesBeyondTheRoomOrTheAnnouncedLength) {
  StreamResampler stream(10, 44100, kWorkingRateHz, 4);
  EXPECT_FALSE(stream.push(5));
  EXPECT_TRUE(stream.push(4));
  EXPECT_TRUE(stream.push(4));
  EXPECT_FALSE(stream.push(3));
  EXPECT_FALSE(stream.complete());
  EXPECT_TRUE(stream.push(2));
  EXPECT_TRUE(stream.complete());
}

TEST(AnalysisWindow, UpToThreeHundredSecondsIsTakenWhole) {
  std::vector<float> x(kMaxAnalysisSamples, 0.25f);
  AnalysisWindow w = chooseAnalysisWindow(x);
  EXPECT_EQ(w.startSample, 0u);
  EXPECT_EQ(w.sampleCount, 6'615'000u);
  // One sample over the cap leaves no second whole-block start to choose from, so the window stays
  // at 0 and the extra sample is dropped.
  x.push_back(0.25f);
  w = chooseAnalysisWindow(x);
  EXPECT_EQ(w.startSample, 0u);
  EXPECT_EQ(w.sampleCount, 6'615'000u);
}

TEST(AnalysisWindow, LongFilesKeepTheLoudestThreeHundredBlocks) {
  struct Case {
    const char* name;
    std::size_t loudBlock;  // one louder one-second block, or none
    std::size_t expectedStartBlock;
  };
  // The largest size_t value cannot be mistaken for a real block index.
  constexpr std::size_t kNone = ~std::size_t{0};
  constexpr std::size_t kBlocks = 310;
  // A 300-block window in 310 blocks can start at 0 to 10. Only start 10 reaches block 309, while
  // block 305 is covered by starts 6 to 10, which tie, and the earliest wins.
  for (const Case c :
       {Case{"equal windows keep the earliest", kNone, 0}, Case{"loud last block", 309, 10},
        Case{"loud block in the middle", 305, 6}, Case{"loud first block", 0, 0}}) {
    // Quarter amplitude: every block's energy is exact in binary, so ties are real ties.
    std::vector<float> x(kBlocks * kEnergyBlockSamples + 1234, 0.25f);
    if (c.loudBlock != kNone) {
      std::fill_n(x.begin() + static_cast<std::ptrdiff_t>(c.loudBlock * kEnergyBlockSamples),
                  kEnergyBlockSamples, 0.5f);
    }
    const AnalysisWindow w = chooseAnalysisWindow(x);
    EXPECT_EQ(w.startSample, c.expectedStartBlock * kEnergyBlockSamples) << c.name;
    EXPECT_EQ(w.sampleCount, kMaxAnalysisSamples) << c.name;
  }
}

TEST(OnsetEnvelope, FrameCounts) {
  // A frame spans 1024 samples and the next begins 256 later: (26460 - 1024) / 256 is 99.4, so 99
  // steps fit after the first frame. Input shorter than one frame still counts as one.
  EXPECT_EQ(frameCount(26'460), 100u);        // 1.2 s
  EXPECT_EQ(frameCount(661'500), 2'580u);     // 30 s
  EXPECT_EQ(frameCount(6'615'000), 25'836u);  // the 300 s cap
  EXPECT_EQ(frameCount(1024), 1u);
  EXPECT_EQ(frameCount(10), 1u);
  EXPECT_DOUBLE_EQ(kFramesPerSecond, 86.1328125);
}

// Bins are 21.5 Hz apart. Low down, a twelfth of an octave is narrower than that, so bins 1 to 22
// appear once each without gaps; near the top, neighbours lie about 6 percent apart, as 476 and
// 504 do.
TEST(Filterbank, KeptBinsOfTheEngineParameters) {
  const std::vector<int> bins = filterbankBins(1024, 22050, 12, 30, 10925);
  ASSERT_EQ(bins.size(), 76u);
  const std::vector<int> head(bins.begin(), bins.begin() + 32);
  std::vector<int> expectedHead(22);
  std::iota(expectedHead.begin(), expectedHead.end(), 1);
  for (const int b : {24, 25, 27, 28, 30, 32, 33, 35, 37, 40}) expectedHead.push_back(b);
  EXPECT_EQ(head, expectedHead);
  const std::vector<int> tail(bins.end() - 5, bins.end());
  EXPECT_EQ(tail, (std::vector<int>{400, 424, 449, 476, 504}));
}

TEST(Filterbank, BandsOfTheEngineParameters) {
  const std::vector<BandFilter> bands = logFilterbank(1024, 22050, 12, 30, 10925);
  // Each band is a triangle over three successive kept bins, so 76 bins give 76 - 2 = 74 bands.
  // The first has its centre on bin 2, at 43.07 Hz.
  ASSERT_EQ(bands.size(), 74u);
  const auto low = std::count_if(bands.begin(), bands.end(),
                                 [](const BandFilter& b) { return b.hz < kLowBandLimitHz; });
  // Bands 0 to 8 form the low group, the same nine that the direct reading below selects with b <
  // 9. Changing the limit or the bins means changing both.
  EXPECT_EQ(low, 9);
  EXPECT_NEAR(bands.front().hz, 43.07, 0.005);
  EXPECT_NEAR(bands[8].hz, 215.33, 0.005);
  EXPECT_NEAR(bands[19].hz, 452.20, 0.005);
  EXPECT_NEAR(bands.back().hz, 10249.80, 0.005);
  // The first 20 bands weigh their centre bin alone.
  for (std::size_t b = 0; b < 20; ++b) {
    const std::vector<float>& w = bands[b].weights;
    EXPECT_EQ(std::count(w.begin(), w.end(), 1.0f), 1) << b;
    EXPECT_EQ(std::accumulate(w.begin(), w.end(), 0.0), 1.0) << b;
  }
  const BandFilter& top = bands.back();
  EXPECT_EQ(top.startBin, 449);
  EXPECT_EQ(top.startBin + static_cast<int>(top.weights.size()) - 1, 504);
  // The triangle rises over 27 bins from 449 to a peak of 1 at 476 and falls over 28 to zero at
  // 504: 13 + 1 + 13.5 = 27.5. The weights are therefore not scaled to unit sum.
  EXPECT_NEAR(std::accumulate(top.weights.begin(), top.weights.end(), 0.0), 27.5, 1e-5);
}

TEST(OnsetEnvelope, FrameZeroIsZeroAndSilenceStaysZero) {
  signals::DrumPattern pattern;
  pattern.durationS = 3;
  const OnsetEnvelopes drums = onsetEnvelope(signals::drumLoop(pattern));
  // Flux compares a frame with the one before it, and the first frame has none.
  EXPECT_EQ(drums.odf[0], 0.0f);
  EXPECT_EQ(drums.low[0], 0.0f);
  EXPECT_GT(*std::max_element(drums.odf.begin(), drums.odf.end()), 0.0f);

  const OnsetEnvelopes silence = onsetEnvelope(std::vector<float>(66'150, 0.0f));
  EXPECT_EQ(silence.odf.size(), frameCount(66'150));
  for (const std::vector<float>* env : {&silence.odf, &silence.low}) {
    const std::vector<float> normalised = normalize(*env, silence.fps);
    // A silent envelope has an RMS of zero, so scaling by it would give NaN; the comparison with 0
    // fails on NaN as well as on nonzero values.
    EXPECT_TRUE(std::all_of(normalised.begin(), normalised.end(), [](float v) { return v == 0; }));
  }
}

// A plain reading of the envelope, frame by frame: Hann window, direct DFT, weighted band
// sums, compression, and flux against the previous frame's neighbourhood maximum. It holds
// the fast transform and the filterbank sums to the definition.
TEST(OnsetEnvelope, MatchesADirectReading) {
  signals::DrumPattern pattern;
  pattern.bpm = 150;
  pattern.durationS = 0.25;  // 18 frames; the last runs past the end
  std::vector<float> x = signals::drumLoop(pattern);
  x.resize(x.size() + 100, 0.0f);
  const OnsetEnvelopes got = onsetEnvelope(x);
  const std::vector<BandFilter> bands = logFilterbank(1024, 22050, 12, 30, 10925);
  std::vector<std::complex<double>> twiddle(1024);
  for (std::size_t i = 0; i < 1024; ++i)
    twiddle[i] = std::polar(1.0, -2 * std::numbers::pi * double(i) / 1024);
  std::vector<double> previous, current(bands.size());
  double levelSum = 0;
  ASSERT_EQ(got.odf.size(), frameCount(x.size()));
  for (std::size_t f = 0; f < got.odf.size(); ++f) {
    std::vector<double> frame(1024, 0.0);
    for (std::size_t i = 0; i < 1024 && f * 256 + i < x.size(); ++i) {
      frame[i] = x[f * 256 + i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / 1024));
    }
    // A real signal of 1024 samples has 1024 / 2 + 1 = 513 distinct bins; the others mirror them.
    std::vector<double> magnitude(513);
    for (std::size_t k = 0; k < 513; ++k) {
      std::complex<double> sum = 0;
      // The twiddle factors repeat with period 1024, so the product k * m can be reduced to a
      // table index.
      for (std::size_t m = 0; m < 1024; ++m) sum += frame[m] * twiddle[(k * m) % 1024];
      magnitude[k] = std::abs(sum);
    }
    for (std::size_t b = 0; b < bands.size(); ++b) {
      double s = 0;
      for (std::size_t k = 0; k < bands[b].weights.size(); ++k) {
        s += bands[b].weights[k] * magnitude[std::size_t(bands[b].startBin) + k];
      }
      // Rounding to float belongs to the reference: the mean level is compared to within 1e-9,
      // finer than float precision, so unrounded values could miss it.
      current[b] = static_cast<float>(std::log(1 + 15 * s));
      levelSum += current[b];
    }
    double onset = 0, low = 0;
    // The f > 0 condition leaves both sums at zero for the first frame and also keeps the still
    // empty previous from being indexed.
    for (std::size_t b = 0; f > 0 && b < bands.size(); ++b) {
      // Taking the maximum over adjacent bands keeps energy that merely moves one band over from
      // counting as an onset. The edge bands repeat themselves in place of the neighbour they
      // lack.
      const double m = std::max(
          {previous[b == 0 ? 0 : b - 1], previous[b], previous[std::min(b + 1, bands.size() - 1)]});
      if (current[b] - m > 0) {
        onset += current[b] - m;
        if (b < 9) low += current[b] - m;
      }
    }
    EXPECT_NEAR(got.odf[f], onset, 1e-4 * (1 + onset)) << "frame " << f;
    EXPECT_NEAR(got.low[f], low, 1e-4 * (1 + low)) << "frame " << f;
    previous = current;
  }
  // The level is summed over all bands and divided by the frame count only, not by the number of
  // bands.
  EXPECT_NEAR(got.meanBandLevel, levelSum / double(got.odf.size()), 1e-9 * levelSum);
}

// The low spectrum read plainly: the triangle filter at every 16th sample, a Hann window of
// 256 decimated samples centred on every other frame's centre, a direct DFT, powers summed by the
// semitone nearest each bin's frequency. A stream fed in pieces gives it bit for bit.
TEST(OnsetEnvelope, LowSpectrumMatchesADirectReading) {
  // A bass line, A1 then E2, over a 1 kHz tone.
  std::vector<float> x(30'000);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / kWorkingRateHz;
    x[i] =
        static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * (i < 15'000 ? 55.0 : 82.41) * t) +
                           0.3 * std::sin(2 * std::numbers::pi * 1000.0 * t));
  }
  const OnsetEnvelopes got = onsetEnvelope(x);
  ASSERT_EQ(got.bass.size(), (got.odf.size() + 1) / 2);  // one every other frame
  std::vector<double> decimated((x.size() + 15) / 16);
  for (std::size_t i = 0; i < decimated.size(); ++i) {
    // The weights 16 - |k| add up to 256, so the division gives a constant signal unit gain.
    // Samples outside the file count as zero without rescaling the rest.
    for (long k = -15; k <= 15; ++k) {
      const long j = static_cast<long>(i) * 16 + k;
      if (j >= 0 && j < static_cast<long>(x.size()))
        decimated[i] += (16 - std::labs(k)) * x[std::size_t(j)] / 256.0;
    }
  }
  const double binHz = kWorkingRateHz / 16.0 / 256;
  for (const std::size_t f :
       {std::size_t{0}, std::size_t{20}, std::size_t{41}, got.bass.size() - 1}) {
    // Entry f belongs to frame 2f, whose centre is converted to decimated samples before half a
    // window is subtracted. For f = 0 this is 32 - 128 = -96, so the window begins before the
    // file; the last entry runs past its end.
    const long start = static_cast<long>((f * 2 * 256 + 512) / 16) - 128;
    std::array<double, kBassBands> power{};
    for (std::size_t k = 1; k <= 128; ++k) {
      const double hz = static_cast<double>(k) * binHz;
      const auto band = static_cast<std::size_t>(std::lround(12 * std::log2(hz / 38)));
      // The lower limit is needed besides the band check: bin 7, at 37.7 Hz, would round to band
      // 0. Below that, negative semitones wrap to huge unsigned values.
      if (hz < 38 || hz >= 330 || band >= kBassBands) continue;  // 328 Hz is nearest band 37
      std::complex<double> sum = 0;
      for (std::size_t m = 0; m < 256; ++m) {
        const long j = start + static_cast<long>(m);
        if (j < 0 || j >= static_cast<long>(decimated.size())) continue;
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(m) / 256);
        sum += decimated[std::size_t(j)] * w *
               std::polar(1.0, -2 * std::numbers::pi * double(k * m) / 256);
      }
      power[band] += std::norm(sum);
    }
    for (std::size_t b = 0; b < kBassBands; ++b) {
      const double expected = std::log1p(4000 * power[b]);
      EXPECT_NEAR(got.bass[f][b], expected, 1e-4 * (1 + expected))
          << "frame " << f << " band " << b;
    }
  }
  // Mid-file, A1 (band 6) then E2 (band 13) stand out of the bands around them.
  const auto loudest = [&](std::size_t f) {
    return std::max_element(got.bass[f].begin(), got.bass[f].end()) - got.bass[f].begin();
  };
  // Entry 20 is centred on sample 10752 and entry 45 on 23552. Windows span 4096 input samples, so
  // neither touches the note change at 15000.
  EXPECT_EQ(loudest(20), 6);
  EXPECT_EQ(loudest(45), 13);

  OnsetEnvelopeStream stream(x.size());
  // Steps of 777 samples end in the middle of decimation steps and frames. The last 474 samples
  // are not announced here and are left for finish to take in.
  for (std::size_t ready = 777; ready < x.size(); ready += 777) stream.advance(x, ready);
  EXPECT_EQ(stream.finish(x).bass, got.bass);
}

// Bursts of a tone after silence (with 20 ms fades so the gate itself is no broadband
// click): a 60 Hz tone feeds the low band, a 3 kHz tone hardly at all.
TEST(OnsetEnvelope, LowBandHearsLowBursts) {
  const auto bursts = [](double hz) {
    std::vector<float> x = signals::sineTone(hz, kWorkingRateHz, 4, 0.5);
    const std::size_t fade = kWorkingRateHz / 50;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const std::size_t at = i % kWorkingRateHz;  // 0.5 s off, 0.5 s on
      // During the silent half this subtraction wraps around, which is harmless because the gain
      // is then 0 and edge goes unused.
      const std::size_t on = at - kWorkingRateHz / 2;
      // Distance to the nearer end of the burst; the gain grows with it from 0 to 1 over 441
      // samples, at both ends alike.
      const std::size_t edge = std::min(on, kWorkingRateHz / 2 - 1 - on);
      x[i] *= at < kWorkingRateHz / 2 ? 0.0f : std::min(1.0f, static_cast<float>(edge) / fade);
    }
    const OnsetEnvelopes env = onsetEnvelope(x);
    return std::pair(*std::max_element(env.odf.begin(), env.odf.end()),
                     *std::max_element(env.low.begin(), env.low.end()));
  };
  const auto [lowOnset, lowBand] = bursts(60);
  const auto [highOnset, highBand] = bursts(3000);
  EXPECT_GT(lowBand, 0.25f * lowOnset);
  // The 3 kHz burst must register clearly in the full envelope, so that a small low band shows
  // selectivity and not a weak signal.
  EXPECT_GT(highOnset, 1.0f);
  EXPECT_LT(highBand, 0.05f * highOnset);
}

// The averaging window shrinks at the ends of the envelope, and values below the local mean are
// clipped to zero before the RMS is taken over all frames, zeros included.
TEST(Normalize, RemovesTheLocalMeanAndScalesToUnitRms) {
  // Half-width round(1) = 1 frame: means 1.5, 1, 1, 0 give 0, 2, 0, 0, whose RMS is 1.
  EXPECT_EQ(normalize(std::vector<float>{0, 3, 0, 0}, 1.0), (std::vector<float>{0, 2, 0, 0}));

  signals::Noise noise(7);
  std::vector<float> env(2000);
  for (float& v : env) v = static_cast<float>(std::abs(noise.next()) + 5.0);  // steady offset
  const std::vector<float> out = normalize(env, kFramesPerSecond);
  double squares = 0;
  for (const float v : out) {
    EXPECT_GE(v, 0.0f);
    squares += double(v) * v;
  }
  EXPECT_NEAR(std::sqrt(squares / out.size()), 1.0, 1e-6);
}

}  // namespace
}  // namespace tolvane
