// The duplicator over the class registry: a component of every class the engine's start-up
// registers, its published values changed away from its constructor's, is duplicated, and the
// copy reads the same values (the values of the objects it owns, such as its position, too).

#include <gtest/gtest.h>

#include <string>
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

// The published values in which two objects of one class differ, and those of the objects
// they own, as "Name: source / copy".
void Differences(const fmx::TPersistent& ASource, const fmx::TPersistent& ACopy, const std::string& APath,
                 std::vector<std::string>& ADifferences)
{
    for (const fmx::TPropInfo* prop : ASource.ClassType()->Properties()) {
        if (prop->Name() == "Name")
            continue;
        const fmx::TValue source = prop->GetValue(&ASource);
        const fmx::TValue copy = prop->GetValue(&ACopy);
        if (IsValueKind(prop->Kind())) {
            if (!(source == copy))
                ADifferences.push_back(APath + prop->Name() + ": " + source.ToString() + " / " + copy.ToString());
        } else if (prop->Kind() == fmx::TTypeKind::tkClass && prop->IsOwnedObject()) {
            auto* sourcePart = dynamic_cast<fmx::TPersistent*>(source.AsObject());
            auto* copyPart = dynamic_cast<fmx::TPersistent*>(copy.AsObject());
            if (sourcePart && copyPart && sourcePart->ClassType() == copyPart->ClassType())
                Differences(*sourcePart, *copyPart, APath + prop->Name() + ".", ADifferences);
        }
    }
}

TEST_F(DuplicationGLTest, EveryRegisteredClassKeepsItsValues)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    int checked = 0;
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
        for (const fmx::TPropInfo* prop : aClass->Properties())
            if (prop->Kind() == fmx::TTypeKind::tkClass && prop->IsOwnedObject())
                if (auto* part = dynamic_cast<fmx::TPersistent*>(prop->GetValue(source).AsObject());
                    part && !dynamic_cast<fmx::TComponent*>(part))
                    ChangeValues(*part);

        // The values changed, measured against a fresh component of the class.
        fmx::TComponent* fresh = aClass->CreateComponent(FScene.get());
        std::vector<std::string> changed;
        Differences(*fresh, *source, "", changed);
        fresh->Free();
        EXPECT_FALSE(changed.empty()) << "no value of " << aClass->ClassName() << " could be changed";

        std::vector<std::string> differences;
        try {
            fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
            fmx::TComponent* copy = duplicator->Duplicate(source, FScene.get(), TDuplicationFlags{});
            ASSERT_NE(copy, nullptr);
            ASSERT_EQ(copy->ClassType(), aClass);
            Differences(*source, *copy, "", differences);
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
}

} // namespace
