// The study of the tree learner's minimum child hessian and L2 lambda: trains
// on the subjects of one manifest and scores the samples of another, for
// each label and each point of a small grid, with trainMend's default sample
// settings (dilate 1, patch 1, sample rate 0.25, seed 1). The held-out samples
// are every region voxel (rate 1), described as labelMend describes them.
//
//   treeDefaultsStudy TRAIN.tsv TEST.tsv LABELS ROUNDS [MINHESSIANS LAMBDAS [DEPTH RATE BINS]]
//
// TEST "-" scores nothing: the training runs once per label on the matrix as
// columns, freed as they are binned (as trainMend hands them over), and its
// time is printed, for whole-brain timings and peak memory.
//
// LABELS, ROUNDS, MINHESSIANS and LAMBDAS are comma-separated lists; the
// model of each largest round count is scored after every count of ROUNDS
// (boosting is sequential: its first N trees are the N-round model). Writes a
// table on standard output: label, minChildHessian, lambda, rounds, held-out
// log-loss, held-out error (posterior above 0.5 against the manual label),
// training seconds. THREADS in the environment sets the thread count.
#include "boost/treeModel.h"
#include "boost/treeTrainer.h"
#include "common/parallel.h"
#include "train/manifest.h"
#include "train/sampleBuilder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

std::vector<double>
numbers(const std::string & list)
{
  std::vector<double> values;
  std::stringstream in(list);
  std::string word;
  while (std::getline(in, word, ','))
  {
    values.push_back(std::stod(word));
  }
  return values;
}

struct labelSamples
{
  std::int64_t n = 0;
  std::int64_t features = 0;
  std::vector<double> rows; // sample-major
  std::vector<std::int32_t> classes;
};

labelSamples
build(const mend::trainingManifest & manifest, int label, const mend::trainingSampling & sampling)
{
  const std::vector<std::vector<mend::sampleCount>> counts = mend::countEverySubject(manifest, { label }, sampling, 8);
  labelSamples s;
  for (const mend::sampleCount & c : counts[0])
  {
    s.n += c.samples;
  }
  s.features = mend::sampleFeatureCount(sampling, manifest.featureColumns.size());
  std::vector<std::vector<double>> columns(static_cast<std::size_t>(s.features));
  std::vector<double *> pointers;
  for (auto & column : columns)
  {
    column.resize(static_cast<std::size_t>(s.n));
    pointers.push_back(column.data());
  }
  s.classes.resize(static_cast<std::size_t>(s.n));
  mend::buildLabelMatrix(manifest, label, sampling, counts[0], s.features, 8, pointers.data(), s.classes.data());
  s.rows.resize(static_cast<std::size_t>(s.n * s.features));
  for (std::int64_t i = 0; i < s.n; ++i)
  {
    for (std::int64_t f = 0; f < s.features; ++f)
    {
      s.rows[static_cast<std::size_t>(i * s.features + f)] =
        columns[static_cast<std::size_t>(f)][static_cast<std::size_t>(i)];
    }
  }
  return s;
}

} // namespace

