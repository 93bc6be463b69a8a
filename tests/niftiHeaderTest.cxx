// NIfTI headers as the size check decodes them, in either byte order and in
// both versions, and the orientation check that keeps the NIfTI library quiet.
#include "common/niftiHeader.h"
#include "common/orientationCheck.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include "nifti1_io.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <unistd.h>

using namespace mendTest;

namespace
{

// A one-file NIfTI-1 header of a 4x3x2 float image whose voxels start at 352.
nifti_1_header
floatHeader()
{
  nifti_1_header header;
  // Zeroing first leaves each field not set below at 0, among them qform_code and scl_inter, so
  // the orientation comes from the sform rows alone and a slope of 1 changes no value.
  std::memset(&header, 0, sizeof header);
  header.sizeof_hdr = 348;
  // dim[0] is the number of axes and the rest are their lengths, so the grid holds 4 * 3 * 2 = 24
  // voxels, the count the decoding test expects.
  const short dim[8] = { 3, 4, 3, 2, 1, 1, 1, 1 };
  std::copy(dim, dim + 8, header.dim);
  header.datatype = DT_FLOAT32;
  // The RGB case changes the datatype but leaves this at 32 and still expects 3 bytes per voxel,
  // so the voxel size has to come from the datatype and not from bitpix.
  header.bitpix = 32;
  std::fill(header.pixdim, header.pixdim + 8, 1.0f);
  header.vox_offset = 352.0f;
  header.scl_slope = 1.0f;
  header.sform_code = 1;
  header.srow_x[0] = header.srow_y[1] = header.srow_z[2] = 1.0f;
  // The count of 4 takes in the terminating NUL, which is part of the magic.
  std::memcpy(header.magic, "n+1", 4);
  return header;
}

// The header's bytes, in the other byte order when `swapped`.
std::string
bytesOf(nifti_1_header header, bool swapped = false)
{
  // The header is a copy, so swapping it leaves the caller's untouched. The 1 tells the library to
  // swap the fields as NIfTI-1 rather than Analyze.
  if (swapped)
  {
    swap_nifti_header(&header, 1);
  }
  // The 348 header bytes plus 4 zeros (no extension follows) make 352, the voxel offset that
  // floatHeader() gives.
  return std::string(reinterpret_cast<const char *>(&header), sizeof header) + std::string(4, '\0');
}

// Overwrites the bytes at `at` with the value in the machine's own byte order. Callers name T
// explicitly because it sets the field's width: a plain int where the field has 2 bytes would
// spill into the next field. The whole value must lie inside the string, or replace() would
// lengthen it.
template<typename T>
void
put(std::string & bytes, std::size_t at, T value)
{
  bytes.replace(at, sizeof value, reinterpret_cast<const char *>(&value), sizeof value);
}

// A NIfTI-2 header (540 bytes) of a 4x3x2 image of `datatype`, voxels at 544.
std::string
niftiTwoBytes(std::int16_t datatype, std::int64_t dim3 = 2)
{
  // 540 header bytes and 4 zero extension bytes. Fields not written below stay 0, bitpix among
  // them.
  std::string bytes(544, '\0');
  put<std::int32_t>(bytes, 0, 540);
  // The explicit length of 8 is needed because the magic has a NUL inside it, where a string built
  // from the bare literal would end.
  bytes.replace(4, 8, std::string("n+2\0\r\n\032\n", 8));
  put<std::int16_t>(bytes, 12, datatype);
  const std::int64_t dim[8] = { 3, 4, 3, dim3, 1, 1, 1, 1 };
  for (std::size_t i = 0; i < 8; ++i)
  {
    // The eight dimensions are 8 bytes each from byte 16 on, so dim[3] lies at 16 + 8 * 3 = 40.
    put<std::int64_t>(bytes, 16 + 8 * i, dim[i]);
  }
  put<std::int64_t>(bytes, 168, 544);
  return bytes;
}

// Turns the listed fields, each an offset and a length, into the other byte order by reversing
// their bytes in place. The list has to cover every number that niftiTwoBytes() writes; fields
// left at zero read the same either way, and the magic is text with no byte order.
std::string
reversedFields(std::string bytes, std::initializer_list<std::pair<std::size_t, std::size_t>> fields)
{
  for (const auto & field : fields)
  {
    // The end is one past the field: { 12, 2 } swaps bytes 12 and 13.
    std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(field.first),
                 bytes.begin() + static_cast<std::ptrdiff_t>(field.first + field.second));
  }
  return bytes;
}

// Starts from a fresh valid header each time, so a case differs from it only in what its lambda
// sets. The change is made before bytesOf() swaps anything, so lambdas write ordinary values even
// for the other byte order.
nifti_1_header
changed(const std::function<void(nifti_1_header &)> & change)
{
  nifti_1_header header = floatHeader();
  change(header);
  return header;
}

} // namespace

