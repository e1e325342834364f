// The duplicator over the class registry: a component of every class the engine's start-up
// registers, its published values changed away from its constructor's, its references set to
// components it owns and its collections given an item, is duplicated, and the copy reads the
// same values (those of its parts, such as its position, and of its collections' items too),
// with its references pointing to the copies of their targets. The copy writes the form its
// original writes (but for its own name), and that form alone, read once the original, the
// copy and the original's files are gone, restores a component that writes it again and draws
// what the copy drew. Every class of item those components' collections hold takes another
// item's values through Assign. The copy owns what its original owns, once.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../rendering/RenderingTestSupport.h"
#include "AssetTestSupport.h"

#include "Fmx.Controls3D.h"
#include "Fmx.Dialogs.h"
#include "Fmx.Rtti.h"
#include "Fmx.Streaming.h"
#include "Zorvane.Animation.h"
#include "Zorvane.DefTypes.Material.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.Model.h"
#include "Zorvane.Utils.Dialogs.h"
#include "Zorvane.Utils.Duplication.h"
#include "Zorvane.Z3D.Exporter.h"

using namespace zorvane;

namespace {

class DuplicationGLTest : public zvtest::ViewportGLTest {
protected:
    void SetUp() override
    {
        ViewportGLTest::SetUp();
        FWindows.emplace(FMessages);
    }
    void TearDown() override
    {
        ViewportGLTest::TearDown();
        FWindows.reset();
    }

    // A model file of a textured quad facing the design camera, its picture beside it.
    std::string WriteModel(const zvtest::TTempFolder& AFolder)
    {
        return zvtest::WriteTexturedQuadModel(AFolder.Path().string(), "quad", "Quad", TZorvaneZ3DFormat::BSONFormat);
    }

    // The viewport's frame with the control as its one child; none for a component no control.
    static std::vector<std::uint32_t> FrameOf(TZorvaneViewport& AViewport, fmx::TComponent* AComponent)
    {
        auto* control = dynamic_cast<fmx::TControl3D*>(AComponent);
        if (control == nullptr)
            return {};
        fmx::TFmxObject* parent = control->Parent();
        control->SetParent(&AViewport);
        Tick(AViewport);
        Tick(AViewport);
        control->SetParent(parent);
        return zvtest::Pixels(*AViewport.FrameBitmap());
    }

