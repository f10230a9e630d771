#!/usr/bin/env python3
"""How well the candidates' scores match real photographs: three images
that Debian ships (scikit-image's astronaut and coffee, matplotlib's
grace_hopper), each warped by a known homography, SIFT and ORB keypoints
from OpenCV, matched four ways:

  nearest     each keypoint's nearest descriptor, every one kept;
  mutual      mutual nearest neighbours;
  recipe      the earlier README's recipe: the two nearest, scored
              1 / (1 + dist), through pairsift;
  candidates  pairsift_candidates (k = 1, ratio 0.8), through pairsift.

A match is right when the second keypoint lies within 3 pixels of where
the homography takes the first. Precision: right / kept; recall: right /
the keypoints that have a counterpart within 3 pixels. Prints a markdown
table. Needs OpenCV's and scikit-image's Python modules, matplotlib and
Octave with the built modules (not a test dependency):

  bash scripts/deps.sh python3-opencv python3-skimage python3-matplotlib
  /usr/bin/python3 scripts/photo_study.py [build/octave]
"""
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np
from matplotlib import cbook
from skimage import data

MODULES = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                          os.path.join(os.path.dirname(__file__), "..", "build", "octave"))
RIGHT_PX = 3.0


def images():
    with cbook.get_sample_data("grace_hopper.jpg") as f:
        hopper = cv2.imdecode(np.frombuffer(f.read(), np.uint8), cv2.IMREAD_GRAYSCALE)
    return {
        "astronaut": cv2.cvtColor(data.astronaut(), cv2.COLOR_RGB2GRAY),
        "coffee": cv2.cvtColor(data.coffee(), cv2.COLOR_RGB2GRAY),
        "grace_hopper": hopper,
    }


def homography(shape, seed):
    """A rotation, a scale and a little perspective about the centre."""
    rng = np.random.default_rng(seed)
    h, w = shape
    angle = np.deg2rad(rng.uniform(10, 25))
    scale = rng.uniform(0.8, 0.95)
    c, s = np.cos(angle) * scale, np.sin(angle) * scale
    to_centre = np.array([[1, 0, -w / 2], [0, 1, -h / 2], [0, 0, 1.0]])
    turn = np.array([[c, -s, 0], [s, c, 0], [rng.uniform(-2e-4, 2e-4), rng.uniform(-2e-4, 2e-4), 1]])
    back = np.array([[1, 0, w / 2], [0, 1, h / 2], [0, 0, 1.0]])
    return back @ turn @ to_centre


def project(H, pts):
    p = np.hstack([pts, np.ones((len(pts), 1))]) @ H.T
    return p[:, :2] / p[:, 2:3]


def octave_matches(D1, D2, hamming):
    """m and c from pairsift_candidates and pairsift, and the recipe's."""
    with tempfile.TemporaryDirectory() as tmp:
        kind = "uint8" if hamming else "single"
        for name, D in (("D1", D1), ("D2", D2)):
            np.ascontiguousarray(D).astype(kind).tofile(os.path.join(tmp, name))  # rows, as fread ([p, Inf]) takes them
        metric = '"metric", "hamming"' if hamming else '"metric", "l2"'
        script = f"""
        addpath ("{MODULES}");
        p = {D1.shape[1]};
        f = fopen ("{tmp}/D1"); D1 = fread (f, [p, Inf], "{kind}=>{kind}")'; fclose (f);
        f = fopen ("{tmp}/D2"); D2 = fread (f, [p, Inf], "{kind}=>{kind}")'; fclose (f);
        [x, c] = pairsift_candidates (D1, D2, 1, {metric});
        m = pairsift (x, c);
        kept = c(:, m);
        ## The recipe: the two nearest, scored 1 ./ (1 + dist).
        [x2, c2, d2] = pairsift_candidates (D1, D2, 2, {metric});
        m2 = pairsift (1 ./ (1 + d2), c2);
        recipe = c2(:, m2);
        f = fopen ("{tmp}/out", "w"); fwrite (f, [numel(m) numel(m2)], "double");
        fwrite (f, kept, "double"); fwrite (f, recipe, "double"); fclose (f);
        """
        subprocess.run(["octave-cli", "--norc", "--no-history", "--quiet", "--eval", script],
                       check=True, stdout=subprocess.DEVNULL)
        out = np.fromfile(os.path.join(tmp, "out"), dtype=np.float64)
        n, n2 = int(out[0]), int(out[1])
        kept = out[2:2 + 2 * n].reshape(n, 2).astype(int) - 1
        recipe = out[2 + 2 * n:].reshape(n2, 2).astype(int) - 1
        return kept, recipe


def score(pairs, truth_ok, matchable):
    if len(pairs) == 0:
        return 0.0, 0.0
    right = sum(truth_ok(i, j) for i, j in pairs)
    return right / len(pairs), right / matchable


def study(name, image, detector, hamming, seed):
    H = homography(image.shape, seed)
    warped = cv2.warpPerspective(image, H, (image.shape[1], image.shape[0]))
    k1, D1 = detector.detectAndCompute(image, None)
    k2, D2 = detector.detectAndCompute(warped, None)
    p1 = project(H, np.array([k.pt for k in k1]))
    p2 = np.array([k.pt for k in k2])
    near = np.linalg.norm(p1[:, None, :] - p2[None, :, :], axis=2)
    matchable = int((near.min(axis=1) < RIGHT_PX).sum())
    ok = lambda i, j: near[i, j] < RIGHT_PX
    norm = cv2.NORM_HAMMING if hamming else cv2.NORM_L2
    forward = cv2.BFMatcher(norm).match(D1, D2)
    backward = cv2.BFMatcher(norm).match(D2, D1)
    nearest = [(m.queryIdx, m.trainIdx) for m in forward]
    back = {m.queryIdx: m.trainIdx for m in backward}
    mutual = [(i, j) for i, j in nearest if back.get(j) == i]
    kept, recipe = octave_matches(D1, D2, hamming)
    rows = []
    for method, pairs in (("nearest", nearest), ("mutual", mutual),
                          ("recipe", [tuple(p) for p in recipe]),
                          ("candidates", [tuple(p) for p in kept])):
        precision, recall = score(pairs, ok, matchable)
        rows.append((method, len(pairs), precision, recall))
    return len(k1), len(k2), matchable, rows


def main():
    sift = cv2.SIFT_create(nfeatures=1000)
    orb = cv2.ORB_create(nfeatures=3000)
    print("| image | descriptors | keypoints | matchable | method | kept | precision | recall | recall / mutual's |")
    print("|---|---|---|---|---|---|---|---|---|")
    for seed, (name, image) in enumerate(images().items()):
        for label, detector, hamming in (("SIFT", sift, False), ("ORB", orb, True)):
            n1, n2, matchable, rows = study(name, image, detector, hamming, seed)
            mutual_recall = rows[1][3]
            for method, kept, precision, recall in rows:
                ratio = recall / mutual_recall if mutual_recall else float("nan")
                print(f"| {name} | {label} | {n1} / {n2} | {matchable} | {method} | {kept} | "
                      f"{precision:.3f} | {recall:.3f} | {ratio:.2f} |")


if __name__ == "__main__":
    main()
