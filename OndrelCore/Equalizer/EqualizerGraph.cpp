#include "OndrelCore/Equalizer/EqualizerGraph.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Platform/Foundation/Numbers.h"

namespace ondrel {

namespace {

constexpr int flatRow = 9;  // 0 dB
constexpr int flatBandCount = 10;

// The curve's row position of a gain: 0 at +12 dB, 9 at 0 dB, 18 at -12 dB and below.
double knotRow(double gain) noexcept {
  if (gain <= -12) return 18;
  const double limited = 12 < gain ? 12 : gain;
  return (1 - (limited + 12) / 24) * 18;
}

// Rounded half away from zero and kept within the graph; a NaN (no real gain) draws at 0 dB.
int graphRow(double value) noexcept {
  if (std::isnan(value)) return flatRow;
  return std::clamp(roundedInteger<int>(value), 0, EqualizerGraph::height - 1);
}

// Slopes of the natural cubic spline through (x[i], y[i]), n >= 2, by Gaussian elimination with
// partial pivoting on the n x (n + 1) system. The order of the arithmetic is fixed so that the
// rounded rows are the same on every machine.
std::vector<double> splineSlopes(const std::vector<double>& x, const std::vector<double>& y) {
  const std::size_t n = x.size();
  std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
  const auto h = [&](std::size_t i) { return x[i + 1] - x[i]; };
  const auto d = [&](std::size_t i) { return y[i + 1] - y[i]; };

  a[0][0] = 2 / h(0);
  a[0][1] = 1 / h(0);
  a[0][n] = 3 * d(0) / (h(0) * h(0));
  for (std::size_t i = 1; i + 1 < n; ++i) {
    a[i][i - 1] = 1 / h(i - 1);
    a[i][i] = 2 * (1 / h(i - 1) + 1 / h(i));
    a[i][i + 1] = 1 / h(i);
    a[i][n] = 3 * (d(i - 1) / (h(i - 1) * h(i - 1)) + d(i) / (h(i) * h(i)));
  }
  a[n - 1][n - 2] = 1 / h(n - 2);
  a[n - 1][n - 1] = 2 / h(n - 2);
  a[n - 1][n] = 3 * d(n - 2) / (h(n - 2) * h(n - 2));

  for (std::size_t i = 0; i < n; ++i) {
    std::size_t pivot = i;
    for (std::size_t r = i + 1; r < n; ++r) {
      if (std::fabs(a[r][i]) > std::fabs(a[pivot][i])) pivot = r;
    }
    std::swap(a[i], a[pivot]);
    for (std::size_t j = i + 1; j < n; ++j) {
      const double factor = a[j][i] / a[i][i];
      for (std::size_t c = i; c <= n; ++c) a[j][c] -= factor * a[i][c];
    }
  }

  std::vector<double> k(n, 0.0);
  for (std::size_t i = n; i-- > 0;) {
    double sum = 0;
    for (std::size_t j = i + 1; j < n; ++j) sum += a[i][j] * k[j];
    k[i] = (a[i][n] - sum) / a[i][i];
  }
  return k;
}

}  // namespace

std::vector<int> EqualizerGraph::rows(const std::vector<double>& gains) {
  const std::size_t n = gains.size();
  if (n == 0) return std::vector<int>((flatBandCount - 1) * bandSpacing + 1, flatRow);
  if (n == 1) return {graphRow(knotRow(gains[0]))};

  std::vector<double> x(n), y(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = static_cast<double>(i * bandSpacing);
    y[i] = knotRow(gains[i]);
  }
  const std::vector<double> k = splineSlopes(x, y);

  const int lastColumn = static_cast<int>((n - 1) * bandSpacing);
  std::vector<int> out;
  out.reserve(static_cast<std::size_t>(lastColumn) + 1);
  std::size_t j = 1;
  for (int column = 0; column <= lastColumn; ++column) {
    const double cx = column;
    while (j < n - 1 && cx > x[j]) ++j;
    const double h = x[j] - x[j - 1];
    const double d = y[j] - y[j - 1];
    const double t = (cx - x[j - 1]) / h;
    const double a = k[j - 1] * h - d;
    const double b = -k[j] * h + d;
    const double value = (1 - t) * y[j - 1] + t * y[j] + t * (1 - t) * ((1 - t) * a + t * b);
    out.push_back(graphRow(value));
  }
  return out;
}

int EqualizerGraph::preampRow(double gain) noexcept {
  if (gain <= -12) return 0;
  const double limited = 12 < gain ? 12 : gain;
  return graphRow((limited + 12) / 24 * 18);
}

}  // namespace ondrel
