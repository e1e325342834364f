// Every published reference over the class registry: a component of every class the engine's
// start-up registers, and an item of each of its collections, has each of its writable
// component-typed properties set to a component of the same owner and to one of another owner;
// the target is freed; the property then reads none, a frame draws, and the holder's form is
// written and read back. Run under the sanitizers, a reference left pointing at the freed
// target shows as a use after free. A reference the walk cannot set fails it by name. Every
// class's form, as a form's root and as a component in a form, writes only what reads back:
// the text read back writes the same text again, or the walk fails by the class's name.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../rendering/RenderingTestSupport.h"

#include "Fmx.Controls3D.h"
#include "Fmx.Forms.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.StdCtrls.h"
#include "Fmx.Rtti.h"
#include "Fmx.Streaming.h"
#include "PuppetModel.h"
#include "Raised.h"
#include "ScopedState.h"
#include "WalkStep.h"
#include "WindowEvents.h"
#include "Zorvane.Animation.h"
#include "Zorvane.DefTypes.Cache.h"
#include "Zorvane.Controller.h"
#include "Zorvane.DefTypes.LightCamera.h"
#include "Zorvane.DefTypes.Material.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.Camera.h"
#include "Zorvane.Light.h"
#include "Fmx.ScopeGuard.h"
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

// The root of a form the walk writes a component in, as a program's form holds it.
class TWalkForm : public fmx::TFmxObject {
    FMX_CLASS(TWalkForm, fmx::TFmxObject)
public:
    using TFmxObject::TFmxObject;
};

FMX_IMPLEMENT_CLASS(TWalkForm, "ReferenceWalkGLTest") {}

// Nothing when a form's text, read back, writes the same text; else both texts.
std::string Unlike(const std::string& AText, const std::string& AReadBack)
{
    return AReadBack == AText ? std::string() : "it writes another text:\n" + AText + "--- read back:\n" + AReadBack;
}

// The component written as the root of a form and read back, into an owner (a viewport needs
// one, as the components a program reads are its application's): what went wrong, or nothing.
std::string RootReadBackError(fmx::TComponent& AComponent)
{
    try {
        const std::string text = fmx::WriteComponentToText(&AComponent);
        fmx::TObjectPtr<fmx::TComponent> owner(fmx::Create<fmx::TComponent>(nullptr));
        return Unlike(text, fmx::WriteComponentToText(fmx::ReadComponentFromText(text, nullptr, owner.get())));
    } catch (const std::exception& error) {
        return error.what();
    }
}

// A new component of the class written in a form (in the form's viewport when it is a 3D
// control) and read back into another form: what went wrong, or nothing.
std::string ChildReadBackError(fmx::TClass AClass)
{
    try {
        fmx::TObjectPtr<TWalkForm> form(fmx::Create<TWalkForm>(nullptr));
        form->SetName("Form");
        fmx::TComponent* component = AClass->CreateComponent(form.get());
        component->SetName("Child");
        if (auto* control = dynamic_cast<fmx::TControl3D*>(component)) {
            auto* view = fmx::Create<TZorvaneViewport>(form.get());
            view->SetName("View");
            view->SetParent(form.get());
            control->SetParent(view);
        } else if (auto* control2D = dynamic_cast<fmx::TControl*>(component)) {
            control2D->SetParent(form.get()); // a viewport
        }
        const std::string text = fmx::WriteComponentToText(form.get());
        fmx::TObjectPtr<TWalkForm> other(fmx::Create<TWalkForm>(nullptr));
        fmx::ReadComponentFromText(text, other.get());
        return Unlike(text, fmx::WriteComponentToText(other.get()));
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
        // What is left of the component is written and read back whole, as is one never given a
        // reference, as the root of a form and in a form.
        EXPECT_EQ(RootReadBackError(*component), "") << aClass->ClassName() << " as a root, its references freed";
        EXPECT_EQ(RootReadBackError(*control), "") << aClass->ClassName() << " as a root";
        EXPECT_EQ(ChildReadBackError(aClass), "") << aClass->ClassName() << " in a form";
        control->Free();
        component->Free();
    }
    for (const std::string& name : uncovered)
        ADD_FAILURE() << "the walk does not cover " << name;
    EXPECT_GE(covered.size(), 20u) << "the engine's references were walked";
    EXPECT_GE(itemClasses.size(), 5u) << "collection items were walked";
}

