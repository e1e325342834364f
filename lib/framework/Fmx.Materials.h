#pragma once
// Materials: what a context applies before it draws.
//
// A material's initialisation hook is virtual and runs once the object is whole, so
// materials are made through TMaterial::Create<T>(...) (construct, then DoInitialize). Fields
// the hook reads must be set by the constructor.

#include "Fmx.Classes.h"
#include "Fmx.Colors.h"
#include "Fmx.Shaders.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fmx {

class TContext3D;

// The matrices a context hands to a material's program by variable name.
enum class TMaterialProperty : std::uint8_t { ModelViewProjection, ModelView, ModelViewInverseTranspose };

class TMaterial {
public:
    virtual ~TMaterial() = default;
    TMaterial(const TMaterial&) = delete;
    TMaterial& operator=(const TMaterial&) = delete;

    template <typename T, typename... Args>
    static std::unique_ptr<T> Create(Args&&... args)
    {
        std::unique_ptr<T> material(new T(std::forward<Args>(args)...));
        static_cast<TMaterial*>(material.get())->DoInitialize();
        return material;
    }

    virtual const char* ClassName() const noexcept { return "TMaterial"; }

    // Applies the material to a context before a draw, and resets after it.
    void Apply(TContext3D& context) { DoApply(context); }
    void Reset(TContext3D& context) { DoReset(context); }

    // The shader variable that receives a matrix; "" when the material's program has none.
    virtual std::string GetMaterialProperty(TMaterialProperty property) const { return {}; }

    // Fired by DoChange (users repaint).
    std::function<void(TMaterial&)> OnChange;

protected:
    TMaterial() = default;

    virtual void DoInitialize() {}
    virtual void DoApply(TContext3D& context) {}
    virtual void DoReset(TContext3D& context) {}
    virtual void DoChange()
    {
        if (OnChange)
            OnChange(*this);
    }
};

// A material with a vertex and a pixel shader, handed to the context on apply.
class TCustomMaterial : public TMaterial {
public:
    const char* ClassName() const noexcept override { return "TCustomMaterial"; }

    TContextShader* VertexShader() const noexcept { return FVertexShader.get(); }
    TContextShader* PixelShader() const noexcept { return FPixelShader.get(); }

protected:
    TCustomMaterial() = default;

    // Sets the context's shaders (the context compiles and links them when needed).
    void DoApply(TContext3D& context) override;

    std::shared_ptr<TContextShader> FVertexShader;
    std::shared_ptr<TContextShader> FPixelShader;
};

// A component that makes and owns one material (through CreateMaterial, run once the object
// is whole) and tells its users when the material changes.
class TMaterialSource : public TFmxObject {
    FMX_CLASS(TMaterialSource, TFmxObject)
public:
    explicit TMaterialSource(TComponent* AOwner);
    ~TMaterialSource() override;

    void AfterConstruction() override;

    TMaterial* Material() const noexcept { return FMaterial.get(); }
    // The material of a source; none for no source or a source without material.
    static TMaterial* ValidMaterial(const TMaterialSource* source) noexcept
    {
        return source ? source->Material() : nullptr;
    }

    // Users (meshes) that redraw when the material changes, by an identity of their choice.
    void AddChangeListener(const void* listener, std::function<void()> onChange);
    void RemoveChangeListener(const void* listener);

protected:
    // Makes the material; called once from AfterConstruction.
    virtual std::unique_ptr<TMaterial> CreateMaterial() = 0;
    // Tells the users; runs when the material fires its change event.
    virtual void DoMaterialChanged();

private:
    std::unique_ptr<TMaterial> FMaterial;
    std::vector<std::pair<const void*, std::function<void()>>> FListeners;
};

// A material of one colour, without a program of its own: applying it sets up the context's
// colour program (TContext3D::SetColorProgram) in that colour (overlays such as a model's
// wireframe, and the context's one-colour lines and boxes).
class TColorMaterial : public TMaterial {
public:
    const char* ClassName() const noexcept override { return "TColorMaterial"; }
    TAlphaColor Color() const noexcept { return FColor; }
    void SetColor(TAlphaColor value);

protected:
    void DoApply(TContext3D& context) override;

private:
    friend class TMaterial;
    TColorMaterial() = default;
    TAlphaColor FColor = 0xFFFFFFFFu;
};

class TColorMaterialSource : public TMaterialSource {
    FMX_CLASS(TColorMaterialSource, TMaterialSource)
public:
    explicit TColorMaterialSource(TComponent* AOwner);
    TAlphaColor Color() const noexcept;
    void SetColor(TAlphaColor value);

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;
};

} // namespace fmx
