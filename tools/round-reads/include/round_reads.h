#pragma once
// The 26 reads of a polling round, in the order a device issues them; the
// answer to read n is decoded by step n. One table for the programs that take
// the schedule as given: the simulated cabinet (which reads a fault may aim
// at), the fuzz targets and the benchmarks. The tests keep their own copy.

namespace rounds {

struct Read {
    int start;
    int count;
};

constexpr Read kRoundReads[] = {
    {100, 44},  {844, 72},  {916, 72},  {1564, 72}, {1636, 72}, {700, 72},  {772, 72},
    {988, 72},  {1060, 72}, {1132, 72}, {1204, 72}, {1276, 72}, {1348, 72}, {1420, 72},
    {1492, 72}, {1708, 72}, {1780, 72}, {1852, 72}, {1924, 72}, {1996, 72}, {2068, 72},
    {2140, 72}, {2212, 72}, {650, 12},  {4813, 12}, {4741, 63},
};
constexpr int kRoundReadCount = sizeof kRoundReads / sizeof kRoundReads[0];
static_assert(kRoundReadCount == 26, "a round is 26 reads");

}  // namespace rounds