// Builds parts of its own as a model builds its nodes, for the references to a part of a
// component of a form: a component of each class its form names ("Parts", class names between
// blanks), owned by it and kept out of the form, named after its class ("TZorvaneLight" makes
// "ZorvaneLightPart"); a 3D one is its child.
class TWalkCarrier : public fmx::TDummy {
    FMX_CLASS(TWalkCarrier, fmx::TDummy)
public:
    using TDummy::TDummy;

    const std::string& Parts() const { return FParts; }
    void SetParts(const std::string& AValue)
    {
        FParts = AValue;
        std::istringstream names(AValue);
        for (std::string name; names >> name;)
            if (const auto known = Known().find(name); known != Known().end())
                Make(known->second);
    }
    // The part of the class, made when there is none.
    fmx::TComponent* Part(fmx::TClass AClass)
    {
        if (FindComponent(PartName(AClass)) == nullptr)
            FParts += (FParts.empty() ? "" : " ") + AClass->ClassName();
        Known().emplace(AClass->ClassName(), AClass);
        return Make(AClass);
    }

private:
    // The classes of the parts made so far (a reference's class need not be registered).
    static std::map<std::string, fmx::TClass>& Known()
    {
        static std::map<std::string, fmx::TClass> classes;
        return classes;
    }
    static std::string PartName(fmx::TClass AClass) { return AClass->ClassName().substr(1) + "Part"; }
    fmx::TComponent* Make(fmx::TClass AClass)
    {
        if (fmx::TComponent* part = FindComponent(PartName(AClass)))
            return part;
        fmx::TComponent* part = AClass->CreateComponent(this);
        part->SetName(PartName(AClass));
        if (auto* object = dynamic_cast<fmx::TFmxObject*>(part)) {
            object->SetStored(false);
            if (dynamic_cast<fmx::TControl3D*>(part) != nullptr)
                object->SetParent(this);
        }
        return part;
    }

    std::string FParts;
};

FMX_IMPLEMENT_CLASS(TWalkCarrier, "ReferenceWalkGLTest")
{
    b.Property("Parts", &TWalkCarrier::Parts, &TWalkCarrier::SetParts);
}

// A form for the walk of references to parts: a carrier of parts, a model in it with the nodes
// the animated puppet (with a light, a camera and a mesh below its body) builds from the model's
// bytes, and a new component of the holder's class (a 3D one in the carrier, a 2D one on the
// form).
struct TPartsForm {
    explicit TPartsForm(fmx::TClass AClass) : Form(fmx::Create<TWalkForm>(nullptr))
    {
        Form->SetName("Form");
        Carrier = fmx::Create<TWalkCarrier>(Form.get());
        Carrier->SetName("Carrier");
        Carrier->SetParent(Form.get());
        Model = fmx::Create<TZorvaneModel>(Form.get());
        Model->SetName("Model");
        Model->SetParent(Carrier);
        std::unique_ptr<TModelDef> def = zvtest::MakeEveryKindPuppetDef(0.1f);
        auto* body = static_cast<TMeshDef*>(def->FindDefById("Body"));
        body->SetMaterialReference(new TMaterialDef(def.get(), "Skin"));
        (new TLightDef(def.get()))->SetId("Sun");
        (new TCameraDef(body))->SetId("Eye");
        auto* arm = new TMeshDef(body);
        arm->SetId("Arm");
        body->AddMesh(arm);
        Model->LoadFromDefinition(def.release());
        Model->UpdateBinaryData();
        Holder = AClass->CreateComponent(Form.get());
        Holder->SetName("Holder");
        if (auto* control = dynamic_cast<fmx::TControl3D*>(Holder))
            control->SetParent(Carrier);
        else if (auto* control2D = dynamic_cast<fmx::TControl*>(Holder))
            control2D->SetParent(Form.get());
    }