    std::vector<std::string> FMessages;

private:
    std::optional<zvtest::TAnsweredWindows> FWindows;
};

bool IsValueKind(fmx::TTypeKind AKind)
{
    using K = fmx::TTypeKind;
    return AKind == K::tkInteger || AKind == K::tkInt64 || AKind == K::tkEnumeration || AKind == K::tkFloat ||
           AKind == K::tkSet || AKind == K::tkUString || AKind == K::tkRecord;
}

// Every number one step on, every enumeration at its next member, every flag flipped and every
// set with its first member toggled; a value a setter refuses keeps the one it had.
void ChangeValues(fmx::TPersistent& AObject)
{
    using K = fmx::TTypeKind;
    for (const fmx::TPropInfo* prop : AObject.ClassType()->Properties()) {
        if (!prop->IsWritable() || prop->Name() == "Name")
            continue;
        const fmx::TTypeInfo* type = prop->PropType();
        try {
            const fmx::TValue value = prop->GetValue(&AObject);
            switch (prop->Kind()) {
            case K::tkInteger:
            case K::tkInt64: prop->SetValue(&AObject, fmx::TValue::FromOrdinal(type, value.AsOrdinal() + 1)); break;
            case K::tkEnumeration: {
                const std::int64_t next = value.AsOrdinal() + 1;
                prop->SetValue(&AObject,
                               fmx::TValue::FromOrdinal(type, next > type->MaxValue() ? type->MinValue() : next));
                break;
            }
            case K::tkSet: prop->SetValue(&AObject, fmx::TValue::FromOrdinal(type, value.AsOrdinal() ^ 1)); break;
            case K::tkFloat:
                prop->SetValue(&AObject, fmx::TValue::FromFloat(type, value.AsExtended() * 0.5 + 0.25));
                break;
            default: break;
            }
        } catch (const std::exception&) {
            // refused: the value stays
        }
    }
}

// The component a stored, writable published property refers to (not a sub-component, which
// is a part of its holder).
fmx::TComponent* ReferenceOf(const fmx::TPropInfo* AProp, const fmx::TPersistent& AHolder)
{
    if (AProp->Kind() != fmx::TTypeKind::tkClass || !AProp->IsWritable() || !AProp->IsStored(&AHolder))
        return nullptr;
    auto* target = dynamic_cast<fmx::TComponent*>(AProp->GetValue(&AHolder).AsObject());
    return target && !(target->IsSubComponent() && target->Owner() == &AHolder) ? target : nullptr;
}

// The parts (objects no component) of a holder as a form would store them: name and object.
std::vector<std::pair<const fmx::TPropInfo*, fmx::TPersistent*>> PartsOf(const fmx::TPersistent& AHolder)
{
    std::vector<std::pair<const fmx::TPropInfo*, fmx::TPersistent*>> parts;
    for (const fmx::TPropInfo* prop : AHolder.ClassType()->Properties())
        if (prop->Kind() == fmx::TTypeKind::tkClass && (prop->IsOwnedObject() || prop->IsStored(&AHolder)))
            if (auto* part = dynamic_cast<fmx::TPersistent*>(prop->GetValue(&AHolder).AsObject());
                part && !dynamic_cast<fmx::TComponent*>(part))
                parts.emplace_back(prop, part);
    return parts;
}

// Gives every empty reference of the holder a new component of a registered class that fits,
// owned by AOwner (so copied with it), and returns how many it set; a reference the setter
// refuses stays empty.
int SetReferences(fmx::TPersistent& AHolder, fmx::TComponent* AOwner)
{
    int set = 0;
    for (const fmx::TPropInfo* prop : AHolder.ClassType()->Properties()) {
        if (prop->Kind() != fmx::TTypeKind::tkClass || !prop->IsWritable() || !prop->IsStored(&AHolder) ||
            prop->GetValue(&AHolder).AsObject() != nullptr)
            continue;
        fmx::TClass propClass = prop->PropType()->ClassType();
        if (propClass == nullptr || !propClass->InheritsFrom(fmx::TComponent::StaticClass()))
            continue;
        // A class the form reader finds by name.
        fmx::TClass targetClass =
            propClass->CanCreateComponent() && fmx::GetClass(propClass->ClassName()) == propClass ? propClass : nullptr;
        for (fmx::TClass candidate : fmx::RegisteredClasses())
            if (targetClass == nullptr && candidate->CanCreateComponent() && candidate->InheritsFrom(propClass))
                targetClass = candidate;
        if (targetClass == nullptr)
            continue;
        fmx::TComponent* target = targetClass->CreateComponent(AOwner);
        // Named, so that the form writes the reference.
        target->SetName("Target" + std::to_string(AOwner->ComponentCount()));
        try {
            prop->SetValue(&AHolder, fmx::TValue::FromObject(prop->PropType(), target));
        } catch (const std::exception&) {
            target->Free();
            continue;
        }
        if (prop->GetValue(&AHolder).AsObject() == target)
            ++set;
    }
    return set;
}

// How two objects of one class differ, as "Name: source / copy": their published values, the
// values of their parts and of their collections' items, and their references: a reference to
// a copied component points to its copy; in a part or an item, one to a component not copied
// points to it still.
void Differences(const fmx::TPersistent& ASource, const fmx::TPersistent& ACopy, const TZorvaneDuplicator& AMap,
                 bool AIsPart, const std::string& APath, std::vector<std::string>& ADifferences)
{
    const auto nameOf = [](const fmx::TObject* AObject) {
        auto* component = dynamic_cast<const fmx::TComponent*>(AObject);
        return AObject == nullptr ? std::string("nil")
                                  : std::string(AObject->ClassName()) + (component ? " " + component->Name() : "");
    };
    for (const fmx::TPropInfo* prop : ASource.ClassType()->Properties()) {
        if (prop->Name() == "Name")
            continue;
        const fmx::TValue source = prop->GetValue(&ASource);
        const fmx::TValue copy = prop->GetValue(&ACopy);
        if (IsValueKind(prop->Kind())) {
            if (!(source == copy))
                ADifferences.push_back(APath + prop->Name() + ": " + source.ToString() + " / " + copy.ToString());
        } else if (fmx::TComponent* target = ReferenceOf(prop, ASource)) {
            fmx::TObject* expected = const_cast<TZorvaneDuplicator&>(AMap).FindClone(target);
            if (expected == nullptr && AIsPart)
                expected = target;
            if (expected != nullptr && copy.AsObject() != expected)
                ADifferences.push_back(APath + prop->Name() + ": refers to " + nameOf(copy.AsObject()) + ", not to " +
                                       nameOf(expected));
        }
    }
    const auto sourceParts = PartsOf(ASource);
    const auto copyParts = PartsOf(ACopy);
    for (const auto& [prop, sourcePart] : sourceParts) {
        const auto other =
            std::find_if(copyParts.begin(), copyParts.end(), [&](const auto& p) { return p.first == prop; });
        const std::string path = APath + prop->Name();
        if (other == copyParts.end() || other->second->ClassType() != sourcePart->ClassType()) {
            ADifferences.push_back(path + ": no part of the copy");
            continue;
        }
        if (other->second == sourcePart) {
            ADifferences.push_back(path + ": the source's own part");
            continue;
        }
        Differences(*sourcePart, *other->second, AMap, true, path + ".", ADifferences);
        auto* sourceItems = dynamic_cast<fmx::TCollection*>(sourcePart);
        auto* copyItems = dynamic_cast<fmx::TCollection*>(other->second);
        if (sourceItems == nullptr || copyItems == nullptr)
            continue;
        if (sourceItems->Count() != copyItems->Count()) {
            ADifferences.push_back(path + ": " + std::to_string(sourceItems->Count()) + " items / " +
                                   std::to_string(copyItems->Count()));
            continue;
        }
        for (int i = 0; i < sourceItems->Count(); ++i)
            Differences(*sourceItems->Items(i), *copyItems->Items(i), AMap, true, path + "[" + std::to_string(i) + "].",
                        ADifferences);
    }
}

// The collections a holder publishes, those of its parts and of their items too, stored or not.
void CollectionsOf(const fmx::TPersistent& AHolder, std::vector<fmx::TCollection*>& ACollections, int ADepth = 0)
{
    if (ADepth > 3)
        return;
    for (const fmx::TPropInfo* prop : AHolder.ClassType()->Properties()) {
        if (prop->Kind() != fmx::TTypeKind::tkClass)
            continue;
        auto* part = dynamic_cast<fmx::TPersistent*>(prop->GetValue(&AHolder).AsObject());
        if (part == nullptr || dynamic_cast<fmx::TComponent*>(part) != nullptr)
            continue;
        auto* collection = dynamic_cast<fmx::TCollection*>(part);
        if (collection != nullptr &&
            std::find(ACollections.begin(), ACollections.end(), collection) == ACollections.end())
            ACollections.push_back(collection);
        CollectionsOf(*part, ACollections, ADepth + 1);
        if (collection != nullptr)
            for (int i = 0; i < collection->Count(); ++i)
                CollectionsOf(*collection->Items(i), ACollections, ADepth + 1);
    }
}

// The components a component owns, down its owner tree: each one's class, and whether a form
// stores it. A copy owns as many as its original: none of those the copy made for itself is
// there twice, and none of those a renderer makes anew is copied besides.
std::string OwnedTree(const fmx::TComponent& AComponent, const std::string& AIndent = "")
{
    const auto* object = dynamic_cast<const fmx::TFmxObject*>(&AComponent);
    std::string tree =
        AIndent + AComponent.ClassName() + (object != nullptr && !object->Stored() ? " (kept out)" : "") + "\n";
    for (const fmx::TComponent* owned : AComponent.Components())
        tree += OwnedTree(*owned, AIndent + "  ");
    return tree;
}

// An item of the collection's class, its values changed, assigned to another: the other reads
// its values, and holds its references. What went wrong, or nothing.
std::string CopyItem(fmx::TCollection& ACollection)
{
    const std::string name(ACollection.ItemClass()->ClassName());
    if (!ACollection.ItemClass()->CanCreateItem())
        return {}; // a base the collection is given its items of elsewhere
    try {
        fmx::TCollectionItem* item = ACollection.Add();
        ChangeValues(*item);
        fmx::TCollectionItem* other = ACollection.Add();
        other->Assign(item);
        std::vector<std::string> differences;
        fmx::TObjectPtr<TZorvaneDuplicator> none(fmx::Create<TZorvaneDuplicator>());
        Differences(*item, *other, *none, true, name + ".", differences);
        other->Free();
        item->Free();
        std::string text;
        for (const std::string& difference : differences)
            text += "\n  " + difference;
        return text;
    } catch (const std::exception& error) {
        return name + " cannot be assigned: " + error.what();
    }
}

TEST_F(DuplicationGLTest, EveryRegisteredClassKeepsItsValues)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    // A model is loaded from files of this folder, which are gone before its copy's form is read.
    zvtest::TTempFolder folder;
    int checked = 0;
    int references = 0;
    std::set<std::string> itemClasses;
    for (fmx::TClass aClass : fmx::RegisteredClasses()) {
        // A model's animation is copied with its animation manager only (the model's tests).
        if (!aClass->CanCreateComponent() || !aClass->UnitName().starts_with("Zorvane") ||
            aClass == TZorvaneAnimation::StaticClass())
            continue;
        SCOPED_TRACE(aClass->ClassName());
        fmx::TComponent* source = aClass->CreateComponent(FScene.get());
        source->SetName("Original");
        if (auto* control = dynamic_cast<fmx::TControl3D*>(source))
            control->SetParent(viewport);
        if (auto* model = dynamic_cast<TZorvaneModel*>(source)) {
            const zvtest::TCurrentFolder here(folder.Path()); // where the model's picture is found
            model->SetSource(WriteModel(folder));
            EXPECT_NE(model->Def(), nullptr);
        }
        ChangeValues(*source);
        // Its references to components it owns, made after it (copied after it); its parts'
        // values, and an item in each collection, with references of their own.
        references += SetReferences(*source, source);
        for (const auto& [prop, part] : PartsOf(*source)) {
            if (auto* collection = dynamic_cast<fmx::TCollection*>(part); collection && collection->Count() == 0)
                if (fmx::TCollectionItem* item = collection->Add()) {
                    ChangeValues(*item);
                    references += SetReferences(*item, source);
                }
            ChangeValues(*part);
        }

        // The values changed, measured against a fresh component of the class; each class of
        // item its collections hold is assigned there.
        fmx::TComponent* fresh = aClass->CreateComponent(FScene.get());
        std::vector<std::string> changed;
        {
            fmx::TObjectPtr<TZorvaneDuplicator> none(fmx::Create<TZorvaneDuplicator>());
            Differences(*fresh, *source, *none, false, "", changed);
        }
        std::vector<fmx::TCollection*> collections;
        CollectionsOf(*fresh, collections);
        for (fmx::TCollection* collection : collections) {
            itemClasses.insert(std::string(collection->ItemClass()->ClassName()));
            const std::string wrong = CopyItem(*collection);
            EXPECT_TRUE(wrong.empty()) << aClass->ClassName() << ": " << wrong;
        }
        fresh->Free();
        EXPECT_FALSE(changed.empty()) << "no value of " << aClass->ClassName() << " could be changed";

        std::vector<std::string> differences;
        std::string form;
        std::string copyForm;
        std::vector<std::uint32_t> drawn;
        try {
            fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
            fmx::TComponent* copy = duplicator->Duplicate(source, FScene.get(), TDuplicationFlags{});
            ASSERT_NE(copy, nullptr);
            ASSERT_EQ(copy->ClassType(), aClass);
            Differences(*source, *copy, *duplicator, false, "", differences);
            // Named anew in the source's owner, it writes the original's form under its own name.
            form = fmx::WriteComponentToText(source);
            copyForm = fmx::WriteComponentToText(copy);
            for (std::size_t at = copyForm.find(copy->Name()); at != std::string::npos;
                 at = copyForm.find(copy->Name(), at + source->Name().size()))
                copyForm.replace(at, copy->Name().size(), source->Name());
            drawn = FrameOf(*viewport, copy);
            EXPECT_EQ(OwnedTree(*copy), OwnedTree(*source)) << aClass->ClassName() << ": what the copy owns";
            copy->Free();
        } catch (const std::exception& error) {
            differences.push_back(std::string("the duplicate raised: ") + error.what());
        }
        std::string text;
        for (const std::string& difference : differences)
            text += "\n  " + difference;
        EXPECT_TRUE(differences.empty()) << aClass->ClassName() << ":" << text;
        EXPECT_EQ(copyForm, form) << aClass->ClassName() << ": the copy's form";
        source->Free();
        std::filesystem::remove(folder / "quad.z3d");
        std::filesystem::remove(folder / "quad.png");

        // The copy's form alone.
        try {
            // Owned (as a viewport must be) outside the scene, whose layout would align it.
            fmx::TObjectPtr<fmx::TComponent> owner(fmx::Create<fmx::TComponent>(nullptr));
            fmx::TComponent* restored = fmx::ReadComponentFromText(copyForm, nullptr, owner.get());
            ASSERT_NE(restored, nullptr);
            EXPECT_EQ(fmx::WriteComponentToText(restored), copyForm) << aClass->ClassName() << ": restored";
            EXPECT_EQ(FrameOf(*viewport, restored), drawn) << aClass->ClassName() << ": restored, drawn";
        } catch (const std::exception& error) {
            ADD_FAILURE() << aClass->ClassName() << ": its copy's form does not read back: " << error.what();
        }
        ++checked;
    }
    EXPECT_GE(checked, 50) << "the start-up registers the engine's classes";
    EXPECT_GE(references, 10) << "the classes' references were set";
    EXPECT_TRUE(FMessages.empty()) << FMessages.front();
    for (const char* itemClass : {"TZorvaneMaterialBehaviourItem", "TZorvaneBitmapPoolEntry", "TZorvaneAssetsPackage",
                                  "TZorvaneMeshInstance", "TZorvaneManagedControl", "TPoint3DKey"})
        EXPECT_TRUE(itemClasses.contains(itemClass)) << itemClass << " was not reached";
}

} // namespace
