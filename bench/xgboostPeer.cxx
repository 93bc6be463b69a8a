// The tree learner beside xgboost (its C API, Debian's libxgboost-dev) on the
// same samples and labels: logistic loss, depth 4, learning rate 0.1, 400
// rounds; xgboost's exact and histogram methods. Per engine and thread count
// it times each fit (median of the repeats), scores the model on the held-out
// samples (log-loss, classification error at posterior 0.5), and checks that
// the model and its posteriors are the same bits at every thread count.
//
//   xgboostPeer [--train MANIFEST --test MANIFEST --label L] [--engines LIST]
//               [--threads LIST] [--repeats N] [--same-at LIST] [--rounds N]
//               [--min-hessian F] [--l2 F]
//
// Without --train the samples are the trainer benchmarks' synthetic set
// (100,000 x 1,009), scored on itself. With it, the label's samples of each
// manifest are built as trainMend builds them with its default settings
// (dilate 1, patch 1, sample rate 0.25, seed 1). Engines: exact, hist (xgboost)
// and trees (this project's trainer). --threads (default 1,15) are timed
// --repeats times (default 3); --same-at (default 1,2,7,15) are the thread
// counts whose models must agree (those not timed are fitted once).
// --min-hessian and --l2 (default 1 and 1, xgboost's own defaults) go to both
// engines: xgboost's min_child_weight and lambda, the trainer's
// minChildHessian and lambda.
#include "boost/treeFile.h"
#include "boost/treeModel.h"
#include "boost/treeTrainer.h"
#include "common/mendError.h"
#include "common/parallel.h"
#include "syntheticSamples.h"
#include "train/manifest.h"
#include "train/sampleBuilder.h"
#include "train/trainOptions.h"

#include <xgboost/c_api.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using clock_type = std::chrono::steady_clock;

/// Samples row by row (as labelMend evaluates them) and their classes (+1/-1).
struct sampleSet
{
  std::int64_t nSamples = 0;
  int nFeatures = 0;
  // Row-major: feature f of sample s lies at s * nFeatures + f, so the vector holds nSamples *
  // nFeatures values. Both fits and the scoring depend on this order.
  std::vector<double> rows;
  std::vector<std::int32_t> classes;
};

sampleSet
syntheticSet()
{
  // The set comes back by reference, so its values are copied here; the returned struct owns its
  // samples just as the one from manifestSet does.
  const mendBench::trainingSet & set = mendBench::benchmarkSet();
  sampleSet samples;
  samples.nSamples = set.nSamples;
  samples.nFeatures = set.nFeatures;
  samples.rows = set.samples;
  samples.classes = set.labels;
  return samples;
}