    // The named components the model built, the deepest first.
    std::vector<fmx::TComponent*> Built() const
    {
        std::vector<std::pair<int, fmx::TComponent*>> found;
        std::vector<std::pair<int, fmx::TComponent*>> todo{{0, Model}};
        for (std::size_t i = 0; i < todo.size(); ++i)
            for (fmx::TComponent* part : todo[i].second->Components())
                if (!part->Name().empty()) {
                    found.emplace_back(todo[i].first + 1, part);
                    todo.emplace_back(todo[i].first + 1, part);
                }
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& AA, const auto& AB) { return AA.first > AB.first; });
        std::vector<fmx::TComponent*> built;
        for (const auto& [depth, part] : found)
            built.push_back(part);
        return built;
    }

    fmx::TObjectPtr<TWalkForm> Form;
    TZorvaneModel* Model = nullptr;
    TWalkCarrier* Carrier = nullptr;
    fmx::TComponent* Holder = nullptr;
};

// Sets the property to the target: whether the setter took it.
bool SetsTo(fmx::TPersistent& AHolder, const fmx::TPropInfo* AProp, fmx::TComponent* ATarget)
{
    const fmx::TLifeWatch alive(&AHolder);
    try {
        AProp->SetValue(&AHolder, fmx::TValue::FromObject(AProp->PropType(), ATarget));
    } catch (const std::exception&) {
        return false;
    }
    return alive.Alive() && AProp->GetValue(&AHolder).AsObject() == ATarget;
}

// Every published reference to a part of a component of a form reads back by its path: a
// component of each registered class, and an item of each of its collections, in a form beside a
// model (its nodes built from its bytes as it is read) and a carrier of parts, has each of its
// references set to a node the model built (the deepest the setter takes), else to a part of the
// carrier of a class the setter takes; the form written and read back, the reference reads the
// component of the same path, and the form read writes the same text again.
TEST_F(ReferenceWalkGLTest, EveryPublishedReferenceToAPartOfAComponentOfTheFormReadsBack)
{
    const std::vector<fmx::TClass> classes = fmx::RegisteredClasses();
    fmx::RegisterClasses({TWalkCarrier::StaticClass(), TWalkBehaviour::StaticClass()});
    const fmx::TFinally unregister([] {
        fmx::UnRegisterClasses({TWalkCarrier::StaticClass(), TWalkBehaviour::StaticClass()});
    });
    std::set<std::string> covered;
    std::set<std::string> toNodes;
    std::set<std::string> paths;
    std::set<std::string> uncovered;
    for (fmx::TClass aClass : classes) {
        if (!aClass->CanCreateComponent() || aClass == TZorvaneAnimation::StaticClass())
            continue;
        SCOPED_TRACE(aClass->ClassName());
        // The component itself (no collection), then an item of each collection it stores (one
        // the holder rebuilds from elsewhere is no part of its form), with the holder's class.
        std::vector<std::pair<const fmx::TPropInfo*, fmx::TClass>> holders{{nullptr, aClass}};
        {
            const fmx::TObjectPtr<fmx::TComponent> owner(fmx::Create<fmx::TComponent>(nullptr));
            fmx::TComponent* probe = aClass->CreateComponent(owner.get());
            for (const fmx::TPropInfo* collection : CollectionsOf(*probe))
                if (fmx::TPersistent* item = ItemOf(*probe, collection); item && collection->IsStored(probe))
                    holders.emplace_back(collection, item->ClassType());
        }
        for (const auto& [collection, holderClass] : holders) {
            const auto holderIn = [&](fmx::TComponent& AHolder) -> fmx::TPersistent* {
                return collection == nullptr ? &AHolder : ItemOf(AHolder, collection);
            };
            for (const fmx::TPropInfo* prop : holderClass->Properties()) {
                if (!IsReference(prop) || !prop->IsWritable())
                    continue;
                const std::string name = holderClass->ClassName() + "." + prop->Name();
                SCOPED_TRACE(name);
                TPartsForm stage(aClass);
                fmx::TPersistent* holder = holderIn(*stage.Holder);
                ASSERT_NE(holder, nullptr);
                fmx::TComponent* target = nullptr;
                const fmx::TClass type = prop->PropType()->ClassType();
                for (fmx::TComponent* node : stage.Built())
                    if (node->InheritsFrom(type) && SetsTo(*holder, prop, node)) {
                        target = node;
                        toNodes.insert(name);
                        break;
                    }
                for (fmx::TClass targetClass : TargetClasses(prop)) {
                    if (target != nullptr)
                        break;
                    if (fmx::TComponent* part = stage.Carrier->Part(targetClass); SetsTo(*holder, prop, part))
                        target = part;
                }
                if (target == nullptr) {
                    uncovered.insert(name + ": no part the setter takes");
                    continue;
                }
                if (!prop->IsStored(holder))
                    continue; // the holder's form leaves it out
                const std::string path = fmx::NestedComponentPath(stage.Form.get(), target);
                EXPECT_NE(path.find('.'), std::string::npos) << "a part of a component of the form: " << path;
                const std::string text = fmx::WriteComponentToText(stage.Form.get());
                EXPECT_NE(text.find(prop->Name() + " = " + path + "\n"), std::string::npos) << text;
                fmx::TObjectPtr<TWalkForm> read(fmx::Create<TWalkForm>(nullptr));
                try {
                    fmx::ReadComponentFromText(text, read.get());
                } catch (const std::exception& error) {
                    ADD_FAILURE() << error.what() << " reading\n" << text;
                    continue;
                }
                fmx::TComponent* readComponent = read->FindComponent("Holder");
                fmx::TPersistent* readHolder = readComponent != nullptr ? holderIn(*readComponent) : nullptr;
                ASSERT_NE(readHolder, nullptr);
                auto* readTarget = dynamic_cast<fmx::TComponent*>(prop->GetValue(readHolder).AsObject());
                EXPECT_NE(readTarget, nullptr) << text;
                if (readTarget != nullptr) {
                    EXPECT_EQ(fmx::NestedComponentPath(read.get(), readTarget), path);
                }
                EXPECT_EQ(fmx::WriteComponentToText(read.get()), text);
                covered.insert(name);
                paths.insert(path);
            }
        }
    }
    for (const std::string& name : uncovered)
        ADD_FAILURE() << "the walk does not cover " << name;
    EXPECT_GE(covered.size(), 20u) << "the engine's references were walked";
    for (const char* name :
         {"TZorvaneCamera.Target", "TZorvaneViewport.Camera", "TZorvaneRenderPassSMStoreDepth.Light"})
        EXPECT_TRUE(toNodes.contains(name)) << name << " was set to a node the model built";
    EXPECT_TRUE(std::any_of(paths.begin(), paths.end(), [](const std::string& APath) {
        return std::count(APath.begin(), APath.end(), '.') >= 2;
    })) << "a node below a node the model built was named";
}

