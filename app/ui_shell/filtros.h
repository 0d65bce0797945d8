#pragma once

// Image filters that Qt lacks, for the shell's artwork: a Gaussian blur and
// Lanczos resampling, both as separable kernels on premultiplied ARGB (so
// that transparent pixels add no colour to their neighbours).

#include <QImage>

namespace corvane {

// Gaussian blur with standard deviation `sigma` pixels (the "radius" of
// common image libraries). The kernel reaches 3 σ; beyond the image's edge
// the edge pixel repeats. Returns ARGB32 premultiplied.
QImage gaussian_blur(const QImage& imagen, double sigma);

// Lanczos resampling (a = 3) to w × h. When shrinking, the kernel is widened
// by the reduction factor so that every source pixel contributes. Returns
// ARGB32 premultiplied.
QImage lanczos_resize(const QImage& imagen, int w, int h);

}  // namespace corvane
