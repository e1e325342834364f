#pragma once
// A ray record from its start and direction, as the geometry tests cast them.

#include "Zorvane.Utils.Geometry.h"

namespace zvtest {

inline zorvane::TRaycastData Ray(const fmx::TPoint3D& start, const fmx::TPoint3D& dir, float endTime = 0)
{
    zorvane::TRaycastData r;
    r._Set(start, dir, endTime);
    return r;
}

} // namespace zvtest