// The components a holder made for itself, as a program reaches them: what it owns and its
// children, through every level, and the material source a pass draws with (a pass makes its
// own without owner). In the order they are found.
std::vector<fmx::TComponent*> PartsOf(fmx::TComponent& AHolder)
{
    std::vector<fmx::TComponent*> parts;
    std::vector<fmx::TComponent*> todo{&AHolder};
    for (std::size_t i = 0; i < todo.size(); ++i) {
        std::vector<fmx::TComponent*> found = todo[i]->Components();
        if (auto* object = dynamic_cast<fmx::TFmxObject*>(todo[i]))
            found.insert(found.end(), object->Children().begin(), object->Children().end());
        if (auto* pass = dynamic_cast<TZorvaneRenderPassController*>(todo[i]))
            found.push_back(pass->ShaderSource());
        for (fmx::TComponent* part : found)
            if (part != nullptr && part != &AHolder && std::find(parts.begin(), parts.end(), part) == parts.end()) {
                parts.push_back(part);
                todo.push_back(part);
            }
    }
    return parts;
}

std::string PartName(const fmx::TComponent& APart)
{
    return APart.ClassName() + std::string(APart.Name().empty() ? "" : " " + APart.Name());
}

// The ways a holder is made for the parts walk: a new component of the class as a program places
// it, or one that makes its parts once it has data.
struct TPartsHolder {
    std::string Name;
    fmx::TClass Class;
    // Loads what makes the parts (none: the new component as it is).
    std::function<void(fmx::TComponent&)> Fill;
};