/// The label's samples of every subject of the manifest, as trainMend
/// builds them with its default settings.
sampleSet
manifestSet(const std::string & fileName, int label)
{
  const mend::trainingManifest manifest = mend::readManifest(fileName);
  mend::trainingSampling settings;
  // The sampling settings are read from the trainer's own defaults rather than written out again,
  // so a change of a default there carries over to this comparison.
  settings.sample = mend::trainOptions().sample;
  settings.sampleRate = mend::trainDefaults::sampleRate;
  settings.seed = mend::trainDefaults::seed;
  const std::int64_t NFeature = mend::sampleFeatureCount(settings, manifest.featureColumns.size());
  // Counting comes before building because the columns below are allocated at their final length.
  // The outer vector follows the list of labels asked for; with one label here, its counts are
  // counts[0], one entry per subject.
  const std::vector<std::vector<mend::sampleCount>> counts =
    mend::countEverySubject(manifest, { label }, settings, mend::parallelThreadCount());
  std::int64_t nSamples = 0;
  for (const mend::sampleCount & count : counts[0])
  {
    nSamples += count.samples;
  }
  // Two lists in step: columns owns the memory of each feature, and pointers gives
  // buildLabelMatrix the plain double * array it writes through. The arrays start uninitialized,
  // so nothing may read them before that call.
  std::vector<std::unique_ptr<double[]>> columns;
  std::vector<double *> pointers;
  for (std::int64_t f = 0; f < NFeature; ++f)
  {
    columns.emplace_back(new double[static_cast<std::size_t>(nSamples)]);
    pointers.push_back(columns.back().get());
  }
  sampleSet samples;
  samples.nSamples = nSamples;
  samples.nFeatures = static_cast<int>(NFeature);
  samples.classes.resize(static_cast<std::size_t>(nSamples));
  mend::buildLabelMatrix(manifest,
                         label,
                         settings,
                         counts[0],
                         NFeature,
                         mend::parallelThreadCount(),
                         pointers.data(),
                         samples.classes.data());
  // Turn the feature columns into rows. With 1,009 features, value 5 of sample 2 goes from
  // columns[5][2] to rows[2 * 1009 + 5] = rows[2023]. Columns and rows exist together until the
  // return, so the peak memory is about twice the matrix.
  samples.rows.resize(static_cast<std::size_t>(nSamples) * static_cast<std::size_t>(NFeature));
  for (std::size_t f = 0; f < static_cast<std::size_t>(NFeature); ++f)
  {
    for (std::size_t s = 0; s < static_cast<std::size_t>(nSamples); ++s)
    {
      samples.rows[s * static_cast<std::size_t>(NFeature) + f] = columns[f][s];
    }
  }
  return samples;
}

/// The model's text or bytes and its posteriors on the scored samples.
struct fitOutcome
{
  // What the clock covers differs by engine: for xgboost it includes making its matrix from the
  // floats, for the trees it is the trainTrees call alone.
  double seconds = 0.0;
  // Stays 0 for the trees, whose columns are laid out before their clock starts.
  double matrixSeconds = 0.0; ///< of which the engine's own form of the matrix
  std::string model;
  std::vector<double> posteriors;
};

// The xgboost C API reports failure by a nonzero status and keeps the message for XGBGetLastError.
// A failure ends the process with exit code 1, so callers can use the handles and pointers they
// get without testing them again.
void
check(int status, const char * what)
{
  if (status != 0)
  {
    std::cerr << "xgboostPeer: " << what << ": " << XGBGetLastError() << std::endl;
    std::exit(1);
  }
}

struct boosterSettings
{
  // Goes to xgboost as its tree_method. For the trees engine it holds "trees", which fitTrees does
  // not read.
  std::string method; ///< exact or hist
  int rounds = 400;
  unsigned threads = 1;
  /// xgboost's defaults, which both engines are given.
  std::string minChildHessian = "1";
  // Kept as text, like the minimum child hessian, because xgboost takes its parameters as strings;
  // fitTrees parses the same text into a double.
  std::string lambda = "1";
};

// The matrix call used for xgboost takes 32-bit floats, so the doubles are rounded, and two values
// that differ only beyond float precision become equal for it. The trees see the full doubles. The
// caller converts once, before any fit, so no timing includes it.
std::vector<float>
asFloats(const sampleSet & samples)
{
  return std::vector<float>(samples.rows.begin(), samples.rows.end());
}

