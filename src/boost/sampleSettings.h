// How the voxels of a label are described: the growth of its region of
// interest and the patch of its feature vectors. trainMend takes them from its
// options and stores them in the model's param file; labelMend reads them back,
// so a model is applied to voxels described exactly as in its training.
#pragma once

namespace mend
{

/// The settings that fix a label's region of interest and feature vectors.
struct sampleSettings
{
  /// Half-width of the cube the label (or its mask) and the host foreground are grown by.
  int dilateR = 0;
  /// Half-widths of the patch of host labels and feature values around a voxel.
  int patchRadiusX = 0;
  int patchRadiusY = 0;
  int patchRadiusZ = 0;
};

} // namespace mend