// A holder in the walk's scene as a program places it: a 3D control in the viewport, a pass
// linked to the viewport under an id (a pass a renderer makes for itself stands alone), a
// viewport of its own in the scene. One frame is drawn, in which a viewport makes its
// renderer's own passes.
class TPartsStage {
public:
    TPartsStage(const TPartsHolder& AHolder, fmx::TComponent& AOwner, TZorvaneViewport& AViewport)
        : FViewport(AViewport)
    {
        Holder = AHolder.Class->CreateComponent(&AOwner);
        Holder->SetName("Holder");
        FHolderLife.Watch(Holder);
        if (auto* control = dynamic_cast<fmx::TControl3D*>(Holder))
            control->SetParent(&AViewport);
        if (auto* pass = dynamic_cast<TZorvaneRenderPassController*>(Holder); pass && !pass->IsInternalRenderPass()) {
            pass->SetId("Pass");
            pass->SetViewport(&AViewport);
        }
        if (auto* viewport = dynamic_cast<TZorvaneViewport*>(Holder)) {
            viewport->SetAlign(fmx::TAlignLayout::None);
            viewport->SetUseFixedFrameRate(false);
            viewport->SetSize(16, 16);
            viewport->ForceUpdateEffects();
        }
        if (AHolder.Fill)
            AHolder.Fill(*Holder);
        Frame();
    }
    ~TPartsStage()
    {
        if (FHolderLife.Alive())
            Holder->Free();
    }

    // A frame of the walk's viewport, and of the holder when it is a viewport.
    void Frame()
    {
        FViewport.DoOnFixedInterval(nullptr);
        if (auto* viewport = FHolderLife.Alive() ? dynamic_cast<TZorvaneViewport*>(Holder) : nullptr)
            viewport->DoOnFixedInterval(nullptr);
    }
    bool HolderAlive() const { return FHolderLife.Alive(); }

    fmx::TComponent* Holder = nullptr;

private:
    TZorvaneViewport& FViewport;
    fmx::TLifeWatch FHolderLife{nullptr};
};

// Every part a holder makes for itself may be freed by a program: the holder of each registered
// class (and a model with a skinned, animated definition, whose parts come with it) is made,
// one of its parts freed, a frame drawn, the holder's form written and read back, a frame drawn
// and the holder freed, for each part in turn on a holder of its own. A holder that keeps a
// part it made for itself by a plain pointer reads it after it went, and the sanitizers stop
// the walk there, naming the holder's class and the part (WalkStep).
TEST_F(ReferenceWalkGLTest, EveryPartAClassMakesMayBeFreedByAProgram)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    std::vector<TPartsHolder> holders;
    for (fmx::TClass aClass : fmx::RegisteredClasses())
        // A model's animation lives in its model's animation manager: the animated model's.
        if (aClass->CanCreateComponent() && aClass != TZorvaneAnimation::StaticClass())
            holders.push_back({aClass->ClassName(), aClass, nullptr});
    holders.push_back(
        {"TZorvaneModel with an animated puppet", TZorvaneModel::StaticClass(), [](fmx::TComponent& AModel) {
             static_cast<TZorvaneModel&>(AModel).LoadFromDefinition(zvtest::MakeEveryKindPuppetDef(0.1f).release());
         }});
    int freed = 0;
    std::set<std::string> partClasses;
    for (const TPartsHolder& holder : holders) {
        const zvtest::TWalkStep holderStep(holder.Name);
        SCOPED_TRACE(holder.Name);
        std::vector<std::string> names;
        // What the holder's form gives when nothing of it was freed (a reference to a component
        // of the walk's scene, which a pass takes in its first frame, does not resolve alone).
        std::string whole;
        {
            const TPartsStage stage(holder, *FScene, *viewport);
            for (fmx::TComponent* part : PartsOf(*stage.Holder))
                names.push_back(PartName(*part));
            whole = RootReadBackError(*stage.Holder);
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string route = "its part " + names[i] + " freed";
            const zvtest::TWalkStep partStep(route);
            SCOPED_TRACE(route);
            TPartsStage stage(holder, *FScene, *viewport);
            const std::vector<fmx::TComponent*> parts = PartsOf(*stage.Holder);
            ASSERT_GT(parts.size(), i) << "a holder made as the first makes the same parts";
            ASSERT_EQ(PartName(*parts[i]), names[i]);
            const fmx::TLifeWatch partLife(parts[i]);
            partClasses.insert(parts[i]->ClassName());
            parts[i]->Free();
            EXPECT_FALSE(partLife.Alive());
            ASSERT_TRUE(stage.HolderAlive());
            stage.Frame();
            EXPECT_EQ(RootReadBackError(*stage.Holder), whole) << "the holder's form, its part freed";
            stage.Frame();
            ++freed;
        }
        // The holder gone: the scene draws on without it.
        Tick(*viewport);
    }
    EXPECT_GE(freed, 20) << "the parts were walked";
    for (const char* made : {"TZorvaneSmoothCameraController", "TCamera", "TZorvaneSkyBoxMaterialSource",
                             "TZorvaneAnimationManager", "TZorvaneRenderPassDeferredComposite"})
        EXPECT_TRUE(partClasses.contains(made)) << made << " is among the parts walked";
}

