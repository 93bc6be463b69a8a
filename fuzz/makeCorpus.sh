#!/usr/bin/env bash
# Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/: the
# inputs of the unit tests' tables (command lines, model files, manifests,
# pair lists, patterns) and tiny NIfTI images, one file per seed. The files
# are committed; run this again when a reader learns a new form.
set -euo pipefail
cd "$(dirname "$0")"
rm -rf corpus
mkdir -p corpus

seed() { # seed TARGET NAME TEXT (printf escapes allowed)
  mkdir -p "corpus/$1"
  printf -- "$3" > "corpus/$1/$2"
}

# labelMend's command line after the program name, one word per line.
c=commandLineFuzz
seed $c plain 'h.nii\nmodels/p\no.nii\n'
seed $c features 'h.nii\nm\no.nii\n-f\na.nii\nb.nii\n-m\nm%%03d.nii\n'
seed $c featureDash 'h.nii\nm\no.nii\n-f\n-x\na.nii\nb.nii\n'
seed $c posterior 'h.nii\nm\no.nii\n-f\na.nii\n-p\npost%%04d.nii.gz\n-f\nb%%d.nii\nc.nii\n'
seed $c emptyWord 'h.nii\nm\no.nii\n-f\na.nii\n\nb.nii\n'
seed $c exclusions 'h.nii\nm\no.nii\n-x\n07\na.nii\n-x\nabc\nz.nii\n-x\n -2.9\nn.nii\n-x\n12mm\nt.nii\n'
seed $c exclusionWide 'h.nii\nm\no.nii\n-x\n4294967299\nw.nii\n'
seed $c icm 'h.nii\nm\no.nii\n-mrf\nICM[0.25,3]\n'
seed $c icmBeta 'h.nii\nm\no.nii\n-mrf\nICM[0.5]\n-mrf\nICM[2]\n'
seed $c icmNegative 'h.nii\nm\no.nii\n-mrf\nICM[-0.1,5]\n-x\n2\na.nii\n'
seed $c icmHuge 'h.nii\nm\no.nii\n-mrf\nICM[1,99999999999]\n'
seed $c icmNan 'h.nii\nm\no.nii\n-mrf\nICM[nan,4]\n'
seed $c icmInf 'h.nii\nm\no.nii\n-mrf\nICM[inf,5]\n'
seed $c otherMethod 'h.nii\nm\no.nii\n-mrf\nGraphCut\n-mrf\nicm[0.5]\n'
seed $c unknown 'h.nii\nm\no.nii\nextra\n-F\n--f\n-ff\n-mask\n-m\nm.nii\n'
seed $c missingWord 'h.nii\nm\no.nii\n-mrf\nICM\n-x\n3\n'
seed $c trailing 'h.nii\nm\no.nii\n-p\np%%d.nii\n-mrf\n'
seed $c optionsAsPositional '-f\n-x\n-mrf\nICM[-1]\n'

# Param files (five integers).
p=paramFileFuzz
seed $p plain '1 1 1 1 1\n'
seed $p trained '2 1 1 0 3\n'
seed $p layout '  1\n2\r\n3\t4 5 and more\n'
seed $p noLineFeed '0 0 0 0 1'
seed $p short '1 2 3\n'
seed $p word '1 2 x 4 5\n'
seed $p wide '1 2 3 4 99999999999\n'
seed $p negativeRadius '1 -1 0 0 1\n'
seed $p negativeDilation '-1 0 0 0 1\n'

# Weak-learner files (seven numbers per learner).
w=weakLearnerFileFuzz
good='1 0.5 0.25 3 1 2 0.1\n'
seed $w three '1 0.549306 0.25 17 -1 153.5 0.25\n2 1.23457e+06 0.1 0 1 0.000123457 0.125\n3 -0.693147 0.4 5 0 -2 0\n'
seed $w wrapped '1 0.549306 0.25\n17 -1\n153.5 0.25 2 1.23457e+06 0.1 0 1 0.000123457\n0.125\n3\n-0.693147 0.4 5 0 -2 0\n'
seed $w crlf '1 0.549306 0.25 17 -1 153.5 0.25\r\n2 1.23457e+06 0.1 0 1 0.000123457 0.125\r\n'
seed $w forms '1.0 +0.549306 2.5e-1 17.0 -1 1535e-1 .25\n2 1234570 0.1 0.9 1.7 1.23457E-4 0.125\n'
seed $w glued '1 0.549306 0.25 17-1 153.5 0.25\n3-0.693147 0.4 5 0-2 0\n'
seed $w empty ''
seed $w cut '1 0.5 0.25 3 1 2\n'
seed $w infinite "${good}2 inf 0 3 1 2 0.1\n"
seed $w nan "${good}3 0.5 0.25 3 1 -nan 0.1\n"
seed $w overflow '1 0.5 0.25 3 1 1e400\n0.1\n'
seed $w trailingText '1 0.5 0.25 3 1 2.0x 0.1\n'
seed $w intRange '1 0.5 0.25 2147483647.9 -2147483648.9 0 0\n2 0.5 0.25 -0.9 3.99 0 0\n'
seed $w outOfRange '1 0.5 0.25 3\n-2147483649 2 0.1\n'

