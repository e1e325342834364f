#pragma once
// Material behaviours: components that extend every default-family material they are attached
// to. A behaviour adds nodes (functions, uniforms, statements) to the material's two builders,
// may bring a uniform block of its own, which the material registers with its program after
// "ShaderData", and fills that block on every draw, first in the draw's sequence.
//
// The engine defines no concrete behaviour; this unit is the contract and the plumbing. A
// material keeps its behaviours as items of a collection: an item points to its behaviour (not
// owned) and owns the behaviour's block for that material.
//
// Blocks and programs: the item's block is made once (the first time a program of the material
// is bound) and registered with every program the material binds; programs shared by materials
// that print the same texts keep the block of the material that registered it first, so every
// draw points the program's entry at the drawing material's block before the upload. An item
// leaving the collection takes the behaviour's nodes out of the builders and releases the
// material's programs before its block is freed.

#include "Fmx.Classes.h"
#include "Fmx.Shaders.h"
#include "Fmx.Types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zorvane {

class TCustomDef;
class TMaterialBehaviourDef;
class TShaderProgram;
class TZorvaneContext;
class TZorvaneDefaultMaterial;
class TZorvaneMaterialBehaviourItem;
class TZorvaneNodeBuilder;
struct TUniformBufferStruct;

// A behaviour's uniform block: bytes the item owns.
using TZorvaneBehaviourBlock = std::unique_ptr<std::byte[]>;

class TZorvaneMaterialBehaviour : public fmx::TFmxObject {
    FMX_CLASS(TZorvaneMaterialBehaviour, fmx::TFmxObject)
public:
    // UniqueID is a new GUID in its braced text form.
    explicit TZorvaneMaterialBehaviour(fmx::TComponent* AOwner);
    ~TZorvaneMaterialBehaviour() override;

    const std::string& UniqueID() const noexcept { return FUniqueID; }
    // The definition the behaviour was loaded from (not owned); set by whoever loads it.
    TMaterialBehaviourDef* Def() const noexcept { return FDef; }
    void SetDef(TMaterialBehaviourDef* AValue) noexcept { FDef = AValue; }
    // The block was initialised: by the first draw of any material the behaviour is attached
    // to, once for the behaviour (not once per material).
    bool Initialized() const noexcept { return FInitialized; }
    const fmx::TNotifyEvent& OnAttached() const noexcept { return FOnAttached; }
    void SetOnAttached(const fmx::TNotifyEvent& AValue) { FOnAttached = AValue; }
    const fmx::TNotifyEvent& OnDetached() const noexcept { return FOnDetached; }
    void SetOnDetached(const fmx::TNotifyEvent& AValue) { FOnDetached = AValue; }

    virtual TZorvaneMaterialBehaviour* GetReferenceID() { return this; }
    // True when the behaviour has a uniform block: its name in the builders, a new block that
    // nothing else frees, and its size in bytes.
    virtual bool DoOnRegisterUniformBuffer(std::string& AName, TZorvaneBehaviourBlock& ABlock, std::int32_t& ASize) = 0;
    virtual void DoOnInitializeUniformBuffer(TZorvaneDefaultMaterial* AMaterial, bool& AInitialized);
    // Adds the behaviour's nodes and defines to a builder.
    virtual void DoOnCreateShader(TZorvaneNodeBuilder* ABuilder, fmx::TContextShaderKind AKind) = 0;
    // After each rebuild of that builder's text.
    virtual void DoOnUpdateShader(TZorvaneNodeBuilder* ABuilder, fmx::TContextShaderKind AKind) = 0;
    // Takes out what DoOnCreateShader added.
    virtual void DoOnRemoveShader(TZorvaneNodeBuilder* ABuilder, fmx::TContextShaderKind AKind) = 0;
    // Per draw: writes the item's block (and may set further shader variables).
    virtual void Apply(TZorvaneDefaultMaterial* AMaterial, TZorvaneContext& AContext,
                       TZorvaneMaterialBehaviourItem* AItem) = 0;
    // UniqueID from the definition's id; a definition that is no material behaviour's raises
    // the invalid-cast error.
    virtual void LoadFromDefinition(TCustomDef* ADef);
    virtual void StoreToDefinition(TCustomDef* ADef);

private:
    friend class TZorvaneMaterialBehaviourItem;