// A holder of components it did not make, where the engine or a program makes it: a root that
// owns the whole stage, the holder, the components it holds, and what the holder does with
// them once one went.
struct THeldStage {
    fmx::TObjectPtr<fmx::TComponent> Root;
    fmx::TComponent* Holder = nullptr;
    std::vector<fmx::TComponent*> Held;
    std::function<void(THeldStage&)> Use;
};

struct THeldRow {
    fmx::TClass Class;
    const char* Where;
    std::function<THeldStage()> Make;
};

// A model of the animated puppet, owned by the root.
TZorvaneModel* PuppetIn(fmx::TComponent& ARoot, TModelDef* ADef)
{
    auto* model = fmx::Create<TZorvaneModel>(&ARoot);
    model->LoadFromDefinition(ADef);
    return model;
}

// The holders walked for what they hold: the classes that hold components without being
// registered (the baker of a model's animations, a combo box's open list), and registered ones
// whose held components no property publishes (a model's animation and animation manager).
std::vector<THeldRow> HeldRows()
{
    std::vector<THeldRow> rows;
    rows.push_back(
        {TAnimationCaching::StaticClass(), "a program's baker of a model whose definition a second model shares", [] {
             THeldStage S;
             S.Root.reset(fmx::Create<fmx::TComponent>(nullptr));
             TZorvaneModel* first = PuppetIn(*S.Root, zvtest::MakeEveryKindPuppetDef(0.1f).release());
             TZorvaneModel* second = PuppetIn(*S.Root, first->Def());
             auto* baker = fmx::Create<TAnimationCaching>(
                 first->Def(), TAnimationCachingFlags{TAnimationCachingFlag::VertexPosition}, first);
             S.Root->InsertComponent(baker);
             S.Holder = baker;
             S.Held = {first};
             S.Use = [second](THeldStage& AStage) {
                 auto* baker = static_cast<TAnimationCaching*>(AStage.Holder);
                 EXPECT_EQ(baker->Model(), nullptr);
                 second->Def()->FindAnimationById("bend")->Cache(baker);
             };
             return S;
         }});
    rows.push_back({fmx::TComboListPopup::StaticClass(), "a combo box's list dropped down on a form", [] {
                        THeldStage S;
                        auto* form = fmx::Create<fmx::TForm>(nullptr);
                        S.Root.reset(form);
                        form->SetClientWidth(200);
                        form->SetClientHeight(150);
                        auto* combo = fmx::Create<fmx::TComboBox>(form);
                        combo->SetParent(form);
                        combo->SetBounds(10, 10, 100, 20);
                        for (const char* item : {"one", "two", "three"})
                            combo->AddItem(item);
                        combo->DropDown();
                        S.Holder = combo->Popup();
                        EXPECT_NE(S.Holder, nullptr) << "the list dropped down";
                        S.Held = {combo};
                        S.Use = [](THeldStage& AStage) {
                            auto* list = static_cast<fmx::TComboListPopup*>(AStage.Holder);
                            const fmx::TLifeWatch listLife(list);
                            auto& form = static_cast<fmx::TForm&>(*AStage.Root);
                            const fmx::TRectF rect = list->ListRect();
                            const int x = static_cast<int>(rect.Left) + 20, y = static_cast<int>(rect.Top) + 4;
                            for (const platform::TWindowEvent& event :
                                 {zvtest::Move(x, y), zvtest::Wheel(x, y), zvtest::Down(x, y), zvtest::Up(x, y)})
                                if (listLife.Alive())
                                    form.Input().HandleEvent(event);
                            form.AddUpdateRect(fmx::TRectF(0, 0, 200, 150));
                            form.PaintChanged();
                        };
                        return S;
                    }});
    rows.push_back({TZorvaneAnimationManager::StaticClass(), "the animation manager of a model of the puppet", [] {
                        THeldStage S;
                        S.Root.reset(fmx::Create<fmx::TComponent>(nullptr));
                        TZorvaneModel* model = PuppetIn(*S.Root, zvtest::MakeEveryKindPuppetDef(0.1f).release());
                        S.Holder = model->AnimationManager();
                        S.Held = {model};
                        S.Use = [](THeldStage& AStage) {
                            auto* manager = static_cast<TZorvaneAnimationManager*>(AStage.Holder);
                            EXPECT_EQ(manager->Mesh(), nullptr);
                            manager->PlayAnimation("bend");
                            manager->Clear();
                        };
                        return S;
                    }});
    rows.push_back({TZorvaneAnimation::StaticClass(), "an animation a program made for a model's manager", [] {
                        THeldStage S;
                        S.Root.reset(fmx::Create<fmx::TComponent>(nullptr));
                        TZorvaneModel* model = PuppetIn(*S.Root, zvtest::MakeEveryKindPuppetDef(0.1f).release());
                        // Not in the manager's table yet (it has no definition, so no id).
                        S.Holder = TZorvaneAnimation::CreateEx(model->AnimationManager());
                        S.Held = {model->AnimationManager()};
                        S.Use = [](THeldStage& AStage) {
                            auto* animation = static_cast<TZorvaneAnimation*>(AStage.Holder);
                            EXPECT_EQ(zvtest::Raised([&] { animation->Start(); }),
                                      "failed to start animation - missing animation manager reference");
                            animation->Stop();
                        };
                        return S;
                    }});
    return rows;
}

