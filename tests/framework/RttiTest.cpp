/*
 * Checks the run-time type information of fmx classes: properties, fields, methods, class
 * descriptions and the class registry. Small classes in namespace rttitest register their members
 * through a builder, and the tests then reach those members by name and compare the result with
 * what the C++ accessors return. Property paths are resolved afresh by free functions, or through
 * a TPropPath that is reused while the objects on its way change. Property and class names are
 * looked up without regard to case. The registry outlives a single test, so the test that
 * registers classes also takes them out again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Fmx.Classes.h"

using namespace fmx;

namespace rttitest {

enum class TWrap : std::uint8_t { Original, Fit, Stretch };
// These are the names that values read back as, so TWrap::Stretch gives the text "Stretch".
FMX_ENUM(TWrap, Original, Fit, Stretch)

FMX_DEFINE_ENUM(TFlag, IgnoreTargets, IgnoreBlur, IgnoreLight)
using TFlags = TEnumSet<TFlag>;

// A plain struct outside the class tree. It serves as the value of a property and as the target of
// a raw pointer field.
struct TVec {
    float X = 0, Y = 0, Z = 0;
};

class TPos : public TPersistent {
    FMX_CLASS(TPos, TPersistent)
public:
    float X() const { return FX; }
    void SetX(float v) { FX = v; }
    float Y() const { return FY; }
    void SetY(float v) { FY = v; }
    TVec Point() const { return {FX, FY, 0}; }
    // Z is dropped, as a TPos holds two coordinates: writing {1, 2, 3} leaves X at 1 and Y at 2,
    // and Point then reads {1, 2, 0}.
    void SetPoint(const TVec& v)
    {
        FX = v.X;
        FY = v.Y;
    }

private:
    float FX = 0, FY = 0;
};

FMX_IMPLEMENT_CLASS(TPos, "Tests.Rtti")
{
    b.Property("X", &TPos::X, &TPos::SetX);
    b.Property("Y", &TPos::Y, &TPos::SetY);
    // Point is computed from X and Y, which are registered themselves, so it holds nothing of its
    // own to store.
    b.Property("Point", &TPos::Point, &TPos::SetPoint).Stored(false);
}

class TThing : public TComponent {
    FMX_CLASS(TThing, TComponent)
public:
    // The position is made here, so a path such as "Position.Y" has an object to pass through from
    // the start.
    explicit TThing(TComponent* AOwner) : TComponent(AOwner), FPosition(std::make_unique<TPos>()) {}

    TPos* Position() const { return FPosition.get(); }
    TWrap Wrap() const { return FWrap; }
    void SetWrap(TWrap v) { FWrap = v; }
    TFlags Flags() const { return FFlags; }
    void SetFlags(TFlags v) { FFlags = v; }
    std::uint8_t Small() const { return FSmall; }
    void SetSmall(std::uint8_t v) { FSmall = v; }
    TNotifyEvent OnChange;
    std::vector<std::string> Lines;
    TVec* Plain = nullptr; // a pointer outside the class tree
    // The signature has to fit TNotifyEvent, or the method could not be bound to OnChange. The
    // count shows that the event really arrived.
    void Handler(TObject*) { ++Calls; }
    int Calls = 0;

private:
    std::unique_ptr<TPos> FPosition;
    TWrap FWrap = TWrap::Fit;
    TFlags FFlags;
    std::uint8_t FSmall = 0;
};

FMX_IMPLEMENT_CLASS(TThing, "Tests.Rtti")
{
    // Registered without a setter: the object can be reached and its own properties written, but
    // assigning another object raises EPropertyError.
    b.Property("Position", &TThing::Position);
    // The declared default repeats the initial value of FWrap; change the two together.
    b.Property("Wrap", &TThing::Wrap, &TThing::SetWrap).Default(TWrap::Fit);
    b.Property("Flags", &TThing::Flags, &TThing::SetFlags);
    b.Property("Small", &TThing::Small, &TThing::SetSmall);
    b.Property("OnChange", &TThing::OnChange, &TThing::OnChange);
    b.Property("Lines", &TThing::Lines, &TThing::Lines);
    b.Method("Handler", &TThing::Handler);
    // The member is a unique_ptr, yet the field reads as the plain TPos pointer it holds.
    b.Field("FPosition", &TThing::FPosition);
    b.Field("Lines", &TThing::Lines);
    b.Field("Plain", &TThing::Plain);
}

// Redeclares Y (its setter writes twice the value) and adds Z.
class TPosZ : public TPos {
    FMX_CLASS(TPosZ, TPos)
public:
    // Goes through the inherited setter because FY is private to TPos. Writing 3 stores 6, which
    // tells the tests which class's property was used.
    void SetYTwice(float v) { SetY(2 * v); }
    float Z = 0;
};

FMX_IMPLEMENT_CLASS(TPosZ, "Tests.Rtti")
{
    b.Property("Z", &TPosZ::Z, &TPosZ::Z);
    // The name differs from the inherited "Y" in case alone, and still replaces it instead of
    // adding a second property.
    b.Property("y", &TPosZ::Y, &TPosZ::SetYTwice);
}

// Refers to an object it does not own.
class TLink : public TComponent {
    FMX_CLASS(TLink, TComponent)
public:
    using TComponent::TComponent;
    TPos* Target() const { return FTarget; }
    // Stores the bare pointer and takes no ownership: the caller keeps the target alive for as
    // long as the link may be followed.
    void SetTarget(TPos* v) { FTarget = v; }

private:
    TPos* FTarget = nullptr;
};

FMX_IMPLEMENT_CLASS(TLink, "Tests.Rtti")
{
    b.Property("Target", &TLink::Target, &TLink::SetTarget);
}

// Owns a part it may throw away and build anew, of its own class or of a derived one.
class TAssembly : public TComponent {
    FMX_CLASS(TAssembly, TComponent)
public:
    explicit TAssembly(TComponent* AOwner) : TComponent(AOwner), FPart(Create<TPos>()) {}
    TPos* Part() const { return FPart.get(); }
    // The new part is created before reset frees the old one, so the two never share an address
    // within one call.
    void Rebuild(bool derived) { FPart.reset(derived ? Create<TPosZ>() : Create<TPos>()); }

private:
    TObjectPtr<TPos> FPart;
};

FMX_IMPLEMENT_CLASS(TAssembly, "Tests.Rtti")
{
    // Marked as owned, unlike TThing's Position. The test of a kept path through an owned part
    // depends on this mark.
    b.Property("Part", &TAssembly::Part).Owned();
}

} // namespace rttitest

using namespace rttitest;

TEST(RttiTest, PropertiesAreReachedByNameAndDottedPath)
{
    TObjectPtr<TThing> thing(Create<TThing>(nullptr));
    // 2.5 has an exact float form, so the comparisons below can ask for equality.
    SetProp<float>(thing.get(), "Position.Y", 2.5f);
    EXPECT_EQ(thing->Position()->Y(), 2.5f);
    EXPECT_EQ(GetProp<float>(thing.get(), "position.y"), 2.5f);
    SetProp(thing.get(), "Position.Point", TVec{1, 2, 3});
    EXPECT_EQ(thing->Position()->X(), 1.0f);
    SetProp(thing.get(), "Wrap", TWrap::Stretch);
    SetProp(thing.get(), "Flags", TFlags{TFlag::IgnoreBlur, TFlag::IgnoreLight});
    EXPECT_EQ(GetPropValue(thing.get(), "Flags").ToString(), "[IgnoreBlur,IgnoreLight]");
    EXPECT_EQ(GetPropValue(thing.get(), "Wrap").ToString(), "Stretch");
    SetProp(thing.get(), "Name", std::string("Thing1"));
    EXPECT_EQ(thing->Name(), "Thing1");

    // Typed access skips the typed value; it is offered only for the property's own type.
    TObject* holder = nullptr;
    const TPropInfo* property = nullptr;
    // The holder comes back as the object that has the last property of the path, here the
    // position and not the thing. Reads and writes must be given that holder.
    ASSERT_TRUE(FindPropPath(thing.get(), "Position.X", holder, property));
    EXPECT_EQ(holder, thing->Position());
    ASSERT_NE(property->Typed<float>(), nullptr);
    // The property is a float, and typed access does not convert, so asking for double gives null.
    EXPECT_EQ(property->Typed<double>(), nullptr);
    property->Typed<float>()->Set(holder, 7.0f);
    EXPECT_EQ(thing->Position()->X(), 7.0f);
}

TEST(RttiTest, BadPathsAndValuesRaise)
{
    TObjectPtr<TThing> thing(Create<TThing>(nullptr));
    EXPECT_THROW(GetPropValue(thing.get(), "Nothing"), EPropertyError);
    // Wrap is an enumeration, so the path cannot go on below it.
    EXPECT_THROW(GetPropValue(thing.get(), "Wrap.X"), EPropertyError);
    // The cast gives the null a type for the template. The call raises because Position has no
    // setter.
    EXPECT_THROW(SetProp(thing.get(), "Position", static_cast<TPos*>(nullptr)), EPropertyError);
    // One past the top of a std::uint8_t: the value is refused, not wrapped round to 0, and 255
    // below is still accepted.
    EXPECT_THROW(SetProp(thing.get(), "Small", 256), EInvalidCast);
    // Even the name of a valid member is refused, as a string is not turned into an enumeration
    // value here.
    EXPECT_THROW(SetProp(thing.get(), "Wrap", std::string("Fit")), EInvalidCast);
    // IgnoreBlur stands second in its list just as Fit does in TWrap; the type of the value
    // decides, not its position.
    EXPECT_THROW(SetPropValue(thing.get(), "Wrap", TValue::From(TFlag::IgnoreBlur)), EInvalidCast);
    SetProp(thing.get(), "Small", 255);
    EXPECT_EQ(thing->Small(), 255);
}

TEST(RttiTest, ClassDescriptionListsInheritedMembersFirst)
{
    const TMetaClass* meta = TThing::StaticClass();
    // Two inherited properties come before the six that TThing registers. Those two take indexes 0
    // and 1, Position takes 2, and Wrap therefore has index 3. The assertion stops the test before
    // the list is indexed.
    ASSERT_GE(meta->Properties().size(), 8u);
    EXPECT_EQ(meta->Properties()[0]->Name(), "Name");
    EXPECT_EQ(meta->FindProperty("wrap")->Index(), 3);
    EXPECT_EQ(meta->FindProperty("Wrap")->Default().ToString(), "Fit");
    // No default was declared for Small, and it reads as 0, which is also the initial value of
    // FSmall.
    EXPECT_EQ(meta->FindProperty("Small")->Default().AsOrdinal(), 0);
    EXPECT_FALSE(meta->FindProperty("Name")->IsStored(nullptr));
    EXPECT_FALSE(meta->FindProperty("Position")->IsWritable());
    EXPECT_EQ(meta->FindProperty("Position")->PropType()->ClassType(), TPos::StaticClass());
    EXPECT_EQ(meta->FindProperty("OnChange")->Kind(), TTypeKind::tkMethod);
    EXPECT_EQ(meta->FindProperty("Lines")->Kind(), TTypeKind::tkDynArray);
    EXPECT_EQ(TypeInfoOf<TVec>()->Name(), "TVec");
    EXPECT_EQ(TypeInfoOf<bool>()->EnumValue("true"), 1);

    // Fields: an owned object reads as its pointer; parameterised types show in the name.
    TObjectPtr<TThing> thing(Create<TThing>(nullptr));
    EXPECT_EQ(meta->FindField("FPosition")->GetValue(thing.get()).AsObject(), thing->Position());
    // Looks for the bracket alone, so the test does not depend on how the full type name is
    // spelled.
    EXPECT_NE(meta->FindField("Lines")->TypeName().find('<'), std::string::npos);
    TVec vec;
    thing->Plain = &vec;
    const TFieldInfo* plain = meta->FindField("Plain");
    EXPECT_EQ(plain->Kind(), TTypeKind::tkPointer);
    EXPECT_EQ(plain->GetValue(thing.get()).AsType<TVec*>(), &vec);
    EXPECT_TRUE(plain->GetValue(thing.get()) == TValue::From(&vec));
}

TEST(RttiTest, ARedeclaredPropertyTakesThePlaceOfTheInheritedOne)
{
    const TMetaClass* base = TPos::StaticClass();
    const TMetaClass* derived = TPosZ::StaticClass();
    // TPosZ registers two properties, but its y takes over an existing place, so the list grows by
    // one.
    ASSERT_EQ(derived->Properties().size(), base->Properties().size() + 1);
    const TPropInfo* y = derived->FindProperty("Y");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->DeclaringClass(), derived);
    EXPECT_EQ(y->Name(), "y");
    EXPECT_EQ(y->Index(), base->FindProperty("y")->Index());
    EXPECT_EQ(derived->Properties()[static_cast<std::size_t>(y->Index())], y);
    EXPECT_EQ(base->FindProperty("Y")->DeclaringClass(), base);
    // An added property goes after the inherited ones, so its index equals the number of
    // properties in the base class.
    EXPECT_EQ(derived->FindProperty("z")->Index(), static_cast<int>(base->Properties().size()));
    EXPECT_EQ(derived->FindProperty("W"), nullptr);
}

// A kept path calls the getters on the way each time and answers the property of the class it
// meets: another target, a target of a derived class, none, and another root class.
TEST(RttiTest, AKeptPathFollowsTheObjectsOnTheWayAndTheirClasses)
{
    TObjectPtr<TLink> link(Create<TLink>(nullptr));
    TObjectPtr<TPos> first(Create<TPos>()), second(Create<TPos>());
    TObjectPtr<TPosZ> derived(Create<TPosZ>());
    TPropPath path("target.Y");
    TObject* holder = nullptr;
    const TPropInfo* property = nullptr;
    EXPECT_FALSE(path.Find(link.get(), holder, property)); // nil on the way

    const struct {
        TPos* Target;
        // What Y reads after 3 is written: 6 through TPosZ's doubling setter, 3 otherwise. The
        // last step returns to a plain TPos, where a property kept from the derived class would
        // wrongly give 6.
        float Written;
    } steps[] = {{first.get(), 3}, {second.get(), 3}, {derived.get(), 6}, {first.get(), 3}};
    for (const auto& step : steps) {
        link->SetTarget(step.Target);
        ASSERT_TRUE(path.Find(link.get(), holder, property)) << step.Target->ClassName();
        EXPECT_EQ(holder, step.Target);
        property->SetValue(holder, TValue::From(3.0f));
        EXPECT_EQ(step.Target->Y(), step.Written) << step.Target->ClassName();
    }
    link->SetTarget(nullptr);
    EXPECT_FALSE(path.Find(link.get(), holder, property));

    TObjectPtr<TThing> thing(Create<TThing>(nullptr));
    EXPECT_FALSE(path.Find(thing.get(), holder, property)); // TThing has no Target
    // The same path object takes a new path, and must let go of what it found for the former one.
    path.SetPath("Position.Y");
    ASSERT_TRUE(path.Find(thing.get(), holder, property));
    EXPECT_EQ(holder, thing->Position());
    EXPECT_FALSE(path.Find(nullptr, holder, property));
}

// Through an owned part the kept path calls no getter, yet a part thrown away and built anew
// (of another class or not), or a freed instance whose place a new one takes, is found again:
// the kept end is never written once its object is gone.
TEST(RttiTest, AKeptPathThroughAnOwnedPartFindsAPartBuiltAnew)
{
    TObjectPtr<TAssembly> assembly(Create<TAssembly>(nullptr));
    TPropPath path("Part.Y");
    TObject* holder = nullptr;
    const TPropInfo* property = nullptr;
    // A failed ASSERT_TRUE leaves this lambda and not the test, and it needs the lambda to return
    // nothing.
    const auto write = [&](TAssembly* instance, float value) {
        ASSERT_TRUE(path.Find(instance, holder, property));
        EXPECT_EQ(holder, instance->Part());
        property->SetValue(holder, TValue::From(value));
    };
    write(assembly.get(), 1);
    write(assembly.get(), 2); // the kept end
    EXPECT_EQ(assembly->Part()->Y(), 2);

    const struct {
        bool Derived;
        float Read; // TPosZ's Y writes twice the value
    } rebuilds[] = {{true, 6}, {false, 3}, {false, 3}};
    for (const auto& rebuild : rebuilds) {
        assembly->Rebuild(rebuild.Derived);
        write(assembly.get(), 3);
        EXPECT_EQ(assembly->Part()->Y(), rebuild.Read) << rebuild.Derived;
    }

    // Freed before the next one is created, so the new assembly may land at the same address.
    assembly.reset();
    TObjectPtr<TAssembly> next(Create<TAssembly>(nullptr));
    write(next.get(), 4);
    EXPECT_EQ(next->Part()->Y(), 4);
}

TEST(RttiTest, PublishedMethodsBindToEventsOfTheirType)
{
    TObjectPtr<TThing> thing(Create<TThing>(nullptr));
    const TMethodInfo* method = thing->ClassType()->FindMethod("handler");
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->EventType(), TypeInfoOf<TNotifyEvent>());
    SetPropValue(thing.get(), "OnChange", method->Bind(thing.get()));
    thing->OnChange(thing.get());
    EXPECT_EQ(thing->Calls, 1);
    // Events bound to the same object and method compare equal; one made from a lambda does not
    // equal them.
    EXPECT_TRUE(thing->OnChange == TNotifyEvent(thing.get(), &TThing::Handler));
    EXPECT_FALSE(thing->OnChange == TNotifyEvent([](TObject*) {}));
}

TEST(RttiTest, ClassRegistryFindsShortAndQualifiedNames)
{
    RegisterClasses({TThing::StaticClass(), TPos::StaticClass()});
    EXPECT_EQ(GetClass("tthing"), TThing::StaticClass());
    EXPECT_EQ(GetClass("Tests.Rtti.TThing"), TThing::StaticClass());
    EXPECT_EQ(FindClass("TThing", TComponent::StaticClass()), TThing::StaticClass());
    // TPos is registered but does not descend from TComponent, so it raises the same error as a
    // name that is missing.
    EXPECT_THROW(FindClass("TPos", TComponent::StaticClass()), EClassNotFound);
    EXPECT_THROW(FindClass("TMissing"), EClassNotFound);
    RegisterClass(TThing::StaticClass()); // again: nothing happens
    const std::vector<TClass> listed = RegisteredClasses();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), TThing::StaticClass()), 1);
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(),
                               [](TClass a, TClass b) { return a->ClassName() < b->ClassName(); }));
    UnRegisterClass(TThing::StaticClass());
    EXPECT_EQ(GetClass("TThing"), nullptr);
    const std::vector<TClass> after = RegisteredClasses();
    EXPECT_EQ(std::count(after.begin(), after.end(), TThing::StaticClass()), 0);
    // Leaves the registry without this test's classes for the tests that run later in the process.
    UnRegisterClass(TPos::StaticClass());
}
