#pragma once
// The generated programs' light terms computed here, in doubles, for pictures drawn on Mesa to
// be compared with: the diffuse term and the specular terms of Phong and Blinn-Phong.

#include <algorithm>
#include <array>
#include <cmath>

namespace zvtest {

using TVec = std::array<double, 3>;

inline double Dot(const TVec& a, const TVec& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline TVec Normalize(const TVec& a)
{
    const double l = std::sqrt(Dot(a, a));
    return {a[0] / l, a[1] / l, a[2] / l};
}

inline double DiffuseTerm(const TVec& N, const TVec& L)
{
    return std::max(0.0, Dot(N, L));
}

enum class TSpecularModel { None, Phong, BlinnPhong };

// Phong: the reflected light against the view; Blinn-Phong: the half vector against the normal
// (neither is cut where the light is behind the surface, as in the programs).
inline double SpecularTerm(TSpecularModel AModel, const TVec& N, const TVec& L, const TVec& V, double AShininess)
{
    if (AModel == TSpecularModel::Phong) {
        const double nl = Dot(N, L);
        const TVec reflected = {2 * nl * N[0] - L[0], 2 * nl * N[1] - L[1], 2 * nl * N[2] - L[2]};
        return std::pow(std::max(Dot(reflected, V), 0.0), AShininess);
    }
    if (AModel == TSpecularModel::BlinnPhong)
        return std::pow(std::max(0.0, Dot(Normalize({V[0] + L[0], V[1] + L[1], V[2] + L[2]}), N)), AShininess);
    return 0;
}

} // namespace zvtest