// What the size check takes from a header: the fault, or the grid, the voxel
// size and offset, and whether the file's floats are the image as they stand.
TEST(NiftiHeader, IsDecodedInEitherByteOrderAndBothVersions)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct
  {
    const char * name;
    std::string head;
    std::string fault;
    // Whether the datatype was recognised. It is checked for faulty headers too, which must leave
    // it false; the two fields after it are compared only when there is no fault and this is true.
    bool known;
    int bytesPerVoxel;
    bool plainFloats;
  } cases[] = {
    { "plain floats", bytesOf(floatHeader()), "", true, 4, true },
    { "the other byte order", bytesOf(floatHeader(), true), "", true, 4, false },
    { "scaled", bytesOf(changed([](nifti_1_header & h) { h.scl_slope = 2.0f; })), "", true, 4, false },
    { "an offset between bytes",
      bytesOf(changed([](nifti_1_header & h) { h.vox_offset = 352.5f; })),
      "",
      true,
      4,
      false },
    { "two files", bytesOf(changed([](nifti_1_header & h) { std::memcpy(h.magic, "ni1", 4); })), "", true, 4, false },
    { "RGB", bytesOf(changed([](nifti_1_header & h) { h.datatype = DT_RGB24; })), "", true, 3, false },
    { "an unknown datatype", bytesOf(changed([](nifti_1_header & h) { h.datatype = 9999; })), "", false, 0, false },
    { "dim[2] = 0, other byte order",
      bytesOf(changed([](nifti_1_header & h) { h.dim[2] = 0; }), true),
      "is damaged: its header gives dim[2] = 0 (every axis needs at least 1 voxel)",
      false,
      0,
      false },
    { "dim[0] = 8",
      bytesOf(changed([](nifti_1_header & h) { h.dim[0] = 8; })),
      "is damaged: its header gives dim[0] = 8 (the number of axes, 1 to 7)",
      false,
      0,
      false },
    { "a negative offset",
      bytesOf(changed([](nifti_1_header & h) { h.vox_offset = -4.0f; })),
      "is damaged: its header gives the voxel offset -4.000000",
      false,
      0,
      false },
    // The byte order of the orientation fields, too, is the size field's.
    { "a NaN affine entry, other byte order",
      bytesOf(changed([&](nifti_1_header & h) { h.srow_y[3] = nan; }), true),
      "is damaged: its header's voxel spacing or orientation is not a finite number",
      false,
      0,
      false },
    // Analyze 7.5 has no orientation fields: what lies there is not read.
    { "Analyze with NaN where an affine would be",
      bytesOf(changed(
        [&](nifti_1_header & h)
        {
          // Without its magic the header counts as Analyze, so the NaN that makes a NIfTI header
          // faulty must go unnoticed here.
          std::memset(h.magic, 0, 4);
          h.srow_y[3] = nan;
        })),
      "",
      true,
      4,
      false },
    { "cut in the header",
      bytesOf(floatHeader()).substr(0, 200),
      "is damaged: the file ends inside its header",
      false,
      0,
      false },
    { "no header at all", "abc", "is damaged: the file ends inside its header", false, 0, false },
    { "not a NIfTI header", std::string(400, 'x'), "", false, 0, false },
    { "NIfTI-2", niftiTwoBytes(DT_INT16), "", true, 2, false },
    { "NIfTI-2 in the other byte order",
      reversedFields(niftiTwoBytes(DT_FLOAT64),
                     { { 0, 4 },
                       { 12, 2 },
                       { 16, 8 },
                       { 24, 8 },
                       { 32, 8 },
                       { 40, 8 },
                       { 48, 8 },
                       { 56, 8 },
                       { 64, 8 },
                       { 72, 8 },
                       { 168, 8 } }),
      "",
      true,
      8,
      false },
    { "NIfTI-2 with dim[3] = -1",
      niftiTwoBytes(DT_FLOAT32, -1),
      "is damaged: its header gives dim[3] = -1 (every axis needs at least 1 voxel)",
      false,
      0,
      false },
    { "NIfTI-2 cut in the header",
      niftiTwoBytes(DT_FLOAT32).substr(0, 400),
      "is damaged: the file ends inside its header",
      false,
      0,
      false },
  };
  for (const auto & c : cases)
  {
    // A new header for each case, so nothing decoded from the previous one can satisfy the checks.
    mend::niftiHeader header;
    EXPECT_EQ(mend::niftiHeaderFault(c.head, header), c.fault) << c.name;
    EXPECT_EQ(header.known, c.known) << c.name;
    if (!c.fault.empty() || !c.known)
    {
      // A fault or an unknown datatype leaves no grid or voxel size to compare.
      continue;
    }
    // Each case that gets this far describes the same 4x3x2 grid, so the axes and the count of 24
    // need no column in the table.
    EXPECT_EQ(header.axes, 3) << c.name;
    EXPECT_EQ(mend::voxelCount(header), 24u) << c.name;
    EXPECT_EQ(header.bytesPerVoxel, c.bytesPerVoxel) << c.name;
    EXPECT_EQ(header.plainFloats, c.plainFloats) << c.name;
  }
}