# Tree files.
t=treeFileFuzz
head='labelMend gradient-boosted trees 1\ndepth 2\nlearningRate 0.10000000000000001\niterations 2\nminChildHessian 1\nlambda 1\nbins 256\nbaseScore -0.84729786038720345\n'
seed $t two "${head}trees 2\ntree 5\nsplit 3 0.5 1 2\nleaf -0.1\nsplit 0 -2.25 3 4\nleaf 0.03125\nleaf 1e-300\ntree 3\nsplit 1 7 2 1\nleaf 0.5\nleaf -0.5\n"
seed $t none "${head}trees 0\n"
seed $t oneLeaf "${head}trees 1\ntree 1\nleaf 0\n"
seed $t crlfNoFinalLine "${head}trees 1\r\ntree 1\r\nleaf 0"
seed $t newer 'labelMend gradient-boosted trees 2\n'
seed $t cycle "${head}trees 1\ntree 7\nsplit 0 0.5 1 2\nleaf 1\nleaf 2\nsplit 0 1 4 5\nsplit 0 1 3 6\nleaf 0\nleaf 0\n"
seed $t twoParents "${head}trees 1\ntree 3\nsplit 0 0.5 1 1\nleaf 1\nleaf -1\n"
seed $t hugeCount "${head}trees 1\ntree 2147483647\nleaf 0\n"
seed $t cut "${head}trees 2\ntree 3\nsplit 0 0.5 1 2\nleaf 1\n"
seed $t nan "${head}trees 1\ntree 1\nleaf nan\n"

# Patterns: the label on the first line, the pattern after it.
l=labelPatternFuzz
seed $l plain '7\nfeature%%04d.nii.gz'
seed $l noConversion '3\nmask.nii'
seed $l percent '12\n50%%%%/f%%d.nii'
seed $l flags '4294967295\n%%+-8.3d|'
seed $l spaceZero '-7\n%% 05i|%%%%'
seed $l zeroPrecision '0\nx%%.0d.nii'
seed $l widest '2147483648\n%%4095d'
seed $l tooWide '1\n%%4096d'
seed $l star '1\n%%*d'
seed $l length '1\n%%ld'
seed $l string '1\n%%s'
seed $l two '1\n%%d%%d'
seed $l unfinished '1\nabc%%05'
seed $l zeroByte '5\na\0%%d'

# Training manifests.
m=manifestFuzz
seed $m plain 'host\tmanual\tfeature1\nh.nii\tm.nii\tf%%d.nii\n'
seed $m full 'subject\tfeature2\thost\tmask\tmanual\tfeatureT1\r\ns1\t/abs/f2.nii\th.nii\tmask%%03d.nii\tm.nii\tt1-%%d.nii\r\n\t  f2.nii \t/h.nii\tmask.nii\tm.nii\tt1.nii\r\n'
seed $m comments '#c\nhost\tmanual\tfeature1\n\nh.nii\tm.nii\tf.nii\n'
seed $m noManual 'host\tfeature1\nh.nii\tf.nii\n'
seed $m twice 'host\tmanual\thost\n'
seed $m unnamed 'host\t\tmanual\n'
seed $m cells 'host\tmanual\nh.nii\tm.nii\textra.nii\n'
seed $m emptyCell 'host\tmanual\nh.nii\t \n'
seed $m badPattern 'host\tmanual\tmask\nh.nii\tm.nii\tmask%%s.nii\n'
seed $m noSubject 'host\tmanual\n# nobody\n'
seed $m bom '\357\273\277host\tmanual\nh.nii\tm.nii\n'

