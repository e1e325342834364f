#include "Zorvane.Material.Behaviour.h"

#include "Fmx.Exceptions.h"
#include "Fmx.Guid.h"
#include "Fmx.LifeWatch.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.DefTypes.Meta.h"
#include "Zorvane.Material.Default.h"

#include <utility>

namespace zorvane {

// ---- The behaviour --------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneMaterialBehaviour, "Zorvane.Material.Behaviour")
{
    using B = TZorvaneMaterialBehaviour;
    b.Property("UniqueID", &B::UniqueID).Stored(false);
    b.Property("OnAttached", &B::OnAttached, &B::SetOnAttached);
    b.Property("OnDetached", &B::OnDetached, &B::SetOnDetached);
}

TZorvaneMaterialBehaviour::TZorvaneMaterialBehaviour(fmx::TComponent* AOwner)
    : TFmxObject(AOwner), FUniqueID(fmx::TGUID::NewGuid().ToString())
{
}

TZorvaneMaterialBehaviour::~TZorvaneMaterialBehaviour()
{
    FDef = nullptr;
}

void TZorvaneMaterialBehaviour::DoOnInitializeUniformBuffer(TZorvaneDefaultMaterial*, bool& AInitialized)
{
    AInitialized = true;
}

void TZorvaneMaterialBehaviour::LoadFromDefinition(TCustomDef* ADef)
{
    auto* def = dynamic_cast<TMaterialBehaviourDef*>(ADef);
    if (!def)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    FUniqueID = def->Id();
}

void TZorvaneMaterialBehaviour::StoreToDefinition(TCustomDef* ADef)
{
    if (ADef)
        ADef->SetId(FUniqueID);
}

// ---- Items ----------------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneMaterialBehaviourItem, "Zorvane.Material.Behaviour")
{
    using I = TZorvaneMaterialBehaviourItem;
    b.Property("DisplayName", &I::DisplayName, &I::SetDisplayName);
    b.Property("Behaviour", &I::Behaviour, &I::SetBehaviour);
}

TZorvaneMaterialBehaviourItem::~TZorvaneMaterialBehaviourItem()
{
    SetUBO(nullptr, 0);
}

TZorvaneDefaultMaterial* TZorvaneMaterialBehaviourItem::CollectionMaterial() const
{
    auto* collection = dynamic_cast<TZorvaneMaterialBehaviourCollection*>(Collection());
    return collection ? collection->Material() : nullptr;
}

void TZorvaneMaterialBehaviourItem::SetBehaviour(TZorvaneMaterialBehaviour* AValue)
{
    TZorvaneDefaultMaterial* material = CollectionMaterial();
    if (!material)
        return;
    // The handlers may free either behaviour, the material (and this item with it) or the form
    // they stand on: nothing goes on once this item is gone.
    const fmx::TLifeWatch self(this);
    if (FBehaviour && FBehaviour != AValue) {
        RemoveShaders(*material);
        if (FBehaviour->FOnDetached)
            FBehaviour->FOnDetached(material->Ref());
        if (!self.Alive())
            return;
        // The old behaviour's block goes with it; the programs that hold it are released by
        // the rebuild below before another one is made.
        material->ReleaseShaders();
        SetUBO(nullptr, 0);
    }
    FBehaviour = AValue;
    if (FBehaviour) {
        FBehaviour->DoOnCreateShader(material->VertexShaderNode(), fmx::TContextShaderKind::VertexShader);
        FBehaviour->DoOnCreateShader(material->FragmentShaderNode(), fmx::TContextShaderKind::PixelShader);
        if (FBehaviour->FOnAttached)
            FBehaviour->FOnAttached(material->Ref());
        if (!self.Alive())
            return;
    }
    material->UpdateShaderProgram();
}

void TZorvaneMaterialBehaviourItem::Assign(fmx::TPersistent* ASource)
{
    auto* item = dynamic_cast<TZorvaneMaterialBehaviourItem*>(ASource);
    if (!item) {
        TCollectionItem::Assign(ASource);
        return;
    }
    FName = item->FName;
    // The setter may free this item (the behaviour's handlers): nothing follows it.
    SetBehaviour(item->FBehaviour);
}

void TZorvaneMaterialBehaviourItem::RemoveShaders(TZorvaneDefaultMaterial& AMaterial)
{
    if (!FBehaviour)
        return;
    FBehaviour->DoOnRemoveShader(AMaterial.VertexShaderNode(), fmx::TContextShaderKind::VertexShader);
    FBehaviour->DoOnRemoveShader(AMaterial.FragmentShaderNode(), fmx::TContextShaderKind::PixelShader);
}

void TZorvaneMaterialBehaviourItem::SetUBO(TZorvaneBehaviourBlock ABlock, std::int32_t ASize)
{
    FUBO = std::move(ABlock);
    FUBOSize = FUBO ? ASize : 0;
    if (!FUBO)
        FUBOName.clear();
}

TUniformBufferStruct* TZorvaneMaterialBehaviourItem::OnRegisterUniformBuffer(TZorvaneDefaultMaterial*, TZorvaneContext*,
                                                                             TShaderProgram* AProgram)
{
    if (!FBehaviour || !AProgram)
        return nullptr;
    // One block per item and behaviour: the material binds a program per draw state, and a
    // new block at each binding would lose what Apply wrote for this draw.
    if (!FUBO) {
        std::string name;
        TZorvaneBehaviourBlock block;
        std::int32_t size = 0;
        if (!FBehaviour->DoOnRegisterUniformBuffer(name, block, size) || !block || size <= 0)
            return nullptr;
        SetUBO(std::move(block), size);
        FUBOName = std::move(name);
    }
    return AProgram->RegisterUniformBuffer(FUBOName, FUBO.get(), FUBOSize);
}

void TZorvaneMaterialBehaviourItem::OnUpdateShader(TZorvaneNodeBuilder* ABuilder, fmx::TContextShaderKind AKind)
{
    if (FBehaviour)
        FBehaviour->DoOnUpdateShader(ABuilder, AKind);
}

void TZorvaneMaterialBehaviourItem::Apply(TZorvaneDefaultMaterial* AMaterial, TZorvaneContext& AContext)
{
    if (!FBehaviour)
        return;
    if (!FBehaviour->FInitialized)
        FBehaviour->DoOnInitializeUniformBuffer(AMaterial, FBehaviour->FInitialized);
    FBehaviour->Apply(AMaterial, AContext, this);
}

// ---- The collection -------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneMaterialBehaviourCollection, "Zorvane.Material.Behaviour") {}

TZorvaneMaterialBehaviourCollection::TZorvaneMaterialBehaviourCollection(fmx::TPersistent* AOwner,
                                                                         TZorvaneDefaultMaterial* AMaterial)
    : TOwnedCollection(AOwner, TZorvaneMaterialBehaviourItem::StaticClass()), FMaterial(AMaterial)
{
}

TZorvaneMaterialBehaviourItem* TZorvaneMaterialBehaviourCollection::Item(std::int32_t AIndex) const
{
    return static_cast<TZorvaneMaterialBehaviourItem*>(Items(AIndex));
}

std::int32_t TZorvaneMaterialBehaviourCollection::IndexOf(const fmx::TComponent* ABehaviour) const
{
    if (!ABehaviour)
        return -1;
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Item(i)->Behaviour() == ABehaviour)
            return i;
    return -1;
}

void TZorvaneMaterialBehaviourCollection::Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    if (AOperation != fmx::TOperation::opRemove || AComponent == nullptr)
        return;
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Item(i)->Behaviour() == AComponent)
            Item(i)->ClearBehaviour();
}

void TZorvaneMaterialBehaviourCollection::Notify(fmx::TCollectionItem* AItem, fmx::TCollectionItemAction AAction)
{
    TOwnedCollection::Notify(AItem, AAction);
    if (AAction != fmx::TCollectionItemAction::cnDeleting || !FMaterial)
        return;
    // The program holds the block's address: the nodes that declare the block leave the
    // builders, and the programs are released (the last user takes a program out of the
    // process's list with its registrations) before the item frees the block.
    auto* item = static_cast<TZorvaneMaterialBehaviourItem*>(AItem);
    item->RemoveShaders(*FMaterial);
    FMaterial->ReleaseShaders();
    FMaterial->UpdateShaderProgram();
}

} // namespace zorvane
