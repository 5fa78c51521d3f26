/*
 * Converts a signal to another sample rate, either in one call or piece by piece. Both paths share
 * the helpers for output length, window and arithmetic, which keeps their results bit-identical.
 * When streaming, the caller fills chunk() and calls push(), which writes the outputs whose inputs
 * have all arrived and then moves the samples the next output still needs to just in front of the
 * chunk.
 */
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tolvane {

namespace {

// Rounds down: 5 inputs at ratio 2 give 2 outputs, and an input shorter than the ratio gives none.
std::size_t outputLength(std::size_t inputCount, double ratio) {
  const double lengthOut = std::floor(static_cast<double>(inputCount) / ratio);
  return lengthOut > 0 ? static_cast<std::size_t>(lengthOut) : 0;
}

// Any ratio below 2 gives 0, which selects interpolation, because its half floors to 0. Ratio 2
// gives 1, a window of three inputs; 96000 Hz to 22050 Hz (about 4.35) gives 2, a window of five.
long long averagingHalfWidth(double ratio) {
  return ratio > kAveragingRatioMin ? static_cast<long long>(std::floor(ratio / 2)) : 0;
}

// Halves upward; the truncation is a floor because the position is never negative.
long long averagingCentre(std::size_t outIndex, double ratio) {
  return static_cast<long long>(static_cast<double>(outIndex) * ratio + 0.5);
}

// The mean of `count` samples, summed in order in double so that every caller gets the
// same bits.
float averageOf(const float* from, long long count) {
  double sum = 0.0;
  for (long long j = 0; j < count; ++j) sum += from[j];
  return count > 0 ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
}

float interpolate(float left, float right, double weight) {
  return static_cast<float>(static_cast<double>(left) * (1.0 - weight) +
                            static_cast<double>(right) * weight);
}

}  // namespace

bool isSameRate(double rateInHz, double rateOutHz) {
  return std::abs(rateInHz - rateOutHz) < kSameRateToleranceHz;
}

std::vector<float> resample(std::span<const float> x, double rateInHz, double rateOutHz) {
  if (isSameRate(rateInHz, rateOutHz)) return std::vector<float>(x.begin(), x.end());
  const double ratio = rateInHz / rateOutHz;
  const std::size_t n = outputLength(x.size(), ratio);
  std::vector<float> out(n);
  const long long inputLength = static_cast<long long>(x.size());
  if (n == 0) return out;

  const long long halfWidth = averagingHalfWidth(ratio);
  if (halfWidth == 0) {
    for (std::size_t i = 0; i < n; ++i) {
      const double position = static_cast<double>(i) * ratio;
      const auto left = static_cast<long long>(position);  // floor: position >= 0
      // The last input stands in for its missing right neighbour: at ratio 0.5, four inputs give
      // eight outputs, and the last one, at position 3.5, reads sample 3 twice.
      const long long right = left + 1 < inputLength ? left + 1 : left;
      out[i] = interpolate(x[left], x[right], position - static_cast<double>(left));
    }
    return out;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const long long centre = averagingCentre(i, ratio);
    // At the ends the window is cut, not padded: at ratio 2, output 0 is the mean of inputs 0 and
    // 1 alone.
    const long long first = centre - halfWidth < 0 ? 0 : centre - halfWidth;
    const long long last = centre + halfWidth >= inputLength ? inputLength - 1 : centre + halfWidth;
    out[i] = last >= first ? averageOf(x.data() + first, last - first + 1) : 0.0f;
  }
  return out;
}

StreamResampler::StreamResampler(std::size_t inputCount, double rateInHz, double rateOutHz,
                                 std::size_t chunkCapacity)
    : inputCount_(static_cast<long long>(inputCount)),
      ratio_(rateInHz / rateOutHz),
      sameRate_(isSameRate(rateInHz, rateOutHz)),
      halfWidth_(sameRate_ ? 0 : averagingHalfWidth(ratio_)),
      // An output not yet written reads at most 2h samples that have already arrived (one
      // when interpolating), so no more are ever carried over; never more than the input.
      carryCapacity_(
          std::min<std::size_t>(static_cast<std::size_t>(2 * halfWidth_ + 2), inputCount)),
      chunkCapacity_(chunkCapacity),
      buffer_(carryCapacity_ + chunkCapacity),
      out_(sameRate_ ? inputCount : outputLength(inputCount, ratio_)) {}

std::span<float> StreamResampler::chunk() {
  return std::span<float>(buffer_).subspan(carryCapacity_, chunkCapacity_);
}

// Must mirror the index arithmetic of resample(), or the two outputs differ. Neither end of the
// range moves back as outIndex grows, which push() relies on.
StreamResampler::InputRange StreamResampler::inputsOf(std::size_t outIndex) const {
  if (sameRate_) {
    const auto at = static_cast<long long>(outIndex);
    return {at, at};
  }
  if (halfWidth_ == 0) {
    const auto left = static_cast<long long>(static_cast<double>(outIndex) * ratio_);
    return {left, left + 1 < inputCount_ ? left + 1 : left};
  }
  const long long centre = averagingCentre(outIndex, ratio_);
  return {centre - halfWidth_ < 0 ? 0 : centre - halfWidth_,
          centre + halfWidth_ >= inputCount_ ? inputCount_ - 1 : centre + halfWidth_};
}

bool StreamResampler::push(std::size_t count) {
  if (count > chunkCapacity_ || static_cast<long long>(count) > inputCount_ - received_) {
    return false;
  }
  // The carried samples and the new piece lie end to end: input sample j is pending[j - start].
  const float* pending = buffer_.data() + carryCapacity_ - carryCount_;
  const long long start = received_ - static_cast<long long>(carryCount_);
  received_ += static_cast<long long>(count);

  for (; nextOut_ < out_.size(); ++nextOut_) {
    const InputRange inputs = inputsOf(nextOut_);
    // Later outputs end no earlier, so they must wait too. At ratio 2 with four of ten samples in,
    // output 1 (inputs 1 to 3) is written, output 2 (inputs 3 to 5) waits, and sample 3 is
    // carried.
    if (inputs.last >= received_) break;
    if (sameRate_) {
      out_[nextOut_] = pending[inputs.first - start];
    } else if (halfWidth_ == 0) {
      const double position = static_cast<double>(nextOut_) * ratio_;
      out_[nextOut_] = interpolate(pending[inputs.first - start], pending[inputs.last - start],
                                   position - static_cast<double>(inputs.first));
    } else if (inputs.last >= inputs.first) {
      out_[nextOut_] = averageOf(pending + (inputs.first - start), inputs.last - inputs.first + 1);
    }
  }

  // Windows can leave gaps: at ratio 3.9, output 0 reads inputs 0 to 1 and output 1 reads 3 to 5.
  // With two samples in, the clamp to received_ keeps the carry at 0 instead of negative.
  const long long keepFrom =
      nextOut_ < out_.size() ? std::clamp(inputsOf(nextOut_).first, start, received_) : received_;
  const auto carry = static_cast<std::size_t>(received_ - keepFrom);
  // The kept samples move down by exactly `count` places, so source and target overlap when the
  // piece is shorter than the carry; memcpy would not do.
  std::memmove(buffer_.data() + carryCapacity_ - carry, pending + (keepFrom - start),
               carry * sizeof(float));
  carryCount_ = carry;
  return true;
}

}  // namespace tolvane
