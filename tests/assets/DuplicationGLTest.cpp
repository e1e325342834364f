// The duplicator over the class registry: a component of every class the engine's start-up
// registers, its published values changed away from its constructor's, its references set to
// components it owns and its collections given an item, is duplicated, and the copy reads the
// same values (those of its parts, such as its position, and of its collections' items too),
// with its references pointing to the copies of their targets.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "../rendering/RenderingTestSupport.h"

#include "Fmx.Controls3D.h"
#include "Fmx.Rtti.h"
#include "Zorvane.Animation.h"
#include "Zorvane.Utils.Duplication.h"

using namespace zorvane;

namespace {

class DuplicationGLTest : public zvtest::ViewportGLTest {};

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
        fmx::TClass targetClass = propClass->CanCreateComponent() ? propClass : nullptr;
        for (fmx::TClass candidate : fmx::RegisteredClasses())
            if (targetClass == nullptr && candidate->CanCreateComponent() && candidate->InheritsFrom(propClass))
                targetClass = candidate;
        if (targetClass == nullptr)
            continue;
        fmx::TComponent* target = targetClass->CreateComponent(AOwner);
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

TEST_F(DuplicationGLTest, EveryRegisteredClassKeepsItsValues)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    int checked = 0;
    int references = 0;
    for (fmx::TClass aClass : fmx::RegisteredClasses()) {
        // A model's animation is copied with its animation manager only (the model's tests).
        if (!aClass->CanCreateComponent() || !aClass->UnitName().starts_with("Zorvane") ||
            aClass == TZorvaneAnimation::StaticClass())
            continue;
        SCOPED_TRACE(aClass->ClassName());
        fmx::TComponent* source = aClass->CreateComponent(FScene.get());
        if (auto* control = dynamic_cast<fmx::TControl3D*>(source))
            control->SetParent(viewport);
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

        // The values changed, measured against a fresh component of the class.
        fmx::TComponent* fresh = aClass->CreateComponent(FScene.get());
        std::vector<std::string> changed;
        {
            fmx::TObjectPtr<TZorvaneDuplicator> none(fmx::Create<TZorvaneDuplicator>());
            Differences(*fresh, *source, *none, false, "", changed);
        }
        fresh->Free();
        EXPECT_FALSE(changed.empty()) << "no value of " << aClass->ClassName() << " could be changed";

        std::vector<std::string> differences;
        try {
            fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
            fmx::TComponent* copy = duplicator->Duplicate(source, FScene.get(), TDuplicationFlags{});
            ASSERT_NE(copy, nullptr);
            ASSERT_EQ(copy->ClassType(), aClass);
            Differences(*source, *copy, *duplicator, false, "", differences);
            copy->Free();
        } catch (const std::exception& error) {
            differences.push_back(std::string("the duplicate raised: ") + error.what());
        }
        std::string text;
        for (const std::string& difference : differences)
            text += "\n  " + difference;
        EXPECT_TRUE(differences.empty()) << aClass->ClassName() << ":" << text;
        source->Free();
        ++checked;
    }
    EXPECT_GE(checked, 50) << "the start-up registers the engine's classes";
    EXPECT_GE(references, 10) << "the classes' references were set";
}

} // namespace
