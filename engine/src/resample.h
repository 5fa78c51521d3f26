#pragma once
// Cheap rate conversion for onset analysis: onsets need no ideal anti-aliasing, so
// downsampling averages over a window about one input step long and upsampling
// interpolates linearly.

#include <cstddef>
#include <span>
#include <vector>

namespace tolvane {

// Working rate of the analysis: onsets live below 11 kHz, a higher rate buys nothing.
inline constexpr int kWorkingRateHz = 22050;
// Rates closer than this are treated as equal and the signal is used as it is.
inline constexpr double kSameRateToleranceHz = 1.0;
// Above this rate ratio, output samples average 2h+1 inputs instead of interpolating.
inline constexpr double kAveragingRatioMin = 1.5;

// True when resample() would return the input untouched.
bool isSameRate(double rateInHz, double rateOutHz);

// The signal at rateOutHz (a copy even when the rates match; callers check isSameRate
// first to avoid it).
std::vector<float> resample(std::span<const float> x, double rateInHz, double rateOutHz);

// resample() for a signal that arrives in pieces, so a caller never holds the whole input
// at the input rate: each piece is written to chunk() and handed over with push(). The
// output is the same, bit for bit, as resample() of the whole signal. Only the few input
// samples that the next outputs still need are kept across pieces.
class StreamResampler {
 public:
  StreamResampler(std::size_t inputCount, double rateInHz, double rateOutHz,
                  std::size_t chunkCapacity);

  // Where the next piece goes; room for chunkCapacity samples.
  std::span<float> chunk();
  // Takes the first `count` samples of chunk(); false (and nothing taken) when `count` is
  // more than the room or than the samples still to come.
  bool push(std::size_t count);
  // True once all inputCount samples have been pushed; output() is then complete.
  bool complete() const { return received_ == inputCount_; }
  // The whole output's storage, of which the first ready() samples are written so far.
  std::span<const float> output() const { return out_; }
  std::size_t ready() const { return nextOut_; }

 private:
  struct InputRange {
    long long first;
    long long last;  // below first when the output reads no input
  };
  InputRange inputsOf(std::size_t outIndex) const;

  long long inputCount_;
  double ratio_;
  bool sameRate_;
  long long halfWidth_;  // averaging half-width; 0 means interpolation
  std::size_t carryCapacity_;
  std::size_t chunkCapacity_;
  // Samples carried over from earlier pieces end at carryCapacity_, the new piece starts there.
  std::vector<float> buffer_;
  std::size_t carryCount_ = 0;
  long long received_ = 0;
  std::size_t nextOut_ = 0;
  std::vector<float> out_;
};

}  // namespace tolvane
