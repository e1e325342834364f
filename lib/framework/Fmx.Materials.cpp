#include "Fmx.Materials.h"

#include "Fmx.Context3D.h"

namespace fmx {

void TCustomMaterial::DoApply(TContext3D& context)
{
    context.SetShaders(FVertexShader.get(), FPixelShader.get());
}

} // namespace fmx