# evalMend pair lists.
e=pairListFuzz
seed $e plain 'reference\ttest\nm1.nii\th1.nii\n'
seed $e subjects 'subject\treference\ttest\textra\n# held out\ns1\t/data/m1.nii.gz\th1.nii.gz\tx\n\t m2.nii\th2.nii\ty\r\n\n'
seed $e noTest 'reference\tsubject\nm.nii\ts\n'
seed $e twice 'reference\ttest\ttest\n'
seed $e cells 'reference\ttest\nm.nii\n'
seed $e emptyCell 'reference\ttest\n\th.nii\n'
seed $e noPairs 'test\treference\n'
seed $e bom '\357\273\277reference\ttest\nm.nii\th.nii\n'

# Model subject records (JSON).
r=modelRecordFuzz
seed $r normalised '{"format": 1, "orientation": "RAS", "subjects": 31, "featureImages": [{"column": "feature1", "foregroundMean": {"min": 0.9999999921701808, "max": 1.0000000048418598}, "normalised": true}]}\n'
seed $r raw '{"format": 1, "orientation": "LPS", "subjects": 2, "featureImages": [{"column": "t1", "foregroundMean": {"min": 31.07, "max": 191582.8}, "normalised": false}, {"column": "t2", "foregroundMean": null, "normalised": false}]}\n'
seed $r noFeatures '{"format": 1, "orientation": "SLA", "subjects": 1, "featureImages": []}\n'
seed $r newer '{"format": 2, "orientation": "RAS", "subjects": 1, "featureImages": []}\n'
seed $r badLetters '{"format": 1, "orientation": "RAX", "subjects": 1, "featureImages": []}\n'
seed $r minAboveMax '{"format": 1, "orientation": "RAS", "subjects": 1, "featureImages": [{"column": "t1", "foregroundMean": {"min": 2, "max": 1}, "normalised": false}]}\n'
seed $r cut '{"format": 1, "orientation": "RAS", "subj'

# Tiny NIfTI-1 images: a valid one, its gzip form, and damaged headers.
python3 - corpus/imageHeaderFuzz <<'PYTHON'
import gzip, struct, sys, os
folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)

def nifti(dims, datatype=16, bitpix=32, voxOffset=352.0, voxels=None, magic=b"n+1\0"):
    header = bytearray(348)
    struct.pack_into("<i", header, 0, 348)
    struct.pack_into("<8h", header, 40, *(list(dims) + [1] * (8 - len(dims))))
    struct.pack_into("<hh", header, 70, datatype, bitpix)
    struct.pack_into("<8f", header, 76, 1, 1, 1, 1, 1, 1, 1, 1)
    struct.pack_into("<f", header, 108, voxOffset)
    struct.pack_into("<f", header, 112, 1.0)  # scl_slope
    struct.pack_into("<h", header, 252, 1)    # qform_code
    header[344:348] = magic
    count = 1
    for d in dims[1:1 + dims[0]]:
        count *= max(d, 0)
    data = voxels if voxels is not None else bytes(count * bitpix // 8)
    return bytes(header) + b"\0\0\0\0" + data

def write(name, content):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(content)

good = nifti([3, 2, 2, 2])
write("tiny.nii", good)
write("tiny.nii.gz", gzip.compress(good, mtime=0))
write("labels.nii", nifti([3, 3, 2, 1], datatype=2, bitpix=8, voxels=bytes([0, 1, 2, 1, 0, 3])))
write("plane.nii", nifti([2, 2, 2]))
write("fourD.nii", nifti([4, 2, 2, 2, 2]))
write("rgb.nii", nifti([3, 2, 2, 2], datatype=128, bitpix=24))
write("zeroDim.nii", nifti([3, 2, 2, 0]))
write("hugeGrid.nii", nifti([3, 1500, 1500, 1500], voxels=b""))
write("offsetPastEnd.nii", nifti([3, 2, 2, 2], voxOffset=1e6))
write("cut.nii", good[:348])
write("cut.nii.gz", gzip.compress(good, mtime=0)[:40])
write("pairFile.nii", nifti([3, 2, 2, 2], magic=b"ni1\0")[:348])
PYTHON
echo "corpus written: $(find corpus -type f | wc -l) seeds"