/// xgboost's own defaults stand for the rest (base score 0.5, 256 bins for
/// hist): the peer as a user would run it.
fitOutcome
fitXgboost(const sampleSet & train,
           const std::vector<float> & trainFloats,
           const std::vector<float> & scoredFloats,
           std::int64_t nScored,
           const boosterSettings & how)
{
  fitOutcome outcome;
  // The clock starts before the matrix is made, so the total includes it; matrixSeconds below
  // records that share separately.
  const auto start = clock_type::now();
  const int threads = static_cast<int>(how.threads);
  DMatrixHandle matrix = nullptr;
  // NaN is named as the mark of a missing value, so zeros in the samples count as ordinary values.
  check(XGDMatrixCreateFromMat_omp(trainFloats.data(),
                                   static_cast<bst_ulong>(train.nSamples),
                                   static_cast<bst_ulong>(train.nFeatures),
                                   std::nanf(""),
                                   &matrix,
                                   threads),
        "matrix");
  // The binary:logistic objective wants labels 0 and 1, so class +1 becomes 1 and class -1 becomes
  // 0.
  std::vector<float> y(train.classes.size());
  for (std::size_t s = 0; s < y.size(); ++s)
  {
    y[s] = train.classes[s] > 0 ? 1.0f : 0.0f;
  }
  check(XGDMatrixSetFloatInfo(matrix, "label", y.data(), static_cast<bst_ulong>(y.size())), "labels");
  outcome.matrixSeconds = std::chrono::duration<double>(clock_type::now() - start).count();
  BoosterHandle booster = nullptr;
  check(XGBoosterCreate(&matrix, 1, &booster), "booster");
  // A named string, because the parameter table below keeps only a pointer to its characters; a
  // temporary would be gone before XGBoosterSetParam reads it.
  const std::string threadText = std::to_string(threads);
  const std::pair<const char *, const char *> parameters[] = {
    { "objective", "binary:logistic" },
    { "max_depth", "4" },
    { "eta", "0.1" },
    { "tree_method", how.method.c_str() },
    { "nthread", threadText.c_str() },
    { "verbosity", "0" },
    { "min_child_weight", how.minChildHessian.c_str() },
    { "lambda", how.lambda.c_str() },
  };
  // The parameters are set before the first round so that they hold for every tree. The name
  // doubles as the text of the error message.
  for (const auto & [name, value] : parameters)
  {
    check(XGBoosterSetParam(booster, name, value), name);
  }
  for (int round = 0; round < how.rounds; ++round)
  {
    check(XGBoosterUpdateOneIter(booster, round, matrix), "round");
  }
  // The clock stops here: saving the model and predicting are not part of the fit time.
  outcome.seconds = std::chrono::duration<double>(clock_type::now() - start).count();

  bst_ulong length = 0;
  const char * bytes = nullptr;
  // The buffer belongs to the library, so its bytes are copied into the outcome at once, before
  // further calls on the booster.
  check(XGBoosterSaveModelToBuffer(booster, "{\"format\": \"json\"}", &length, &bytes), "model");
  outcome.model.assign(bytes, static_cast<std::size_t>(length));

  DMatrixHandle scored = nullptr;
  // The training feature count is used for the scored samples too, so both sets must have the same
  // features in the same order.
  check(XGDMatrixCreateFromMat_omp(scoredFloats.data(),
                                   static_cast<bst_ulong>(nScored),
                                   static_cast<bst_ulong>(train.nFeatures),
                                   std::nanf(""),
                                   &scored,
                                   threads),
        "scored matrix");
  const float * predictions = nullptr;
  // The three zeros ask for the normal output, which is probabilities for this objective, from all
  // trees, and not as part of training. The variable length is used again, now for the number of
  // predictions.
  check(XGBoosterPredict(booster, scored, 0, 0, 0, &length, &predictions), "prediction");
  // The predictions also live in library memory, so they are copied, and widened to double, before
  // the booster is freed.
  outcome.posteriors.assign(predictions, predictions + length);
  check(XGDMatrixFree(scored), "free");
  check(XGBoosterFree(booster), "free");
  check(XGDMatrixFree(matrix), "free");
  return outcome;
}