    TMaterialBehaviourDef* FDef = nullptr;
    std::string FUniqueID;
    bool FInitialized = false;
    fmx::TNotifyEvent FOnAttached;
    fmx::TNotifyEvent FOnDetached;
};

class TZorvaneMaterialBehaviourItem : public fmx::TCollectionItem {
    FMX_CLASS(TZorvaneMaterialBehaviourItem, fmx::TCollectionItem)
public:
    explicit TZorvaneMaterialBehaviourItem(fmx::TCollection* ACollection) : TCollectionItem(ACollection) {}
    ~TZorvaneMaterialBehaviourItem() override;

    std::string DisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) override { FName = AValue; }
    TZorvaneMaterialBehaviour* Behaviour() const noexcept { return FBehaviour; }
    // Takes the old behaviour's nodes out of both builders (vertex, then fragment) and tells it
    // (OnDetached) when the value is another one, adds the new one's nodes the same way and
    // tells it (OnAttached), then rebuilds the material's programs; the material's source
    // hears of the behaviour's freeing, which clears the item. Nothing happens outside a
    // material's collection; a material that is no default-family one raises the invalid-cast
    // error.
    void SetBehaviour(TZorvaneMaterialBehaviour* AValue);
    // Drops the behaviour without touching the shaders (its component is going away).
    void ClearBehaviour() noexcept { FBehaviour = nullptr; }
    // From another item: its name and its behaviour (through SetBehaviour). The block is not
    // taken: it is the other material's; this item asks the behaviour for one of its own.
    void Assign(fmx::TPersistent* ASource) override;
    // The block and its size (none and 0 without).
    std::byte* UBO() const noexcept { return FUBO.get(); }
    std::int32_t UBOSize() const noexcept { return FUBOSize; }
    // The block's name in the builders (empty without a block).
    const std::string& UBOName() const noexcept { return FUBOName; }
    // Frees the block held (when its size is above 0), then keeps the new one.
    void SetUBO(TZorvaneBehaviourBlock ABlock, std::int32_t ASize);

    // Registers the item's block with a program, asking the behaviour for one first when the
    // item holds none; the program's entry, or none without a block.
    TUniformBufferStruct* OnRegisterUniformBuffer(TZorvaneDefaultMaterial* AMaterial, TZorvaneContext* AContext,
                                                  TShaderProgram* AProgram);
    void OnUpdateShader(TZorvaneNodeBuilder* ABuilder, fmx::TContextShaderKind AKind);
    // Initialises the behaviour's block once, then the behaviour's Apply; nothing without one.
    void Apply(TZorvaneDefaultMaterial* AMaterial, TZorvaneContext& AContext);
    // The behaviour's nodes out of both builders (vertex, then fragment).
    void RemoveShaders(TZorvaneDefaultMaterial& AMaterial);

private:
    TZorvaneDefaultMaterial* CollectionMaterial() const;

    std::string FName;
    // Set through the property, a form or the material's attach: cleared when the behaviour is
    // freed (the next draw skips the item).
    fmx::TComponentRef<TZorvaneMaterialBehaviour> FBehaviour;
    TZorvaneBehaviourBlock FUBO;
    std::int32_t FUBOSize = 0;
    std::string FUBOName;
};

class TZorvaneMaterialBehaviourCollection : public fmx::TOwnedCollection {
    FMX_CLASS(TZorvaneMaterialBehaviourCollection, fmx::TOwnedCollection)
public:
    TZorvaneMaterialBehaviourCollection(fmx::TPersistent* AOwner, TZorvaneDefaultMaterial* AMaterial);
    TZorvaneDefaultMaterial* Material() const noexcept { return FMaterial; }
    // The material no longer takes part (it is being destroyed).
    void DetachMaterial() noexcept { FMaterial = nullptr; }
    TZorvaneMaterialBehaviourItem* Item(std::int32_t AIndex) const;
    // The first item holding the behaviour; -1 when none does.
    std::int32_t IndexOf(const fmx::TComponent* ABehaviour) const;
    // Items whose behaviour is the component being removed drop it (no shader removal, no
    // rebuild); the next draw skips them.
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation);

protected:
    // An item leaving takes its nodes and the programs that hold its block along first.
    void Notify(fmx::TCollectionItem* AItem, fmx::TCollectionItemAction AAction) override;

private:
    TZorvaneDefaultMaterial* FMaterial;
};

} // namespace zorvane
