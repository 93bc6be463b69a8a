// The machine's limits for the benchmarked jobs: kernels that do only the work
// a job cannot avoid (stream its data once, gather what it must, add its votes
// in order), on threads of their own, so that a figure of the program can be
// set beside what this hardware allows for the same job.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace mendLimit
{

/// Calls work(first, last) on chunks of [0, count) taken in turn by `threads`
/// plain threads. The limits use threads of their own rather than the
/// program's pool: a bound must not carry any one pool's scheduling, and each
/// case can have its own thread count in one process.
template<class Work>
void
splitAmong(unsigned threads, std::size_t count, std::size_t chunk, const Work & work)
{
  std::atomic<std::size_t> next{ 0 };
  const auto worker = [&]
  {
    for (std::size_t first = next.fetch_add(chunk); first < count; first = next.fetch_add(chunk))
    {
      work(first, std::min(count, first + chunk));
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t)
  {
    pool.emplace_back(worker);
  }
  worker();
  for (std::thread & thread : pool)
  {
    thread.join();
  }
}

/// Reads every word of [first, last) once: what streaming costs at best.
__attribute__((target_clones("avx512f", "avx2", "default"))) inline std::uint64_t
sumWords(const std::uint32_t * words, std::size_t first, std::size_t last)
{
  std::uint64_t sum = 0;
  for (std::size_t i = first; i < last; ++i)
  {
    sum += words[i];
  }
  return sum;
}

constexpr std::size_t scanLanes = 8;

/// The stump search's unavoidable work for one group of eight features: walk
/// each feature's sorted order once, gather each sample's signed weight, keep
/// the running sum and its extremes (the best stump of either sign). The
/// entries interleave the eight features, as the trainer's streams do.
__attribute__((target_clones("avx512f", "avx2", "default"))) inline double
scanGroup(const std::uint32_t * entries, const double * weights, std::size_t n)
{
  // The eight lanes as one vector, which each clone splits into the
  // registers it has.
  typedef double eight __attribute__((vector_size(64)));
  eight sum = {};
  eight high = {};
  eight low = {};
  // The weights a few rows ahead are fetched now when they do not fit the
  // second-level cache (1 MiB here): a random order then waits on every
  // load otherwise, and the trainer fetches ahead the same way.
  constexpr std::size_t ahead = 32;
  const bool fetch = n * sizeof(double) > (std::size_t{ 1 } << 20);
  for (std::size_t i = 0; i < n; ++i)
  {
    const std::uint32_t * row = entries + i * scanLanes;
    if (fetch && i + ahead < n)
    {
      for (std::size_t l = 0; l < scanLanes; ++l)
      {
        __builtin_prefetch(weights + row[ahead * scanLanes + l], 0, 2);
      }
    }
    const eight gathered = { weights[row[0]], weights[row[1]], weights[row[2]], weights[row[3]],
                             weights[row[4]], weights[row[5]], weights[row[6]], weights[row[7]] };
    sum += gathered;
    high = high > sum ? high : sum;
    low = low < sum ? low : sum;
  }
  double best = 0;
  for (std::size_t l = 0; l < scanLanes; ++l)
  {
    best = std::max(best, high[l] - low[l]);
  }
  return best;
}

/// Sorted orders of `features` features over n samples, in groups of eight:
/// random orders (a feature of distinct values in no relation to the samples'
/// numbering) or the samples' own order (the best a renumbering could give).
struct gatherScanSet
{
  gatherScanSet(std::size_t samples, std::size_t features, bool randomOrder)
    : n(samples)
    , groups((features + scanLanes - 1) / scanLanes)
    , entries(groups)
    , weights(samples)
  {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (double & w : weights)
    {
      w = unit(random) / static_cast<double>(samples);
    }
    std::vector<std::uint32_t> order(samples);
    for (std::size_t g = 0; g < groups; ++g)
    {
      entries[g].resize(samples * scanLanes);
      for (std::size_t l = 0; l < scanLanes; ++l)
      {
        for (std::size_t s = 0; s < samples; ++s)
        {
          order[s] = static_cast<std::uint32_t>(s);
        }
        if (randomOrder)
        {
          std::shuffle(order.begin(), order.end(), random);
        }
        for (std::size_t s = 0; s < samples; ++s)
        {
          entries[g][s * scanLanes + l] = order[s];
        }
      }
    }
  }

  /// One iteration's scan of every group.
  double scan(unsigned threads) const
  {
    std::vector<double> best(groups);
    splitAmong(threads,
               groups,
               1,
               [&](std::size_t first, std::size_t last)
               {
                 for (std::size_t g = first; g < last; ++g)
                 {
                   best[g] = scanGroup(entries[g].data(), weights.data(), n);
                 }
               });
    return *std::max_element(best.begin(), best.end());
  }

  std::size_t n;
  std::size_t groups;
  std::vector<std::vector<std::uint32_t>> entries;
  std::vector<double> weights;
};

/// A stump as the limit evaluates it: one image value at its patch offset,
/// centred, times one of the voxel's position values or 1 (the products make
/// three quarters of the features at patch 2), against its threshold; `vote`
/// is what it adds when the value is above the threshold (its alpha, signed
/// by its sign), and it adds -vote otherwise.
struct limitStump
{
  int image = 0; ///< 0: host labels, 1: intensities
  std::ptrdiff_t offset = 0;
  double centre = 0;
  int factor = 0; ///< 0: none, 1 to 3: the position along x, y, z
  double threshold = 0;
  double vote = 0;
};

/// `count` stumps drawn uniformly over the features of one feature image at
/// the patch radius, laid out as labelMend lays out its feature vector:
/// positions, host label and intensity per patch voxel, then the products of
/// each position value with every entry from it on.
inline std::vector<limitStump>
drawStumps(int radius, std::size_t count, std::ptrdiff_t sizeX, std::ptrdiff_t sizeY, unsigned seed)
{
  const int patch = (2 * radius + 1) * (2 * radius + 1) * (2 * radius + 1);
  const int base = 3 + 2 * patch;
  const int features = base + base + (base - 1) + (base - 2);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> feature(0, features - 1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<limitStump> stumps;
  for (std::size_t t = 0; t < count; ++t)
  {
    int id = feature(random);
    limitStump stump;
    if (id >= base)
    {
      // A product: position i times entry j, for j from i on.
      int i = 0;
      id -= base;
      while (id >= base - i)
      {
        id -= base - i;
        ++i;
      }
      stump.factor = i + 1;
      id += i;
    }
    // A position entry costs the same as a patch entry here: one value, centred.
    const int entry = id < 3 ? patch : id - 3;
    const int voxel = (entry / 2) % patch;
    const int dx = voxel % (2 * radius + 1) - radius;
    const int dy = voxel / (2 * radius + 1) % (2 * radius + 1) - radius;
    const int dz = voxel / ((2 * radius + 1) * (2 * radius + 1)) - radius;
    stump.image = entry % 2;
    stump.offset = (dz * sizeY + dy) * sizeX + dx;
    stump.centre = stump.image == 1 ? 60.0 : 0.0;
    stump.threshold = unit(random) * 40 - 20;
    stump.vote = (unit(random) < 0.5 ? 1 : -1) * (0.01 + 0.09 * unit(random));
    stumps.push_back(stump);
  }
  return stumps;
}

constexpr std::size_t voteBlock = 256; // a multiple of the vote kernel's 16 lanes

/// The votes of every stump, in stump order, for one run of at most voteBlock
/// voxels along x starting at linear index `first`, and their posteriors.
__attribute__((target_clones("avx512f", "avx2", "default"))) inline void
voteRun(const float * const images[2],
        const limitStump * stumps,
        std::size_t nStumps,
        std::ptrdiff_t first,
        std::size_t length,
        const double positions[4][voteBlock],
        float * posteriors)
{
  // Sixteen voxels at a time through all stumps, so that their scores stay
  // in registers; the lanes past `length` read the image's margin and are
  // never stored. Written in vectors of eight doubles, which every clone
  // splits into the registers it has.
  typedef double eight __attribute__((vector_size(64)));
  typedef float eightFloats __attribute__((vector_size(32)));
  for (std::size_t v0 = 0; v0 < length; v0 += 16)
  {
    eight low = {};
    eight high = {};
    for (std::size_t t = 0; t < nStumps; ++t)
    {
      const limitStump & stump = stumps[t];
      const float * values = images[stump.image] + first + stump.offset + static_cast<std::ptrdiff_t>(v0);
      const double * factor = positions[stump.factor] + v0;
      eightFloats valuesLow, valuesHigh;
      eight factorLow, factorHigh;
      __builtin_memcpy(&valuesLow, values, sizeof valuesLow);
      __builtin_memcpy(&valuesHigh, values + 8, sizeof valuesHigh);
      __builtin_memcpy(&factorLow, factor, sizeof factorLow);
      __builtin_memcpy(&factorHigh, factor + 8, sizeof factorHigh);
      const eight lowValue = (__builtin_convertvector(valuesLow, eight) - stump.centre) * factorLow;
      const eight highValue = (__builtin_convertvector(valuesHigh, eight) - stump.centre) * factorHigh;
      const eight up = eight{} + stump.vote;
      low += lowValue > stump.threshold ? up : -up;
      high += highValue > stump.threshold ? up : -up;
    }
    for (std::size_t l = 0; l < 16 && v0 + l < length; ++l)
    {
      const double score = l < 8 ? low[l] : high[l - 8];
      posteriors[v0 + l] = static_cast<float>(1.0 / (1.0 + std::exp(-2.0 * score)));
    }
  }
}

/// Votes and posteriors of the voxels [first, first + count) of images of
/// sizeX x sizeY voxels a slice, the range cut into runs along x.
inline void
voteVoxels(const float * host,
           const float * intensity,
           std::ptrdiff_t sizeX,
           std::ptrdiff_t sizeY,
           std::ptrdiff_t first,
           std::size_t count,
           const std::vector<limitStump> & stumps,
           float * posteriors,
           unsigned threads)
{
  const float * const images[2] = { host, intensity };
  const std::size_t runs = (count + voteBlock - 1) / voteBlock;
  splitAmong(threads,
             runs,
             64,
             [&](std::size_t firstRun, std::size_t lastRun)
             {
               double positions[4][voteBlock];
               std::fill(positions[0], positions[0] + voteBlock, 1.0);
               for (std::size_t r = firstRun; r < lastRun; ++r)
               {
                 const std::ptrdiff_t start = first + static_cast<std::ptrdiff_t>(r * voteBlock);
                 const std::size_t length = std::min(voteBlock, count - r * voteBlock);
                 for (std::size_t v = 0; v < length; ++v)
                 {
                   const std::ptrdiff_t at = start + static_cast<std::ptrdiff_t>(v);
                   positions[1][v] = static_cast<double>(at % sizeX) - 0.5 * static_cast<double>(sizeX);
                   positions[2][v] = static_cast<double>(at / sizeX % sizeY) - 0.5 * static_cast<double>(sizeY);
                   positions[3][v] = static_cast<double>(at / (sizeX * sizeY)) - 40.0;
                 }
                 voteRun(images, stumps.data(), stumps.size(), start, length, positions, posteriors + start);
               }
             });
}

} // namespace mendLimit