/// This project's trainer with the peer's depth, rate, rounds, minimum child
/// hessian and lambda, on the matrix as trainMend hands it over (one column per feature).
fitOutcome
fitTrees(const sampleSet & train, const sampleSet & scored, const boosterSettings & how)
{
  // The count is set for the project's parallel code as a whole and again in the trainer's
  // settings below. It stays in force after the return, until the next fit of this kind sets its
  // own.
  mend::setParallelThreadCount(how.threads);
  const std::size_t n = static_cast<std::size_t>(train.nSamples);
  const std::size_t features = static_cast<std::size_t>(train.nFeatures);
  mend::sampleColumns columns;
  columns.nSamples = train.nSamples;
  // The reverse of the step in manifestSet: rows back to one array per feature. It runs before the
  // clock starts.
  for (std::size_t f = 0; f < features; ++f)
  {
    columns.columns.emplace_back(new double[n]);
    for (std::size_t s = 0; s < n; ++s)
    {
      columns.columns.back()[s] = train.rows[s * features + f];
    }
  }
  mend::treeSettings settings;
  settings.depth = 4;
  settings.learningRate = 0.1;
  settings.iterations = how.rounds;
  // std::stod throws on text that is no number; main catches that and reports it, so a bad value
  // shows up only when the trees are fitted.
  settings.minChildHessian = std::stod(how.minChildHessian);
  settings.lambda = std::stod(how.lambda);
  settings.threads = how.threads;
  fitOutcome outcome;
  // Takes whatever text the trainer writes, keeping it out of the result table; it is not read
  // afterwards.
  std::ostringstream lines;
  const auto start = clock_type::now();
  const mend::treeEnsemble model = mend::trainTrees(columns, train.classes.data(), settings, lines);
  outcome.seconds = std::chrono::duration<double>(clock_type::now() - start).count();

  // The tree file's text, every number to the bit.
  outcome.model = mend::treeFileText(model);

  // treeClassify writes through a plain pointer, so the vector must have its full length first.
  outcome.posteriors.resize(static_cast<std::size_t>(scored.nSamples));
  mend::treeClassify(
    scored.rows.data(), static_cast<int>(scored.nSamples), scored.nFeatures, model, outcome.posteriors.data());
  return outcome;
}

/// FNV-1a over the bytes: equal texts give equal digests.
std::uint64_t
digest(const void * data, std::size_t size)
{
  // Unsigned arithmetic wraps modulo 2^64, which the hash relies on. Different digests prove that
  // the bytes differ; equal ones make equality only very likely. With size 0 the starting value is
  // returned.
  std::uint64_t hash = 14695981039346656037ULL;
  const auto * bytes = static_cast<const unsigned char *>(data);
  for (std::size_t i = 0; i < size; ++i)
  {
    hash = (hash ^ bytes[i]) * 1099511628211ULL;
  }
  return hash;
}

// Both numbers are means over the scored samples. Posteriors 0.9 and 0.5, both of class +1, give a
// log-loss of (0.105 + 0.693) / 2 = 0.399 and an error of 0.5.
struct score
{
  double logLoss = 0.0;
  double error = 0.0;
};

score
scoreOf(const std::vector<double> & posteriors, const std::vector<std::int32_t> & classes)
{
  score result;
  for (std::size_t s = 0; s < classes.size(); ++s)
  {
    // Keeps the logarithm finite: a posterior of exactly 0 for a positive sample would make the
    // whole mean infinite. With the clamp one sample adds at most about 34.5.
    const double p = std::min(std::max(posteriors[s], 1e-15), 1.0 - 1e-15);
    const bool positive = classes[s] > 0;
    result.logLoss -= positive ? std::log(p) : std::log(1.0 - p);
    // Uses the unclamped posterior, and the comparison is strict: exactly 0.5 counts as negative,
    // so it is an error for class +1 and correct for class -1.
    result.error += (posteriors[s] > 0.5) != positive ? 1.0 : 0.0;
  }
  result.logLoss /= static_cast<double>(classes.size());
  result.error /= static_cast<double>(classes.size());
  return result;
}

// Splits at commas without trimming. An empty text gives no items, "1,,2" gives an empty item in
// the middle, and a comma at the end adds none.
std::vector<std::string>
splitList(const std::string & text)
{
  std::vector<std::string> items;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, ','))
  {
    items.push_back(item);
  }
  return items;
}

