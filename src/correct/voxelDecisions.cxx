// Voxel decisions: the labels compete voxel by voxel through their posteriors.
#include "correct/voxelDecisions.h"

#include "common/mendError.h"
#include "common/parallel.h"
#include "correct/featureSubset.h"
#include "correct/featureVector.h"
#include "correct/gatheredStumps.h"
#include "correct/gatheredTrees.h"
#include "correct/labelPattern.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <optional>

namespace mend
{

VolumePointer
createPosteriorMap(int label, const Volume & hostSegmentation, posteriorMapTable & posteriorMaps)
{
  VolumePointer map = createFilledVolumeLike(hostSegmentation, 0.0f);
  posteriorMaps[static_cast<float>(label)] = map;
  return map;
}

void
checkModelFitsFeatureVector(int label, const labelModel & model, std::int32_t NFeature)
{
  if (model.trees)
  {
    const std::string fault = treeFeatureFault(*model.trees, NFeature);
    if (!fault.empty())
    {
      throw MendError("label " + std::to_string(label) + ": " + fault +
                      " in the feature vector; was the model trained with other feature images or patch radii?");
    }
    return;
  }
  const std::size_t count = model.alpha.size();
  if (model.featureID.size() != count || model.sign.size() != count || model.threshold.size() != count ||
      count > static_cast<std::size_t>(std::numeric_limits<int>::max()))
  {
    throw MendError("label " + std::to_string(label) + ": the model's learner arrays differ in length");
  }
  for (std::size_t t = 0; t < count; ++t)
  {
    if (model.featureID[t] < 0 || model.featureID[t] >= NFeature)
    {
      throw MendError("label " + std::to_string(label) + ": weak learner " + std::to_string(t + 1) + " uses feature " +
                      std::to_string(model.featureID[t]) + " but the feature vector has " + std::to_string(NFeature) +
                      " entries (0.." + std::to_string(NFeature - 1) +
                      "); was the model trained with other feature images or patch radii?");
    }
  }
}

namespace
{

// The one call that evaluates a label's model on a batch of gathered voxels:
// its stumps, or its trees when it has them.
inline void
classifyWithModel(const gatheredStumps * stumps,
                  const gatheredTrees * trees,
                  const featureColumns & columns,
                  std::size_t count,
                  double * decisions,
                  double * posteriors)
{
  if (trees != nullptr)
  {
    // Trees give posteriors only; no caller reads the stumps' weighted votes.
    trees->classify(columns, count, posteriors);
    return;
  }
  stumps->classify(columns, count, decisions, posteriors);
}

} // namespace

namespace
{

// The walk over the region's voxels, in parallel: eligible(v) tells whether
// the voxel at buffer offset v may still change (its best posterior below
// 1), decide(v, p) applies the decision rule with its posterior p.
template<typename Eligible, typename Decide>
void
decisionWalk(const labelDecisionInputs & inputs,
             const Volume * exclusionVolume,
             const featureVectorBuilder & builder,
             const std::vector<std::int64_t> & region,
             Eligible eligible,
             Decide decide)
{
  const labelModel & model = *inputs.model;
  // No exclusion volume: no voxel is excluded.
  const float * exclusion = exclusionVolume != nullptr ? exclusionVolume->GetBufferPointer() : nullptr;
  // Only the entries the learners read are computed, by the operations the
  // full vector computes them with, so the posteriors are those of full vectors.
  std::optional<gatheredStumps> stumps;
  std::optional<gatheredTrees> trees;
  if (model.trees)
  {
    trees.emplace(*model.trees, inputs.preparation->NFeature);
  }
  else
  {
    stumps.emplace(model, inputs.preparation->NFeature);
  }
  const featureSubset & subset = trees ? trees->subset() : stumps->subset();
  const std::size_t batchSize = columnBatchSize(subset);
  // Each voxel reads and writes only its own entries, so the chunks are
  // independent and the result cannot depend on how the region is cut.
  parallelChunks(region.size(),
                 [&](std::size_t first, std::size_t last)
                 {
                   // Voxels are classified in batches: the classifier sums each sample's votes
                   // in learner order whatever the batch, so the posteriors are those of
                   // single calls, while the learners run over whole columns of voxels.
                   featureColumns columns(subset, batchSize);
                   std::vector<std::int64_t> batch;
                   batch.reserve(batchSize);
                   std::vector<double> decisions(batchSize);
                   std::vector<double> posteriorValues(batchSize);
                   auto classifyBatch = [&]
                   {
                     builder.fillColumns(subset, batch.data(), batch.size(), columns);
                     classifyWithModel(stumps ? &*stumps : nullptr,
                                       trees ? &*trees : nullptr,
                                       columns,
                                       batch.size(),
                                       decisions.data(),
                                       posteriorValues.data());
                     for (std::size_t b = 0; b < batch.size(); ++b)
                     {
                       decide(batch[b], posteriorValues[b]);
                     }
                     batch.clear();
                   };
                   for (std::size_t k = first; k < last; ++k)
                   {
                     const std::int64_t v = region[k];
                     if ((exclusion != nullptr && !(exclusion[v] == 0.0f)) || !eligible(v))
                     {
                       continue;
                     }
                     batch.push_back(v);
                     if (batch.size() == batchSize)
                     {
                       classifyBatch();
                     }
                   }
                   if (!batch.empty())
                   {
                     classifyBatch();
                   }
                 });
}

// The volumes of decideVoxels: every one there, all of the host's region, as
// the walk reads them all by one offset.
void
requireFullVolumes(const labelDecisionInputs & inputs, std::initializer_list<const Volume *> volumes)
{
  const auto region = inputs.hostSegmentation->GetBufferedRegion();
  for (const Volume * volume : volumes)
  {
    if (volume == nullptr || volume->GetBufferedRegion() != region)
    {
      throw MendError("working volumes must have the segmentation's size " + sizeText(*inputs.hostSegmentation));
    }
  }
}

// The voxels of a full volume above 0, as a mask over the whole grid: the
// region walk of a run then finds the region of full volumes too.
boxMask
positiveVoxels(const Volume & volume)
{
  boxMask mask;
  const auto size = volume.GetBufferedRegion().GetSize();
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    mask.box.size[axis] = static_cast<std::int64_t>(size[axis]);
  }
  const std::size_t count = static_cast<std::size_t>(mask.box.voxelCount());
  mask.values.reset(new std::uint8_t[count]);
  const float * values = volume.GetBufferPointer();
  for (std::size_t i = 0; i < count; ++i)
  {
    mask.values[i] = values[i] > 0.0f ? 1 : 0;
  }
  return mask;
}

// The walk of a run over its decision store, labels of type T; the label's
// posteriors go into `map` (the box of the region).
template<typename T>
void
decisionWalkInStore(const labelDecisionInputs & inputs,
                    runVolumes & volumes,
                    const featureVectorBuilder & builder,
                    const std::vector<std::int64_t> & region,
                    boxPosteriorMap & map)
{
  const auto size = inputs.hostSegmentation->GetBufferedRegion().GetSize();
  const std::int64_t nx = static_cast<std::int64_t>(size[0]);
  const std::int64_t ny = static_cast<std::int64_t>(size[1]);
  decisionStore & store = volumes.decisions;
  const voxelBox storeBox = store.box();
  const voxelBox mapBox = map.box;
  float * bestPosterior = store.bestPosterior();
  T * labels = store.labels<T>();
  float * posteriors = map.values.data();
  const T label = static_cast<T>(inputs.label);
  const auto inStore = [=](std::int64_t v) { return storeBox.offsetOf(v % nx, (v / nx) % ny, v / (nx * ny)); };
  decisionWalk(
    inputs,
    volumes.exclusionVolume.GetPointer(),
    builder,
    region,
    [=](std::int64_t v) { return bestPosterior[inStore(v)] < 1.0f; },
    [=](std::int64_t v, double p)
    {
      const std::int64_t x = v % nx, y = (v / nx) % ny, z = v / (nx * ny);
      const std::int64_t at = storeBox.offsetOf(x, y, z);
      decideVoxel(p, label, bestPosterior[at], labels[at], posteriors[mapBox.offsetOf(x, y, z)]);
    });
}

// The run's volumes: the exclusion volume, when there is one, of the host's
// region, and the decision store around the region's voxels.
void
requireRunVolumes(const labelDecisionInputs & inputs, const runVolumes & volumes, const voxelBox & regionBox)
{
  const auto region = inputs.hostSegmentation->GetBufferedRegion();
  // The exclusion volume may be missing: nothing is excluded then.
  if (volumes.exclusionVolume && volumes.exclusionVolume->GetBufferedRegion() != region)
  {
    throw MendError("working volumes must have the segmentation's size " + sizeText(*inputs.hostSegmentation));
  }
  const voxelBox & box = volumes.decisions.box();
  for (unsigned axis = 0; axis < 3 && !regionBox.empty(); ++axis)
  {
    if (regionBox.start[axis] < box.start[axis] ||
        regionBox.start[axis] + regionBox.size[axis] > box.start[axis] + box.size[axis])
    {
      throw MendError("the decision store does not hold the region of label " + std::to_string(inputs.label));
    }
  }
}

} // namespace

