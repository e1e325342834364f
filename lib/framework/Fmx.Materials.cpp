#include "Fmx.Materials.h"

#include "Fmx.Context3D.h"

namespace fmx {

FMX_IMPLEMENT_CLASS(TMaterialSource, "Fmx.Materials") {}

TMaterialSource::TMaterialSource(TComponent* AOwner) : TFmxObject(AOwner) {}

TMaterialSource::~TMaterialSource() = default;

void TMaterialSource::AfterConstruction()
{
    TFmxObject::AfterConstruction();
    FMaterial = CreateMaterial();
    if (FMaterial)
        FMaterial->OnChange = [this](TMaterial&) { DoMaterialChanged(); };
}

void TMaterialSource::AddChangeListener(const void* listener, std::function<void()> onChange)
{
    RemoveChangeListener(listener);
    FListeners.emplace_back(listener, std::move(onChange));
}

void TMaterialSource::RemoveChangeListener(const void* listener)
{
    std::erase_if(FListeners, [listener](const auto& entry) { return entry.first == listener; });
}

void TMaterialSource::DoMaterialChanged()
{
    // A listener may remove itself (or others) while being told.
    const auto listeners = FListeners;
    for (const auto& [listener, onChange] : listeners)
        if (onChange)
            onChange();
}

void TCustomMaterial::DoApply(TContext3D& context)
{
    context.SetShaders(FVertexShader.get(), FPixelShader.get());
}

} // namespace fmx
