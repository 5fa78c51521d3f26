/*
 * Times the forward transform, the magnitudes and the logarithms for 25836 frames of 74 bands, in
 * CPU seconds; it runs three rounds, prints each and checks nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "fft.h"
using namespace tolvane;
static double now() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}
TEST(Scratch, FftSpeed) {
  RealFft fft(1024);
  std::vector<double> in(1024), re(513), im(513);
  for (int i = 0; i < 1024; ++i) in[i] = std::sin(i * 0.1);
  // Results from all three loops feed this sum, which is printed, so the timed work cannot be
  // discarded as unused.
  double acc = 0;
  for (int k = 0; k < 3; ++k) {
    double t0 = now();
    for (int f = 0; f < 25836; ++f) {
      in[f & 1023] += 1e-9;
      fft.forward(in, re, im);
      acc += re[3];
    }
    double t1 = now();
    for (int f = 0; f < 25836; ++f) {
      for (int j = 0; j < 513; ++j) acc += std::sqrt(re[j] * re[j] + im[j] * im[j]);
    }
    double t2 = now();
    for (int f = 0; f < 25836 * 74; ++f) {
      acc += std::log(1.0 + 15.0 * (f * 1e-6));
    }
    double t3 = now();
    std::printf("fft %.3f sqrt %.3f log %.3f (%g)\n", t1 - t0, t2 - t1, t3 - t2, acc);
  }
}