void
decideVoxels(const labelDecisionInputs & inputs,
             const Volume * labelRoi,
             const Volume * dilatedForeground,
             const Volume * exclusionVolume,
             Volume * bestPosterior,
             Volume * correctedLabels,
             Volume * posteriorMap,
             std::ostream & out)
{
  const labelModel & model = *inputs.model;
  const labelPreparation & preparation = *inputs.preparation;
  checkModelFitsFeatureVector(inputs.label, model, preparation.NFeature);
  requireFullVolumes(inputs,
                     { correctedLabels, bestPosterior, exclusionVolume, dilatedForeground, labelRoi, posteriorMap });
  const featureVectorBuilder builder(
    *inputs.hostSegmentation, *inputs.featureVolumes, model, preparation.centerLocation);
  out << "making corrections..." << std::endl;
  // The region of interest first (margin, foreground, labelRoi), in buffer
  // order; the exclusion and best-posterior tests follow per voxel. All five
  // tests only read, so their order cannot change which voxels pass.
  boxPreparation region;
  findRegionOfInterest(
    *inputs.hostSegmentation, positiveVoxels(*labelRoi), positiveVoxels(*dilatedForeground), model, region);
  float * best = bestPosterior->GetBufferPointer();
  float * labels = correctedLabels->GetBufferPointer();
  float * posteriors = posteriorMap->GetBufferPointer();
  const float label = static_cast<float>(inputs.label);
  decisionWalk(
    inputs,
    exclusionVolume,
    builder,
    region.regionOffsets,
    [best](std::int64_t v) { return best[v] < 1.0f; },
    [=](std::int64_t v, double p) { decideVoxel(p, label, best[v], labels[v], posteriors[v]); });
}

