"""Writes a tree of small text files for the benchmark's folder rows, the same
on every machine for the same arguments: FOLDERS folders (d000, d001, ...) of
FILES files each, every file a few lines of 60 to 540 bytes of words drawn
from a made-up vocabulary, the common words often and the rare ones seldom,
as in prose. A tree with more folders from the same seed begins with the
smaller one's folders.

    python3 make_tree.py SEED FOLDERS FILES DEST
"""
import itertools
import os
import random
import sys

seed, folders, files, dest = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
words = random.Random(seed)
syllables = [c + v for c in "bcdfghklmnprstvz" for v in "aeiou"]
vocabulary = sorted({"".join(words.choices(syllables, k=words.randint(1, 4)))
                     for _ in range(3000)})
words.shuffle(vocabulary)
# Zipf's law: the n-th most common word comes up about 1/n as often as the first.
cumulative = list(itertools.accumulate(1 / (n + 1) for n in range(len(vocabulary))))

os.makedirs(dest)
for d in range(folders):
    folder = os.path.join(dest, f"d{d:03d}")
    os.mkdir(folder)
    for f in range(files):
        size = words.randint(60, 540)
        lines, length = [], 0
        while length < size:
            line = " ".join(words.choices(vocabulary, cum_weights=cumulative,
                                          k=words.randint(4, 12)))
            lines.append(line)
            length += len(line) + 1
        with open(os.path.join(folder, f"f{d * files + f:05d}.txt"), "w") as out:
            out.write("\n".join(lines) + "\n")