// std::stoul throws on an empty or non-numeric item, which main turns into an error message and
// exit code 1.
std::vector<unsigned>
threadList(const std::string & text)
{
  std::vector<unsigned> threads;
  for (const std::string & item : splitList(text))
  {
    threads.push_back(static_cast<unsigned>(std::stoul(item)));
  }
  return threads;
}

// Takes a copy, so the caller's order survives the sort. For an even count it returns the upper of
// the two middle values: 1, 2, 3, 4 gives 3. Needs at least one value.
double
median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The first word of /proc/loadavg is the one-minute load average. If the file cannot be opened the
// text is empty and the column stays blank.
std::string
loadText()
{
  std::ifstream file("/proc/loadavg");
  std::string one;
  file >> one;
  return one;
}

int
run(int argc, char ** argv)
{
  // The map holds the defaults and is also the list of known names. --train and --test are left
  // out on purpose of the defaults, so that their presence later means they were given.
  std::map<std::string, std::string> options{ { "--engines", "exact,hist,trees" },
                                              { "--threads", "1,15" },
                                              { "--repeats", "3" },
                                              { "--same-at", "1,2,7,15" },
                                              { "--rounds", "400" },
                                              { "--label", "1" },
                                              { "--min-hessian", "1" },
                                              { "--l2", "1" } };
  for (int i = 1; i < argc; ++i)
  {
    const std::string name = argv[i];
    if (name != "--train" && name != "--test" && options.find(name) == options.end())
    {
      std::cerr << "xgboostPeer: unknown option '" << name << "'" << std::endl;
      return 2;
    }
    if (i + 1 == argc)
    {
      std::cerr << "xgboostPeer: " << name << " needs a value" << std::endl;
      return 2;
    }
    // Takes the value and steps over it, so the loop sees option names only. An option given twice
    // keeps its last value.
    options[name] = argv[++i];
  }
  const bool manifests = options.count("--train") != 0;
  // Unequal means that exactly one of the two was given.
  if (manifests != (options.count("--test") != 0))
  {
    std::cerr << "xgboostPeer: --train and --test go together" << std::endl;
    return 2;
  }
  const std::vector<unsigned> timed = threadList(options["--threads"]);
  const std::vector<unsigned> sameAt = threadList(options["--same-at"]);
  const int repeats = std::stoi(options["--repeats"]);
  const int rounds = std::stoi(options["--rounds"]);
  const int label = std::stoi(options["--label"]);

  const auto building = clock_type::now();
  // Applies to building the samples, which asks parallelThreadCount() for its threads; each trees
  // fit sets its own count later.
  mend::setParallelThreadCount(15);
  const sampleSet train = manifests ? manifestSet(options["--train"], label) : syntheticSet();
  const sampleSet test = manifests ? manifestSet(options["--test"], label) : sampleSet();
  // A reference, so scoring the synthetic set on itself needs no second copy of it; test is then
  // an empty set.
  const sampleSet & scored = manifests ? test : train;
  std::cout << "# samples: " << train.nSamples << " training"
            << (manifests ? ", " + std::to_string(test.nSamples) + " held out" : std::string(" (scored on themselves)"))
            << ", " << train.nFeatures << " features, positive share "
            << static_cast<double>(std::count(train.classes.begin(), train.classes.end(), 1)) /
                 static_cast<double>(train.nSamples)
            << "; built in " << std::chrono::duration<double>(clock_type::now() - building).count() << " s"
            << std::endl;
  const std::vector<float> trainFloats = asFloats(train);
  // Left empty without manifests; the fits are then handed trainFloats in its place.
  const std::vector<float> scoredFloats = manifests ? asFloats(test) : std::vector<float>();

  std::cout << "engine\tthreads\trun\tseconds\tmatrix_s\tlog_loss\terror\tmodel_digest\tposteriors_digest\tload"
            << std::endl;
  for (const std::string & engine : splitList(options["--engines"]))
  {
    // Checked when the engine's turn comes, so engines listed before an unknown one have already
    // run and printed their rows.
    if (engine != "exact" && engine != "hist" && engine != "trees")
    {
      std::cerr << "xgboostPeer: unknown engine '" << engine << "'" << std::endl;
      return 2;
    }
    // Timed counts first, then those needed only for the comparison. With the default options the
    // order is 1, 15, 2, 7.
    std::vector<unsigned> order = timed;
    for (unsigned threads : sameAt)
    {
      if (std::find(order.begin(), order.end(), threads) == order.end())
      {
        order.push_back(threads);
      }
    }
    std::map<unsigned, std::vector<double>> seconds;
    std::map<unsigned, std::pair<std::uint64_t, std::uint64_t>> digests;
    std::map<unsigned, score> scores;
    for (unsigned threads : order)
    {
      const bool isTimed = std::find(timed.begin(), timed.end(), threads) != timed.end();
      for (int r = 0; r < (isTimed ? repeats : 1); ++r)
      {
        // Read before the fit, so the row shows how busy the machine was when the run began.
        const std::string load = loadText();
        const boosterSettings how{ engine, rounds, threads, options["--min-hessian"], options["--l2"] };
        const fitOutcome outcome =
          engine == "trees"
            ? fitTrees(train, scored, how)
            : fitXgboost(train, trainFloats, manifests ? scoredFloats : trainFloats, scored.nSamples, how);
        const score s = scoreOf(outcome.posteriors, scored.classes);
        const std::uint64_t modelDigest = digest(outcome.model.data(), outcome.model.size());
        // Hashes the raw bytes of the doubles, so a difference in the last bit shows even where
        // the printed scores agree.
        const std::uint64_t posteriorDigest =
          digest(outcome.posteriors.data(), outcome.posteriors.size() * sizeof(double));
        char line[512];
        std::snprintf(line,
                      sizeof line,
                      "%s\t%u\t%d\t%.2f\t%.2f\t%.6f\t%.6f\t%016llx\t%016llx\t%s",
                      engine.c_str(),
                      threads,
                      r,
                      outcome.seconds,
                      outcome.matrixSeconds,
                      s.logLoss,
                      s.error,
                      static_cast<unsigned long long>(modelDigest),
                      static_cast<unsigned long long>(posteriorDigest),
                      load.c_str());
        std::cout << line << std::endl;
        if (isTimed)
        {
          seconds[threads].push_back(outcome.seconds);
        }
        if (r > 0 && digests[threads] != std::make_pair(modelDigest, posteriorDigest))
        {
          std::cout << "# " << engine << ": run " << r << " at " << threads << " threads differs from run 0"
                    << std::endl;
        }
        digests[threads] = { modelDigest, posteriorDigest };
        // Overwritten by each repeat, so the summary below uses the last run at a thread count.
        scores[threads] = s;
      }
    }
    std::cout << "# " << engine << ":";
    for (unsigned threads : timed)
    {
      std::cout << " median " << median(seconds[threads]) << " s at " << threads << " threads;";
    }
    std::cout << " log-loss " << scores[order[0]].logLoss << ", error " << scores[order[0]].error;
    bool same = true;
    for (unsigned threads : sameAt)
    {
      // Each count in sameAt was added to the order above, so its digests exist by now. All are
      // compared with those of the first, and one mismatch in the model or the posteriors settles
      // the result.
      same = same && digests[threads] == digests[sameAt[0]];
    }
    std::cout << "; model and posteriors at threads " << options["--same-at"] << (same ? ": the same bits" : ": DIFFER")
              << std::endl;
  }
  return 0;
}

} // namespace

// Exit codes: 0 after a full run, even if the summary reports differing bits; 2 for a wrong
// command line; 1 for an exception or, through check, a failed xgboost call.
int
main(int argc, char ** argv)
{
  try
  {
    return run(argc, argv);
  }
  catch (const std::exception & error)
  {
    std::cerr << "xgboostPeer: " << error.what() << std::endl;
    return 1;
  }
}
