#!/usr/bin/python3
# Reference values for the trend-prediction tests, computed independently of the C++ code:
# the least-squares coefficients exactly with rational arithmetic, the curve's extremes by
# dense sampling, its mean by Simpson integration and the first threshold crossing by a
# forward scan with bisection.
#
# Input (standard input), per case:
#   case FIT K NOW TIME THRESHOLD N
#   N lines "t x"
# FIT is linear, polynomial, exponential, logarithmic or power.
# Output, one line per case:
#   c0 c1 ... | value max min delta avg timeleft
import math
import sys
from fractions import Fraction

LIMIT = 999999999999.9999


def solve_exact(a, b):
    """Gauss-Jordan elimination over fractions: the exact solution of a x = b."""
    n = len(a)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for col in range(n):
        pivot = next(r for r in range(col, n) if m[r][col] != 0)
        m[col], m[pivot] = m[pivot], m[col]
        for r in range(n):
            if r != col and m[r][col] != 0:
                f = m[r][col] / m[col][col]
                m[r] = [x - f * y for x, y in zip(m[r], m[col])]
    return [m[i][n] / m[i][i] for i in range(n)]


def fit(kind, k, t, x):
    n = len(t)
    if kind == "polynomial":
        degree = k if k < n else n - 1
        rows = [[Fraction(ti) ** j for j in range(degree + 1)] for ti in t]
    elif kind in ("linear", "exponential"):
        rows = [[Fraction(1), Fraction(ti)] for ti in t]
    else:
        rows = [[Fraction(1), Fraction(math.log(ti))] for ti in t]
    if kind in ("exponential", "power"):
        y = [Fraction(math.log(xi)) for xi in x]
    else:
        y = [Fraction(xi) for xi in x]
    cols = len(rows[0])
    xtx = [[sum(r[i] * r[j] for r in rows) for j in range(cols)] for i in range(cols)]
    xty = [sum(r[i] * yi for r, yi in zip(rows, y)) for i in range(cols)]
    return [float(c) for c in solve_exact(xtx, xty)]


def curve(kind, c, t):
    if kind == "polynomial":
        return sum(ci * t ** i for i, ci in enumerate(c))
    a, b = c
    if kind == "linear":
        return a + b * t
    if kind == "exponential":
        return math.exp(a + b * t)
    if kind == "logarithmic":
        return a + b * math.log(t)
    return math.exp(a) * t ** b


def clamp(v):
    return max(-LIMIT, min(LIMIT, v))


def extremes(kind, c, now, time, samples=200000):
    values = [curve(kind, c, now + time * i / samples) for i in range(samples + 1)]
    return max(values), min(values)


def mean(kind, c, now, time, intervals=20000):
    h = time / intervals
    s = curve(kind, c, now) + curve(kind, c, now + time)
    for i in range(1, intervals):
        s += (4 if i % 2 else 2) * curve(kind, c, now + i * h)
    return s * h / 3 / time


def time_left(kind, c, now, threshold):
    f = lambda t: curve(kind, c, t) - threshold
    if f(now) == 0:
        return 0.0
    prev_t, prev_f = now, f(now)
    for j in range(1, 12 * 400 + 1):
        t = now + 10 ** (j / 400.0) - 1
        ft = f(t)
        if (prev_f < 0) != (ft < 0):
            lo, hi = prev_t, t
            for _ in range(200):
                mid = (lo + hi) / 2
                if (f(lo) < 0) != (f(mid) < 0):
                    hi = mid
                else:
                    lo = mid
            return (lo + hi) / 2 - now
        prev_t, prev_f = t, ft
    return LIMIT


def main():
    lines = sys.stdin.read().split("\n")
    i = 0
    while i < len(lines):
        head = lines[i].split()
        i += 1
        if not head:
            continue
        kind, k, now, time, threshold, n = head[1], int(head[2]), float(head[3]), float(head[4]), \
            float(head[5]), int(head[6])
        t, x = [], []
        for _ in range(n):
            ti, xi = lines[i].split()
            t.append(float(ti))
            x.append(float(xi))
            i += 1
        c = fit(kind, k, t, x)
        value = curve(kind, c, now + time)
        hi, lo = extremes(kind, c, now, time)
        avg = mean(kind, c, now, time)
        left = time_left(kind, c, now, threshold)
        out = [repr(v) for v in c] + ["|"] + \
              [repr(clamp(v)) for v in (value, hi, lo, hi - lo, avg)] + [repr(left)]
        print(" ".join(out))


main()
