#pragma once
// Cached animation frames. The vertex-attribute extraction and the zlib streams of baked
// frames live with the GPU buffers that inflate them (Zorvane.Context.Compression); the
// definition model keeps its own name for them.
//
// TAnimationCaching bakes animations: it plays an animation on the model component (a higher
// layer) frame by frame and stores the skinned vertices through the animation definition's
// caching operations. The definitions know it by its flags and its Execute.

#include "Fmx.Classes.h"
#include "Zorvane.Context.Compression.h"
#include "Zorvane.DefTypes.Animations.h"

namespace zorvane {

using TAnimationFrameCompression = TFrameCompression;

class TAnimationCaching : public fmx::TObject
{
public:
    TAnimationCachingFlags Flags() const noexcept { return FFlags; }
    // Bakes one animation; TAnimationDef.Cache calls it holding the animation's monitor.
    virtual void Execute(TAnimationDef* AAnimDef) = 0;

protected:
    explicit TAnimationCaching(TAnimationCachingFlags AFlags) : FFlags(AFlags) {}

private:
    TAnimationCachingFlags FFlags;
};

} // namespace zorvane
