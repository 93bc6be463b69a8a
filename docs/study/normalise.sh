#!/usr/bin/env bash
# normalise.sh IMAGE HOST OUTPUT.nii
#
# Writes OUTPUT.nii, an uncompressed copy of the float32 NIfTI image IMAGE
# whose voxels read (through ITK, as every labelMend tool reads them) as the
# stored values divided by their mean over the foreground of the uint8 host
# segmentation HOST (voxels with a label above 0). The voxels are not
# rewritten: the scale goes into the header's scl_slope, which NIfTI readers
# apply on reading, so standard shell tools suffice. Prints the mean.
#
# Only what this data set holds is accepted (little-endian NIfTI-1, image
# float32 with scl_slope 0 or 1 and scl_inter 0, host uint8, same voxel count);
# anything else stops with a message rather than giving a wrong scale.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: normalise.sh IMAGE HOST OUTPUT.nii" >&2; exit 2; }
image=$1 host=$2 output=$3

# header fields: sizeof_hdr (int32 at 0), dim (int16 x 8 at 40),
# datatype (int16 at 70), vox_offset, scl_slope, scl_inter (float32 at 108..119)
# (od stops reading early, so gzip may end on a broken pipe: not a failure here)
field() { set +o pipefail; gzip -dc "$1" 2> /dev/null | od -An -v -j "$2" -N "$3" "$4" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
check() { [ "$(field "$1" 0 4 -td4)" = 348 ] || { echo "normalise.sh: '$1' is not a little-endian NIfTI-1 file" >&2; exit 1; }; }
check "$image"
check "$host"
[ "$(field "$image" 70 2 -td2)" = 16 ] || { echo "normalise.sh: '$image' is not float32" >&2; exit 1; }
[ "$(field "$host" 70 2 -td2)" = 2 ] || { echo "normalise.sh: '$host' is not uint8" >&2; exit 1; }
read -r imageOffset slope inter <<< "$(field "$image" 108 12 -f)"
read -r hostOffset <<< "$(field "$host" 108 4 -f)"
case "$slope $inter" in
  "0 0" | "1 0") ;;
  *) echo "normalise.sh: '$image' already has scl_slope $slope and scl_inter $inter" >&2; exit 1 ;;
esac
imageDims=$(field "$image" 40 16 -td2)
hostDims=$(field "$host" 40 16 -td2)
[ "$imageDims" = "$hostDims" ] || { echo "normalise.sh: '$image' has dim $imageDims but '$host' has $hostDims" >&2; exit 1; }

# mean over the host foreground, and the bytes of 1/mean as a little-endian
# float32 (octal escapes for printf); the exponent and mantissa are worked
# out by halving and doubling, which is exact for binary doubles
escapes=$(paste <(gzip -dc "$image" | od -An -v -w4 -j "${imageOffset%.*}" -f) \
                <(gzip -dc "$host" | od -An -v -w1 -j "${hostOffset%.*}" -tu1) |
  awk '
    NF != 2 { bad = 1 }
    $2 > 0 { sum += $1; n++ }
    END {
      if (bad || n == 0 || sum <= 0) { print "error"; exit }
      mean = sum / n
      x = 1 / mean; e = 0
      while (x >= 2) { x /= 2; e++ }
      while (x < 1) { x *= 2; e-- }
      m = int((x - 1) * 8388608 + 0.5)
      if (m == 8388608) { m = 0; e++ }
      bits = (e + 127) * 8388608 + m
      s = ""
      for (i = 0; i < 4; i++) { s = s sprintf("\\%03o", bits % 256); bits = int(bits / 256) }
      printf "%s %.9g\n", s, mean
    }')
[ "$escapes" != error ] || { echo "normalise.sh: no usable foreground in '$host' for '$image'" >&2; exit 1; }
read -r bytes mean <<< "$escapes"

tmp="$output.part$$"
gzip -dc "$image" > "$tmp"
# shellcheck disable=SC2059 # the escapes are the format on purpose
printf "$bytes" | dd of="$tmp" bs=1 seek=112 count=4 conv=notrunc status=none
mv "$tmp" "$output"
echo "$mean"