boxPosteriorMap
decideVoxelsInBox(const labelDecisionInputs & inputs,
                  runVolumes & volumes,
                  const boxPreparation & preparation,
                  std::ostream & out)
{
  const labelModel & model = *inputs.model;
  checkModelFitsFeatureVector(inputs.label, model, preparation.NFeature);
  requireRunVolumes(inputs, volumes, preparation.regionBox);
  const featureVectorBuilder builder(
    *inputs.hostSegmentation, *inputs.featureVolumes, preparation.featureMeans, model, preparation.centerLocation);
  out << "making corrections..." << std::endl;
  boxPosteriorMap map;
  map.box = preparation.regionBox;
  map.values.assign(static_cast<std::size_t>(map.box.voxelCount()), 0.0f);
  switch (volumes.decisions.labelBytes())
  {
    case 1:
      decisionWalkInStore<std::uint8_t>(inputs, volumes, builder, preparation.regionOffsets, map);
      break;
    case 2:
      decisionWalkInStore<std::uint16_t>(inputs, volumes, builder, preparation.regionOffsets, map);
      break;
    default:
      decisionWalkInStore<std::uint32_t>(inputs, volumes, builder, preparation.regionOffsets, map);
      break;
  }
  return map;
}

VolumePointer
expandPosteriorMap(const boxPosteriorMap & map, const Volume & hostSegmentation)
{
  VolumePointer full = createVolumeLike(hostSegmentation);
  const auto size = full->GetBufferedRegion().GetSize();
  const std::int64_t nx = static_cast<std::int64_t>(size[0]);
  const std::int64_t ny = static_cast<std::int64_t>(size[1]);
  const std::int64_t nz = static_cast<std::int64_t>(size[2]);
  float * voxels = full->GetBufferPointer();
  const voxelBox & box = map.box;
  if (!map.box.empty() &&
      (box.start[0] < 0 || box.start[1] < 0 || box.start[2] < 0 || box.start[0] + box.size[0] > nx ||
       box.start[1] + box.size[1] > ny || box.start[2] + box.size[2] > nz ||
       map.values.size() != static_cast<std::size_t>(box.voxelCount())))
  {
    throw MendError("posterior map box does not fit the segmentation " + sizeText(hostSegmentation));
  }
  parallelChunks(static_cast<std::size_t>(nz),
                 [&](std::size_t first, std::size_t last)
                 {
                   for (std::int64_t z = static_cast<std::int64_t>(first); z < static_cast<std::int64_t>(last); ++z)
                   {
                     float * slice = voxels + nx * ny * z;
                     std::fill(slice, slice + nx * ny, map.outside);
                     if (z < box.start[2] || z >= box.start[2] + box.size[2] || box.empty())
                     {
                       continue;
                     }
                     for (std::int64_t y = box.start[1]; y < box.start[1] + box.size[1]; ++y)
                     {
                       const float * from = map.values.data() + box.offsetOf(box.start[0], y, z);
                       std::copy(from, from + box.size[0], slice + nx * y + box.start[0]);
                     }
                   }
                 });
  return full;
}

