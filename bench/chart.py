"""Draws the benchmark's goals as a PNG: one bar per goal, its ratio (QARV's
figure over the yardstick's, lower is better) against a mark at its goal,
green where met and red where missed, on a log scale so that twice as slow
and twice as fast lie equally far from 1.

    python3 chart.py GOALS PNG

GOALS holds the "what ratio goal met" lines that report.py wrote.
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend is chosen first)

MET, MISSED, GOAL = "#2e8b57", "#c0392b", "#222222"

with open(sys.argv[1]) as f:
    goals = [line.rstrip("\n").split("\t") for line in f if line.strip()]
names = [what for what, _, _, _ in goals]
ratios = [float(ratio) for _, ratio, _, _ in goals]
limits = [float(goal) for _, _, goal, _ in goals]
met = [ok == "1" for _, _, _, ok in goals]

fig, ax = plt.subplots(figsize=(9, 0.42 * len(goals) + 1.4))
ys = range(len(goals))[::-1]
ax.barh(ys, ratios, height=0.6, color=[MET if ok else MISSED for ok in met])
for y, goal, ratio in zip(ys, limits, ratios):
    ax.plot([goal, goal], [y - 0.4, y + 0.4], color=GOAL, linewidth=2.5)
    ax.text(max(ratio, goal) * 1.04, y, f"{ratio:.2f}" if ratio < 10 else f"{ratio:.0f}",
            va="center", fontsize=8)
ax.set_yticks(list(ys), names, fontsize=8)
ax.set_xscale("log")
low = min(ratios + limits) / 1.5
high = max(ratios + limits) * 2.5
ax.set_xlim(low, high)
# Ticks close enough to read a ratio near its goal; over a wide span, fewer,
# so that their labels do not run together.
FINE = (0.1, 0.2, 0.3, 0.5, 0.7, 1, 1.5, 2, 3, 5, 10, 20)
WIDE = (0.01, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000)
ticks = [t for t in (FINE if high / low < 100 else WIDE) if low <= t <= high]
ax.set_xticks(ticks, [f"{t:g}" for t in ticks])
ax.minorticks_off()
ax.axvline(1, color="#999999", linewidth=0.8, linestyle=":")
ax.set_xlabel("QARV / yardstick (log scale; lower is better; black mark: the goal)")
ax.set_title(f"QARV against its goals: {sum(met)} of {len(met)} met", fontsize=10)
ax.grid(axis="x", color="#dddddd", linewidth=0.5)
ax.set_axisbelow(True)
fig.tight_layout()
fig.savefig(sys.argv[2], dpi=130)