bool Owns(const fmx::TComponent& AOwner, const fmx::TComponent* AComponent)
{
    for (const fmx::TComponent* owner = AComponent; owner != nullptr; owner = owner->Owner())
        if (owner == &AOwner)
            return true;
    return false;
}

// What a holder holds may be freed by a program while the holder stays: each component a holder
// of the rows holds is freed in turn on a stage of its own (a holder it would take with it
// given to the stage's root first), the holder then does what it does with it and is freed.
class HeldWalkGLTest : public ReferenceWalkGLTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(HeldWalkGLTest, WhatTheHolderHoldsMayBeFreedWhileItStays)
{
    zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    for (fmx::TClass unregistered : {TAnimationCaching::StaticClass(), fmx::TComboListPopup::StaticClass()})
        EXPECT_EQ(fmx::GetClass(unregistered->ClassName()), nullptr) << unregistered->ClassName() << " is registered";
    const THeldRow row = HeldRows().at(GetParam());
    const std::size_t count = row.Make().Held.size();
    EXPECT_GE(count, 1u);
    for (std::size_t i = 0; i < count; ++i) {
        THeldStage stage = row.Make();
        ASSERT_NE(stage.Holder, nullptr);
        fmx::TComponent* held = stage.Held[i];
        const std::string route =
            row.Class->ClassName() + " (" + row.Where + "): the " + held->ClassName() + " it holds freed";
        const zvtest::TWalkStep step(route);
        SCOPED_TRACE(route);
        if (Owns(*held, stage.Holder))
            stage.Root->InsertComponent(stage.Holder);
        const fmx::TLifeWatch holderLife(stage.Holder);
        held->Free();
        ASSERT_TRUE(holderLife.Alive()) << "the holder stays";
        stage.Use(stage);
        if (holderLife.Alive())
            stage.Holder->Free();
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldWalkGLTest, ::testing::Range<std::size_t>(0, HeldRows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& AInfo) {
                             return std::string(HeldRows().at(AInfo.param).Class->ClassName());
                         });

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