void
saveBoxPosteriorMap(int label,
                    const std::string & posteriorPattern,
                    const boxPosteriorMap & posteriorMap,
                    const Volume & hostSegmentation,
                    VolumeWriter * imageWriter,
                    std::ostream & out,
                    const heldOrder * held)
{
  if (posteriorPattern.empty())
  {
    return;
  }
  out << "saving posterior map for label " << label << " .... " << std::endl;
  const std::string name = expandLabelPattern(posteriorPattern, label);
  // The full map exists only for the write, and the writer lets go of it.
  VolumePointer full = expandPosteriorMap(posteriorMap, hostSegmentation);
  if (held != nullptr)
  {
    full = restoredVolume(*full, held->order, *held->storedFrame);
  }
  writeVolumeCompletely(imageWriter, full, name);
  imageWriter->SetInput(nullptr);
}

void
savePosteriorMap(int label,
                 const std::string & posteriorPattern,
                 const Volume * posteriorMap,
                 VolumeWriter * imageWriter,
                 std::ostream & out)
{
  if (posteriorPattern.empty())
  {
    return;
  }
  out << "saving posterior map for label " << label << " .... " << std::endl;
  const std::string name = expandLabelPattern(posteriorPattern, label);
  writeVolumeCompletely(imageWriter, posteriorMap, name);
}

void
printLabelTiming(int label, std::time_t & labelStartTime, std::ostream & out)
{
  const std::time_t now = std::time(nullptr);
  out << "Label " << label << " is processed in " << static_cast<std::int64_t>(now - labelStartTime) << " seconds."
      << std::endl;
  labelStartTime = now;
}

} // namespace mend