int
main(int argc, char ** argv)
{
  if (argc < 5)
  {
    std::cerr << "usage: treeDefaultsStudy TRAIN.tsv TEST.tsv LABELS ROUNDS [MINHESSIANS LAMBDAS [DEPTH RATE BINS]]\n";
    return 2;
  }
  // THREADS in the environment: the thread count (default: the machine's).
  if (const char * threads = std::getenv("THREADS"))
  {
    mend::setParallelThreadCount(static_cast<unsigned>(std::stoul(threads)));
  }
  const mend::trainingManifest trainManifest = mend::readManifest(argv[1]);
  const bool scored = std::string(argv[2]) != "-";
  const mend::trainingManifest testManifest = scored ? mend::readManifest(argv[2]) : mend::trainingManifest();
  const std::vector<double> labels = numbers(argv[3]);
  std::vector<double> rounds = numbers(argv[4]);
  std::sort(rounds.begin(), rounds.end());
  const std::vector<double> minHessians = numbers(argc > 5 ? argv[5] : "0,1,10");
  const std::vector<double> lambdas = numbers(argc > 6 ? argv[6] : "0,1,5");

  mend::trainingSampling sampling;
  sampling.sample.dilateR = 1;
  sampling.sample.patchRadiusX = sampling.sample.patchRadiusY = sampling.sample.patchRadiusZ = 1;
  sampling.sampleRate = 0.25;
  sampling.seed = 1;
  mend::trainingSampling everyVoxel = sampling;
  everyVoxel.sampleRate = 1.0;

  if (!scored)
  {
    for (const double labelValue : labels)
    {
      const int label = static_cast<int>(labelValue);
      const std::vector<std::vector<mend::sampleCount>> counts =
        mend::countEverySubject(trainManifest, { label }, sampling, 8);
      mend::sampleColumns matrix;
      for (const mend::sampleCount & c : counts[0])
      {
        matrix.nSamples += c.samples;
      }
      const std::int64_t features = mend::sampleFeatureCount(sampling, trainManifest.featureColumns.size());
      std::vector<double *> pointers;
      for (std::int64_t f = 0; f < features; ++f)
      {
        matrix.columns.emplace_back(new double[static_cast<std::size_t>(matrix.nSamples)]);
        pointers.push_back(matrix.columns.back().get());
      }
      std::vector<std::int32_t> classes(static_cast<std::size_t>(matrix.nSamples));
      mend::buildLabelMatrix(trainManifest, label, sampling, counts[0], features, 8, pointers.data(), classes.data());
      mend::treeSettings settings;
      settings.iterations = static_cast<std::int32_t>(rounds.back());
      settings.minChildHessian = minHessians.front();
      settings.lambda = lambdas.front();
      const auto start = std::chrono::steady_clock::now();
      std::ostringstream progress;
      mend::treeTrace trace;
      mend::trainTrees(matrix, classes.data(), settings, progress, &trace);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("label %d: %lld samples of %lld features, %d trees in %.1f s, training log-loss %.6f\n",
                  label,
                  static_cast<long long>(classes.size()),
                  static_cast<long long>(features),
                  settings.iterations,
                  seconds,
                  trace.logLosses.empty() ? 0.0 : trace.logLosses.back());
      std::fflush(stdout);
    }
    return 0;
  }

  std::printf("label\tminChildHessian\tlambda\trounds\ttrainSamples\ttestSamples\tlogLoss\terror\ttrainSeconds\n");
  for (const double labelValue : labels)
  {
    const int label = static_cast<int>(labelValue);
    const labelSamples train = build(trainManifest, label, sampling);
    const labelSamples test = build(testManifest, label, everyVoxel);
    for (const double minHessian : minHessians)
    {
      for (const double lambda : lambdas)
      {
        mend::treeSettings settings;
        settings.iterations = static_cast<std::int32_t>(rounds.back());
        settings.minChildHessian = minHessian;
        settings.lambda = lambda;
        if (argc > 9)
        {
          settings.depth = std::stoi(argv[7]);
          settings.learningRate = std::stod(argv[8]);
          settings.bins = std::stoi(argv[9]);
        }
        std::ostringstream progress;
        const auto start = std::chrono::steady_clock::now();
        const mend::treeEnsemble model = mend::trainTrees(train.rows.data(),
                                                          train.classes.data(),
                                                          static_cast<std::int32_t>(train.n),
                                                          static_cast<std::int32_t>(train.features),
                                                          settings,
                                                          progress);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Each sample's score tree by tree, read off at every round count.
        std::vector<double> scores(static_cast<std::size_t>(test.n), model.baseScore);
        std::size_t done = 0;
        for (const double r : rounds)
        {
          const std::size_t upTo = std::min(model.trees.size(), static_cast<std::size_t>(r));
          mend::treeEnsemble part;
          part.trees.assign(model.trees.begin() + static_cast<std::ptrdiff_t>(done),
                            model.trees.begin() + static_cast<std::ptrdiff_t>(upTo));
          done = upTo;
          double loss = 0.0;
          double wrong = 0.0;
          for (std::int64_t i = 0; i < test.n; ++i)
          {
            double & score = scores[static_cast<std::size_t>(i)];
            score += mend::treeScore(part, test.rows.data() + i * test.features);
            const bool positive = test.classes[static_cast<std::size_t>(i)] == 1;
            const double z = positive ? -score : score;
            loss += std::max(z, 0.0) + std::log1p(std::exp(-std::fabs(z)));
            wrong += (mend::treePosterior(score) > 0.5) != positive ? 1.0 : 0.0;
          }
          std::printf("%d\t%g\t%g\t%zu\t%lld\t%lld\t%.6f\t%.6f\t%.1f\n",
                      label,
                      minHessian,
                      lambda,
                      upTo,
                      static_cast<long long>(train.n),
                      static_cast<long long>(test.n),
                      loss / static_cast<double>(test.n),
                      wrong / static_cast<double>(test.n),
                      seconds);
          std::fflush(stdout);
        }
      }
    }
  }
  return 0;
}
