// Every published reference over the class registry: a component of every class the engine's
// start-up registers, and an item of each of its collections, has each of its writable
// component-typed properties set to a component of the same owner and to one of another owner;
// the target is freed; the property then reads none, a frame draws, and the holder's form is
// written and read back. Run under the sanitizers, a reference left pointing at the freed
// target shows as a use after free. A reference the walk cannot set fails it by name.

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "../rendering/RenderingTestSupport.h"

#include "Fmx.Controls3D.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Rtti.h"
#include "Fmx.Streaming.h"
#include "Zorvane.Animation.h"
#include "Zorvane.Material.Behaviour.h"
#include "Zorvane.Model.h"

using namespace zorvane;

namespace {

class ReferenceWalkGLTest : public zvtest::ViewportGLTest {};

// A writable, component-typed property that is no part of its holder.
bool IsReference(const fmx::TPropInfo* AProp)
{
    if (AProp->Kind() != fmx::TTypeKind::tkClass || AProp->IsOwnedObject())
        return false;
    const fmx::TClass type = AProp->PropType()->ClassType();
    return type != nullptr && type->InheritsFrom(fmx::TComponent::StaticClass());
}

// A material behaviour that adds nothing: the engine registers no behaviour class of its own
// (programs derive theirs), so the walk brings one for the references to behaviours.
class TWalkBehaviour : public TZorvaneMaterialBehaviour {
    FMX_CLASS(TWalkBehaviour, TZorvaneMaterialBehaviour)
public:
    using TZorvaneMaterialBehaviour::TZorvaneMaterialBehaviour;
    bool DoOnRegisterUniformBuffer(std::string&, TZorvaneBehaviourBlock&, std::int32_t&) override { return false; }
    void DoOnCreateShader(TZorvaneNodeBuilder*, fmx::TContextShaderKind) override {}
    void DoOnUpdateShader(TZorvaneNodeBuilder*, fmx::TContextShaderKind) override {}
    void DoOnRemoveShader(TZorvaneNodeBuilder*, fmx::TContextShaderKind) override {}
    void Apply(TZorvaneDefaultMaterial*, TZorvaneContext&, TZorvaneMaterialBehaviourItem*) override {}
};

FMX_IMPLEMENT_CLASS(TWalkBehaviour, "ReferenceWalkGLTest") {}

// The classes whose components the property may refer to: its own class first, then the
// registered ones and the walk's own that derive from it.
std::vector<fmx::TClass> TargetClasses(const fmx::TPropInfo* AProp)
{
    const fmx::TClass type = AProp->PropType()->ClassType();
    std::vector<fmx::TClass> classes;
    if (type->CanCreateComponent())
        classes.push_back(type);
    std::vector<fmx::TClass> candidates = fmx::RegisteredClasses();
    candidates.push_back(TWalkBehaviour::StaticClass());
    for (fmx::TClass candidate : candidates)
        if (candidate != type && candidate->CanCreateComponent() && candidate->InheritsFrom(type))
            classes.push_back(candidate);
    return classes;
}

// The component written as a form and read back: empty when it reads back and writes the same
// text again, else what went wrong.
std::string ReadBackError(fmx::TComponent& AComponent)
{
    try {
        const std::string text = fmx::WriteComponentToText(&AComponent);
        fmx::TObjectPtr<fmx::TComponent> copy(fmx::ReadComponentFromText(text));
        return fmx::WriteComponentToText(copy.get()) == text ? std::string() : "it writes another text";
    } catch (const std::exception& error) {
        return error.what();
    }
}

// Sets the holder's property to a new component owned by AOwner, of the first class the setter
// takes; none when every class was refused.
fmx::TComponent* SetToNewTarget(fmx::TPersistent& AHolder, const fmx::TPropInfo* AProp, fmx::TComponent* AOwner,
                                fmx::TFmxObject* AParent)
{
    for (fmx::TClass targetClass : TargetClasses(AProp)) {
        fmx::TComponent* target = targetClass->CreateComponent(AOwner);
        if (auto* object = dynamic_cast<fmx::TFmxObject*>(target); object != nullptr && AParent != nullptr)
            object->SetParent(AParent);
        try {
            AProp->SetValue(&AHolder, fmx::TValue::FromObject(AProp->PropType(), target));
            if (AProp->GetValue(&AHolder).AsObject() == target)
                return target;
        } catch (const std::exception&) {
            // refused: the next class
        }
        target->Free();
    }
    return nullptr;
}

// The collections a component stores as parts, whose items can be made.
std::vector<const fmx::TPropInfo*> CollectionsOf(fmx::TComponent& AComponent)
{
    std::vector<const fmx::TPropInfo*> collections;
    for (const fmx::TPropInfo* prop : AComponent.ClassType()->Properties())
        if (prop->Kind() == fmx::TTypeKind::tkClass)
            if (auto* collection = dynamic_cast<fmx::TCollection*>(prop->GetValue(&AComponent).AsObject());
                collection != nullptr && collection->ItemClass()->CanCreateItem())
                collections.push_back(prop);
    return collections;
}

// The last item of the component's collection, made when there is none (a rebuild of the
// collection may have freed the one before); none when the collection takes no item.
fmx::TPersistent* ItemOf(fmx::TComponent& AComponent, const fmx::TPropInfo* ACollection)
{
    auto* collection = dynamic_cast<fmx::TCollection*>(ACollection->GetValue(&AComponent).AsObject());
    if (collection == nullptr)
        return nullptr;
    if (collection->Count() > 0)
        return collection->Items(collection->Count() - 1);
    try {
        return collection->Add();
    } catch (const std::exception&) {
        return nullptr;
    }
}

TEST_F(ReferenceWalkGLTest, EveryPublishedReferenceReadsNoneOnceItsTargetIsFreed)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    fmx::TObjectPtr<fmx::TComponent> elsewhere(fmx::Create<fmx::TComponent>(nullptr));
    // The references a read-only property shows are the holder's own doing (a mesh's lists of
    // its tree): the mesh tests free what they list.
    const std::set<std::string> readOnly = {"TZorvaneMeshMaterialCollectionItem.Material",
                                            "TZorvaneMeshCollectionItem.Mesh"};
    std::set<std::string> covered;
    std::set<std::string> uncovered;
    std::set<std::string> itemClasses;
    std::set<std::string> formsNotReadBack;
    for (fmx::TClass aClass : fmx::RegisteredClasses()) {
        // A model's animation lives in its model's animation manager (the model's tests).
        if (!aClass->CanCreateComponent() || aClass == TZorvaneAnimation::StaticClass())
            continue;
        SCOPED_TRACE(aClass->ClassName());
        fmx::TComponent* component = aClass->CreateComponent(FScene.get());
        component->SetName("Holder");
        if (auto* control = dynamic_cast<fmx::TControl3D*>(component))
            control->SetParent(viewport);
        // A second one, drawn in the same frames, is never given a reference: whether its form
        // reads back tells what the walk's references changed.
        fmx::TComponent* control = aClass->CreateComponent(FScene.get());
        control->SetName("Control");
        if (auto* control3D = dynamic_cast<fmx::TControl3D*>(control))
            control3D->SetParent(viewport);
        // The component itself (no collection), then an item of each of its collections.
        std::vector<const fmx::TPropInfo*> collections{nullptr};
        for (const fmx::TPropInfo* collection : CollectionsOf(*component))
            collections.push_back(collection);
        for (const fmx::TPropInfo* collection : collections) {
            const auto holderNow = [&]() -> fmx::TPersistent* {
                return collection == nullptr ? component : ItemOf(*component, collection);
            };
            fmx::TPersistent* first = holderNow();
            if (first == nullptr)
                continue;
            // The item may go with a rebuild of its collection: its class stays.
            const fmx::TClass holderClass = first->ClassType();
            if (collection != nullptr)
                itemClasses.insert(holderClass->ClassName());
            for (const fmx::TPropInfo* prop : holderClass->Properties()) {
                if (!IsReference(prop))
                    continue;
                const std::string name = holderClass->ClassName() + "." + prop->Name();
                if (!prop->IsWritable()) {
                    if (!readOnly.contains(name))
                        uncovered.insert(name + " (read-only)");
                    continue;
                }
                for (fmx::TComponent* owner : {static_cast<fmx::TComponent*>(FScene.get()), elsewhere.get()}) {
                    const std::string route = name + (owner == elsewhere.get() ? " (another owner)" : " (same owner)");
                    SCOPED_TRACE(route);
                    fmx::TPersistent* holder = holderNow();
                    if (holder == nullptr || holder->ClassType() != holderClass)
                        continue;
                    // Setting a reference may rebuild the collection the item stands in.
                    const fmx::TLifeWatch alive(holder);
                    fmx::TComponent* target =
                        SetToNewTarget(*holder, prop, owner, owner == elsewhere.get() ? nullptr : viewport);
                    if (target == nullptr) {
                        uncovered.insert(route + ": no target the setter takes");
                        continue;
                    }
                    Tick(*viewport);
                    target->Free();
                    if (alive.Alive()) {
                        EXPECT_EQ(prop->GetValue(holder).AsObject(), nullptr) << route << " still refers to it";
                    }
                    Tick(*viewport);
                    covered.insert(name);
                }
            }
        }
        // What is left of the component is written and read back whole.
        if (const std::string error = ReadBackError(*control); error.empty()) {
            EXPECT_EQ(ReadBackError(*component), "") << aClass->ClassName();
        } else {
            formsNotReadBack.insert(std::string(aClass->ClassName()) + ": " + error);
        }
        control->Free();
        component->Free();
    }
    for (const std::string& name : uncovered)
        ADD_FAILURE() << "the walk does not cover " << name;
    // Forms that do not read back without any reference set (a writer's matter, apart from
    // references) are named, not failed.
    for (const std::string& note : formsNotReadBack)
        std::cout << "note: the form of a new " << note << "\n";
    EXPECT_GE(covered.size(), 20u) << "the engine's references were walked";
    EXPECT_GE(itemClasses.size(), 5u) << "collection items were walked";
}

