// The ice the benchmark programs inject: hexagonal ice's ten strongest rings
// and the bands around them, shared by inject_ice and make_unmerged_sweep.
#ifndef KESTRIN_BENCH_ICE_INJECTION_H
#define KESTRIN_BENCH_ICE_INJECTION_H

namespace bench {

// d (A) and relative strength.
constexpr struct {
  double d;
  double strength;
} kIceRings[] = {{3.897, 1.0},  {3.669, 0.75}, {3.441, 0.53}, {2.671, 0.17}, {2.249, 0.39},
                 {2.072, 0.30}, {1.948, 0.04}, {1.918, 0.18}, {1.883, 0.03}, {1.721, 0.02}};
constexpr double kHalfWidth = 0.002;     // 1/d^2 (A^-2) around each ring that gets ice
constexpr double kMeanHalfWidth = 0.01;  // 1/d^2 around each ring for the local mean
// Ice under a reflection varies from one to the next (the ring is not even, the
// background is fitted per spot): a gamma factor of mean 1 and spread 0.5.
constexpr double kFactorShape = 4.0;

}  // namespace bench

#endif
