/*
 * Hands shaders or a plain colour to a 3D context, and carries a material's changes to its users.
 * A source creates its material after construction and hooks its change event, so a new colour set
 * through the source reaches the material, which fires the event that runs the source's listeners.
 */
#include "Fmx.Materials.h"

#include "Fmx.Context3D.h"

namespace fmx {

FMX_IMPLEMENT_CLASS(TMaterialSource, "Fmx.Materials") {}

TMaterialSource::TMaterialSource(TComponent* AOwner) : TFmxObject(AOwner) {}

TMaterialSource::~TMaterialSource() = default;

void TMaterialSource::AfterConstruction()
{
    TFmxObject::AfterConstruction();
    // Virtual, so it cannot run in the constructor, where the derived override is not yet
    // reachable.
    FMaterial = CreateMaterial();
    if (FMaterial)
        FMaterial->OnChange = [this](TMaterial&) { DoMaterialChanged(); };
}

void TMaterialSource::AddChangeListener(const void* listener, std::function<void()> onChange)
{
    // Keeps one entry per identity: adding again replaces the callback and moves it to the end.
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
    // The copy fixes this round's calls: a listener added meanwhile first hears the next change.
    for (const auto& [listener, onChange] : listeners)
        if (onChange)
            onChange();
}

void TCustomMaterial::DoApply(TContext3D& context)
{
    context.SetShaders(FVertexShader.get(), FPixelShader.get());
}

void TColorMaterial::SetColor(TAlphaColor value)
{
    // An equal colour fires no event, so users do not repaint.
    if (FColor == value)
        return;
    FColor = value;
    DoChange();
}

void TColorMaterial::DoApply(TContext3D& context)
{
    context.SetColorProgram(FColor);
}

FMX_IMPLEMENT_CLASS(TColorMaterialSource, "Fmx.Materials")
{
    b.Property("Color", &TColorMaterialSource::Color, &TColorMaterialSource::SetColor)
        .Type(AlphaColorTypeInfo())
        .Default(0xFFFFFFFFu);
}

TColorMaterialSource::TColorMaterialSource(TComponent* AOwner) : TMaterialSource(AOwner) {}

TAlphaColor TColorMaterialSource::Color() const noexcept
{
    // The cast relies on CreateMaterial below; an override must still return a TColorMaterial.
    const auto* material = static_cast<const TColorMaterial*>(Material());
    return material != nullptr ? material->Color() : 0xFFFFFFFFu;
}

void TColorMaterialSource::SetColor(TAlphaColor value)
{
    if (auto* material = static_cast<TColorMaterial*>(Material()))
        material->SetColor(value);
}

std::unique_ptr<TMaterial> TColorMaterialSource::CreateMaterial()
{
    return TMaterial::Create<TColorMaterial>();
}

} // namespace fmx