// With references that clear themselves, no component of a registered class needs to hear of
// the other components its owner takes in and lets go: an owner of thousands of cubes (or of
// any other node) then tells none of them of each one read or freed.
TEST_F(ReferenceWalkGLTest, NoRegisteredClassHearsOfItsOwnersOtherComponents)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    int checked = 0;
    for (fmx::TClass aClass : fmx::RegisteredClasses()) {
        if (!aClass->CanCreateComponent())
            continue;
        fmx::TComponent* component = aClass->CreateComponent(FScene.get());
        if (auto* control = dynamic_cast<fmx::TControl3D*>(component))
            control->SetParent(viewport);
        if (auto* mesh = dynamic_cast<TZorvaneMesh*>(component))
            fmx::Create<TZorvaneMesh>(FScene.get())->SetParent(mesh); // a mesh that lists a child
        EXPECT_FALSE(component->ListensToOwner()) << aClass->ClassName();
        component->Free();
        ++checked;
    }
    EXPECT_GE(checked, 50);
}

// A mesh remembers the model above it; moved out of the model and the model freed, it forgets it,
// and the next frame draws (its debug lines ask for the model).
TEST_F(ReferenceWalkGLTest, AMeshMovedOutOfItsModelForgetsTheFreedModel)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    for (const bool otherOwner : {false, true}) {
        SCOPED_TRACE(otherOwner ? "the model of another owner" : "the model of the same owner");
        fmx::TObjectPtr<fmx::TComponent> elsewhere(fmx::Create<fmx::TComponent>(nullptr));
        auto* model = fmx::Create<TZorvaneModel>(otherOwner ? elsewhere.get() : FScene.get());
        model->SetParent(viewport);
        auto* mesh = fmx::Create<TZorvaneMesh>(FScene.get());
        mesh->SetParent(model);
        EXPECT_EQ(mesh->Model(), model);
        Tick(*viewport);
        mesh->SetParent(viewport);
        model->Free();
        EXPECT_EQ(mesh->Model(), nullptr);
        Tick(*viewport);
        mesh->Free();
    }
}

} // namespace