// Three axes of 2^40 voxels give 2^120, which wraps to 0 in 64 bits. The count must stop at the
// largest value instead, or a huge grid would look like an empty one to a size comparison.
TEST(NiftiHeader, AHugeGridSaturatesTheVoxelCount)
{
  std::string head = niftiTwoBytes(DT_FLOAT32);
  for (std::size_t axis = 1; axis <= 3; ++axis)
  {
    put<std::int64_t>(head, 16 + 8 * axis, std::int64_t{ 1 } << 40);
  }
  mend::niftiHeader header;
  // Long axes are no fault in themselves, so the header has to decode before the count is asked
  // for.
  ASSERT_EQ(mend::niftiHeaderFault(head, header), "");
  EXPECT_EQ(mend::voxelCount(header), std::numeric_limits<std::uint64_t>::max());
}

namespace
{

// Standard error (the descriptor the NIfTI library prints to) while `run` runs.
std::string
standardErrorOf(const std::function<void()> & run, const std::string & scratch)
{
  // Text already buffered belongs to the old destination and must leave before descriptor 2 is
  // redirected.
  std::fflush(stderr);
  const int saved = dup(2);
  // O_TRUNC matters because the caller passes the same scratch path for every case: older output
  // would otherwise remain in the file.
  const int file = open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, 2);
  // Descriptor 2 now refers to the open file itself, so this one is no longer needed.
  close(file);
  run();
  // Flushed while descriptor 2 is still the scratch file; later, the text would go to the real
  // standard error and be missing from the result.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return readTextFile(scratch);
}

} // namespace

// The matrices as the NIfTI library makes them for ITK's reader: refused when
// an entry overflows, and quiet on the headers the library's conversion
// refuses with a line of its own, whatever its debug level.
TEST(OrientationCheck, RefusesMatricesTheDecompositionCannotTakeAndPrintsNothing)
{
  tempDir dir;
  // The same wording that niftiHeaderFault() gives for a NaN affine entry. The 1e30 used below is
  // a finite float, but its square, 1e60, is far above the float maximum of about 3.4e38.
  const std::string refused = "is damaged: its header's voxel spacing or orientation is not a finite number";
  const struct
  {
    const char * name;
    std::string head;
    std::string fault;
  } cases[] = {
    { "whole", bytesOf(floatHeader()), "" },
    { "an affine entry of 1e30", bytesOf(changed([](nifti_1_header & h) { h.srow_x[1] = 1e30f; })), refused },
    { "the same, other byte order", bytesOf(changed([](nifti_1_header & h) { h.srow_x[1] = 1e30f; }), true), refused },
    { "a spacing of 1e30", bytesOf(changed([](nifti_1_header & h) { h.pixdim[2] = 1e30f; })), refused },
    { "an unused affine",
      bytesOf(changed(
        [](nifti_1_header & h)
        {
          // With the sform switched off the oversized entry below takes no part in the
          // orientation, so the header is accepted.
          h.sform_code = 0;
          h.srow_x[1] = 1e30f;
        })),
      "" },
    { "datatype 0", bytesOf(changed([](nifti_1_header & h) { h.datatype = DT_UNKNOWN; })), "" },
    { "datatype 1", bytesOf(changed([](nifti_1_header & h) { h.datatype = DT_BINARY; })), "" },
    { "an unknown datatype", bytesOf(changed([](nifti_1_header & h) { h.datatype = 9999; })), "" },
    { "dim[1] = 0", bytesOf(changed([](nifti_1_header & h) { h.dim[1] = 0; })), "" },
    { "dim[0] = 9", bytesOf(changed([](nifti_1_header & h) { h.dim[0] = 9; })), "" },
    { "dim[0] = 0 and a wrong size",
      bytesOf(changed(
        [](nifti_1_header & h)
        {
          // When dim[0] is 0 the library falls back on the size field to find the byte order, and
          // a size of 1 is not 348 in either order.
          h.dim[0] = 0;
          h.sizeof_hdr = 1;
        })),
      "" },
    { "cut in the header", bytesOf(floatHeader()).substr(0, 100), "" },
  };
  for (const auto & c : cases)
  {
    const std::string file = dir.file("header.nii");
    // 96 zero bytes are the voxels, 24 of 4 bytes each. The header cut to 100 bytes stays short
    // even so: 196 bytes are fewer than 348.
    writeTextFile(file, c.head + std::string(96, '\0'));
    std::string fault;
    // The fault comes out through the captured variable, since the helper returns only what was
    // printed.
    const std::string printed = standardErrorOf([&] { fault = mend::orientationFault(file); }, dir.file("err"));
    EXPECT_EQ(fault, c.fault) << c.name;
    EXPECT_EQ(printed, "") << c.name;
  }
}
