// The component duplicator on a small family of reflected classes: references inside the tree
// follow to the copies (through their setters), outside ones stay unset, ignored classes map to
// themselves, constructor-made sub-objects and published parts and collections take the
// source's values, parameterised lists are never assigned, parents follow the copies, and a
// copy whose name is taken in its owner gets a new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <unordered_set>
#include <vector>

#include "LogCapture.h"

#include "Fmx.Classes.h"
#include "Fmx.Collections.h"
#include "Zorvane.Utils.Duplication.h"

using namespace zorvane;

namespace {

// A value the copy's constructor makes itself.
class TDupPart : public fmx::TPersistent {
    FMX_CLASS(TDupPart, fmx::TPersistent)
public:
    int Value = 0;
    int Assigns = 0;
    void Assign(fmx::TPersistent* Source) override
    {
        if (auto* part = dynamic_cast<TDupPart*>(Source)) {
            Value = part->Value;
            ++Assigns;
        } else {
            fmx::TPersistent::Assign(Source);
        }
    }
};
FMX_IMPLEMENT_CLASS(TDupPart, "DuplicationTest") {}

// A parameterised list: it has an Assign, but its type name shows "<".
template <class T>
class TDupList : public TDupPart {
};

// Shared data that is no object of the class tree (as a definition is).
struct TDupData {
    int Users = 0;
};

class TDupNode : public fmx::TFmxObject, public IDuplicatable {
    FMX_CLASS(TDupNode, fmx::TFmxObject)
public:
    explicit TDupNode(fmx::TComponent* AOwner)
        : fmx::TFmxObject(AOwner), FPart(fmx::MakeObject<TDupPart>()), FList(fmx::MakeObject<TDupList<int>>())
    {
    }
    void DoDuplicate(fmx::TObject* ASource, TZorvaneDuplicator* ADuplicator) override
    {
        DuplicatedFrom = ASource;
        Peer = ADuplicator->FindClone(ASource) == this ? FPeer : nullptr;
    }

    int FNumber = 0;
    std::string FText;
    TDupNode* FPeer = nullptr;
    TDupNode* FWeakPeer = nullptr;
    fmx::TComponent* FOutside = nullptr;
    fmx::TObjectPtr<TDupPart> FPart;
    fmx::TObjectPtr<TDupList<int>> FList;
    std::vector<int> FArray;
    TDupData* FDef = nullptr;
    // Not registered: never copied.
    int FUnregistered = 0;
    fmx::TObject* DuplicatedFrom = nullptr;
    TDupNode* Peer = nullptr;
};
FMX_IMPLEMENT_CLASS(TDupNode, "DuplicationTest")
{
    b.Field("FNumber", &TDupNode::FNumber);
    b.Field("FText", &TDupNode::FText);
    b.Field("FPeer", &TDupNode::FPeer);
    b.Field("FWeakPeer", &TDupNode::FWeakPeer).Attributes({fmx::TFieldAttribute::Weak});
    b.Field("FOutside", &TDupNode::FOutside);
    b.Field("FPart", &TDupNode::FPart);
    b.Field("FList", &TDupNode::FList);
    b.Field("FArray", &TDupNode::FArray);
    b.Field("FDef", &TDupNode::FDef);
}

class TDupIgnored : public TDupNode {
    FMX_CLASS(TDupIgnored, TDupNode)
public:
    using TDupNode::TDupNode;
};
FMX_IMPLEMENT_CLASS(TDupIgnored, "DuplicationTest") {}

// A node whose constructor makes an owned sub-component.
class TDupHolder : public TDupNode {
    FMX_CLASS(TDupHolder, TDupNode)
public:
    explicit TDupHolder(fmx::TComponent* AOwner) : TDupNode(AOwner)
    {
        FSub = fmx::Create<TDupNode>(this);
        FSub->SetName("Sub");
        FSub->SetSubComponent(true);
    }
    TDupNode* FSub = nullptr;
};
FMX_IMPLEMENT_CLASS(TDupHolder, "DuplicationTest")
{
    b.Field("FSub", &TDupHolder::FSub);
}

// An item naming a node, as a pass names the controls it filters.
class TDupLinkItem : public fmx::TCollectionItem {
    FMX_CLASS(TDupLinkItem, fmx::TCollectionItem)
public:
    explicit TDupLinkItem(fmx::TCollection* ACollection) : fmx::TCollectionItem(ACollection) { ++Made; }
    TDupNode* Target() const { return FTarget; }
    void SetTarget(TDupNode* AValue) { FTarget = AValue; }
    int Weight() const { return FWeight; }
    void SetWeight(int AValue) { FWeight = AValue; }
    void Assign(fmx::TPersistent* Source) override
    {
        if (auto* item = dynamic_cast<TDupLinkItem*>(Source)) {
            FTarget = item->FTarget;
            FWeight = item->FWeight;
            ++Assigns;
        } else {
            fmx::TCollectionItem::Assign(Source);
        }
    }

    int Assigns = 0;
    // Items made in the process.
    static inline int Made = 0;

private:
    TDupNode* FTarget = nullptr;
    int FWeight = 0;
};
FMX_IMPLEMENT_CLASS(TDupLinkItem, "DuplicationTest")
{
    b.Property("Target", &TDupLinkItem::Target, &TDupLinkItem::SetTarget);
    b.Property("Weight", &TDupLinkItem::Weight, &TDupLinkItem::SetWeight);
}

// A node referring to another through a published property whose setter asks to hear of its
// target's freeing, as a mesh does of its material source; with a published collection and a
// published part that register no fields.
class TDupLinked : public TDupNode {
    FMX_CLASS(TDupLinked, TDupNode)
public:
    explicit TDupLinked(fmx::TComponent* AOwner)
        : TDupNode(AOwner), FLinks(fmx::MakeObject<fmx::TOwnedCollection>(this, TDupLinkItem::StaticClass())),
          FPose(fmx::MakeObject<TDupPart>())
    {
    }
    TDupNode* Link() const { return FLink; }
    void SetLink(TDupNode* AValue)
    {
        FLink = AValue;
        ++LinkSets;
        if (AValue != nullptr)
            AValue->FreeNotification(this);
    }
    fmx::TOwnedCollection* Links() const { return FLinks.get(); }
    TDupPart* Pose() const { return FPose.get(); }
    void AddLink(TDupNode* ATarget) { static_cast<TDupLinkItem*>(FLinks->Add())->SetTarget(ATarget); }
    TDupNode* LinkTarget(int AIndex) const { return static_cast<TDupLinkItem*>(FLinks->Items(AIndex))->Target(); }
    void Notification(fmx::TComponent* AComponent, fmx::TOperation Operation) override
    {
        TDupNode::Notification(AComponent, Operation);
        if (Operation == fmx::TOperation::opRemove && AComponent == FLink)
            FLink = nullptr;
    }

    TDupNode* FLink = nullptr;
    int LinkSets = 0;

protected:
    fmx::TObjectPtr<fmx::TOwnedCollection> FLinks;
    fmx::TObjectPtr<TDupPart> FPose;
};
FMX_IMPLEMENT_CLASS(TDupLinked, "DuplicationTest")
{
    b.Property("Link", &TDupLinked::Link, &TDupLinked::SetLink);
    b.Property("Links", &TDupLinked::Links);
    b.Property("Pose", &TDupLinked::Pose);
    b.Field("FLink", &TDupLinked::FLink);
}

// A node whose published part is carried by a field too (as a material source's slots are),
// and whose published values' setters change its collection: Slots makes its items anew,
// Heavy sets their weights in place, as a material's switches change its slots.
class TDupSlotted : public TDupLinked {
    FMX_CLASS(TDupSlotted, TDupLinked)
public:
    using TDupLinked::TDupLinked;
    int Slots() const { return FSlots; }
    void SetSlots(int AValue)
    {
        FSlots = AValue;
        Links()->Clear();
        for (int i = 0; i < AValue; ++i)
            Links()->Add();
    }
    bool Heavy() const { return FHeavy; }
    void SetHeavy(bool AValue)
    {
        FHeavy = AValue;
        for (int i = 0; i < Links()->Count(); ++i)
            static_cast<TDupLinkItem*>(Links()->Items(i))->SetWeight(AValue ? 10 : 0);
    }

private:
    int FSlots = 0;
    bool FHeavy = false;
};
FMX_IMPLEMENT_CLASS(TDupSlotted, "DuplicationTest")
{
    b.Property("Slots", &TDupSlotted::Slots, &TDupSlotted::SetSlots).Stored(false);
    b.Property("Heavy", &TDupSlotted::Heavy, &TDupSlotted::SetHeavy).Stored(false);
    b.Field("FPose", &TDupSlotted::FPose);
}

template <class T = TDupNode>
T* Node(fmx::TComponent* AOwner, const std::string& AName, fmx::TFmxObject* AParent = nullptr)
{
    T* node = fmx::Create<T>(AOwner);
    node->SetName(AName);
    if (AParent != nullptr)
        node->SetParent(AParent);
    return node;
}

// A node that builds what it owns anew once it is given its source, as a model builds its nodes
// anew once it is given its assets manager: it frees what it owns and makes a TDupLinked of
// each name of Builds (none: it builds nothing).
class TDupRebuilder : public TDupNode {
    FMX_CLASS(TDupRebuilder, TDupNode)
public:
    using TDupNode::TDupNode;
    TDupNode* Source() const { return FSource; }
    void SetSource(TDupNode* AValue)
    {
        FSource = AValue;
        if (AValue == nullptr || Builds.empty())
            return;
        DestroyComponents();
        for (const std::string& name : Builds)
            Node<TDupLinked>(this, name, this);
    }

    static inline std::vector<std::string> Builds;

private:
    fmx::TComponentRef<TDupNode> FSource;
};
FMX_IMPLEMENT_CLASS(TDupRebuilder, "DuplicationTest")
{
    b.Property("Source", &TDupRebuilder::Source, &TDupRebuilder::SetSource);
}

// Every component the owner holds, down its owner tree.
void OwnedTree(fmx::TComponent* AOwner, std::unordered_set<const fmx::TObject*>& AResult)
{
    AResult.insert(AOwner);
    for (fmx::TComponent* owned : AOwner->Components())
        OwnedTree(owned, AResult);
}

class DuplicationTest : public ::testing::Test {
protected:
    // Outside
    //   Root   (parented to Outside, owned by Scene)
    //     A    A.FPeer = B, B.FPeer = A (B made after A), A.FOutside = Outside
    //     B
    void SetUp() override
    {
        FScene.reset(fmx::Create<fmx::TComponent>(nullptr));
        FOutside = Node(FScene.get(), "Outside");
        FRoot = Node(FScene.get(), "Root", FOutside);
        FA = Node(FRoot, "A", FRoot);
        FB = Node(FRoot, "B", FRoot);
        FA->FPeer = FB;
        FB->FPeer = FA;
        FA->FWeakPeer = FB;
        FA->FOutside = FOutside;
        FA->FNumber = 7;
        FA->FText = "seven";
        FA->FPart->Value = 3;
        FA->FList->Value = 5;
        FA->FArray = {1, 2};
        FA->FDef = &FData;
        FA->FUnregistered = 9;
    }

    fmx::TObjectPtr<fmx::TComponent> FScene;
    TDupNode* FOutside = nullptr;
    TDupNode* FRoot = nullptr;
    TDupNode* FA = nullptr;
    TDupNode* FB = nullptr;
    TDupData FData;
};

} // namespace

TEST_F(DuplicationTest, FieldsFollowTheirRules)
{
    fmx::TObjectPtr<fmx::TComponent> target(fmx::Create<fmx::TComponent>(nullptr));
    zvtest::TLogCapture log;
    fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
    auto* root = static_cast<TDupNode*>(duplicator->Duplicate(FRoot, target.get(), {}));
    ASSERT_NE(root, FRoot);
    EXPECT_EQ(root->Owner(), target.get());
    EXPECT_EQ(root->Name(), "Root");
    auto* a = dynamic_cast<TDupNode*>(root->FindComponent("A"));
    auto* b = dynamic_cast<TDupNode*>(root->FindComponent("B"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, FA);

    // Mutual references point at the copies, whichever was copied first; so does one that
    // waited (weak: never assigned, set once its target's copy appeared).
    EXPECT_EQ(a->FPeer, b);
    EXPECT_EQ(b->FPeer, a);
    EXPECT_EQ(a->FWeakPeer, b);
    // A reference outside the tree stays as the copy's constructor left it.
    EXPECT_EQ(a->FOutside, nullptr);
    // Values by value, shared data shared, unregistered fields left.
    EXPECT_EQ(a->FNumber, 7);
    EXPECT_EQ(a->FText, "seven");
    EXPECT_EQ(a->FDef, &FData);
    EXPECT_EQ(a->FUnregistered, 0);
    // The copy's own sub-object took the source's values; the parameterised list did not.
    EXPECT_NE(a->FPart.get(), FA->FPart.get());
    EXPECT_EQ(a->FPart->Value, 3);
    EXPECT_NE(a->FList.get(), FA->FList.get());
    EXPECT_EQ(a->FList->Value, 0);
    EXPECT_TRUE(a->FArray.empty());

    // Parents follow the copies; the root's source parent is outside, so it stays unset.
    EXPECT_EQ(a->Parent(), root);
    EXPECT_EQ(b->Parent(), root);
    EXPECT_EQ(root->Parent(), nullptr);
    // Every copy's hook ran with its source, right after that copy and its own tree were made:
    // A's peer was still waiting for B's copy then, B's found A's.
    EXPECT_EQ(root->DuplicatedFrom, FRoot);
    EXPECT_EQ(a->DuplicatedFrom, FA);
    EXPECT_EQ(a->Peer, nullptr);
    EXPECT_EQ(b->Peer, a);

    const std::vector<std::string> lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "<NOTICE> DynArray field ignored TDupNode.FArray"), lines.end());
    EXPECT_EQ(lines.back(),
              "<WARNING> failed to resolve parent object - duplicated object not found for TDupNode.Root");
    EXPECT_EQ(duplicator->ObjectMap().Count(), 3u);
    // The outside reference still waits; nothing ever sets it.
    EXPECT_TRUE(std::any_of(duplicator->LateResolve().begin(), duplicator->LateResolve().end(),
                            [&](const TZorvaneLateResolveEntry& e) { return e.Source == FOutside && e.Ref == a; }));
}

TEST_F(DuplicationTest, IgnoredClassesMapToThemselves)
{
    auto* ignored = Node<TDupIgnored>(FRoot, "Ignored", FRoot);
    FA->FPeer = ignored;
    fmx::TObjectPtr<fmx::TComponent> target(fmx::Create<fmx::TComponent>(nullptr));
    zvtest::TLogCapture log;
    fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
    duplicator->IgnoreClasses().push_back(TDupIgnored::StaticClass());
    EXPECT_TRUE(duplicator->ClassIgnored(TDupIgnored::StaticClass()));
    EXPECT_FALSE(duplicator->ClassIgnored(TDupNode::StaticClass()));
    auto* root = static_cast<TDupNode*>(duplicator->Duplicate(FRoot, target.get(), {}));
    auto* a = dynamic_cast<TDupNode*>(root->FindComponent("A"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->FPeer, ignored);
    EXPECT_EQ(root->FindComponent("Ignored"), nullptr);
    EXPECT_EQ(ignored->Owner(), FRoot);
    const std::vector<std::string> lines = log.Lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "<WARNING> [RawDuplicate] Class ignored for duplication TDupIgnored"),
        lines.end());
    // Mapping a source twice is the dictionary's error.
    EXPECT_THROW(duplicator->AddObjectMap(FA, a), fmx::EListError);
}

// An object of an ignored class is its own copy outside the copied tree too: the copy refers
// to it as its source does.
TEST_F(DuplicationTest, IgnoredClassesOutsideTheTreeStay)
{
    auto* ignored = Node<TDupIgnored>(FScene.get(), "Ignored");
    FA->FOutside = ignored;
    auto* linked = Node<TDupLinked>(FRoot, "Linked", FRoot);
    linked->SetLink(ignored);
    fmx::TObjectPtr<fmx::TComponent> target(fmx::Create<fmx::TComponent>(nullptr));
    fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
    duplicator->IgnoreClasses().push_back(TDupIgnored::StaticClass());
    auto* root = static_cast<TDupNode*>(duplicator->Duplicate(FRoot, target.get(), {}));
    auto* a = dynamic_cast<TDupNode*>(root->FindComponent("A"));
    auto* linkedCopy = dynamic_cast<TDupLinked*>(root->FindComponent("Linked"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(linkedCopy, nullptr);
    EXPECT_EQ(a->FOutside, ignored);
    EXPECT_EQ(linkedCopy->Link(), ignored);
    EXPECT_TRUE(std::none_of(duplicator->LateResolve().begin(), duplicator->LateResolve().end(),
                             [&](const TZorvaneLateResolveEntry& e) { return e.Source == ignored; }));
    ignored->Free();
    EXPECT_EQ(linkedCopy->Link(), nullptr) << "it hears of its freeing";
}

TEST_F(DuplicationTest, ConstructorMadeSubComponentsAreMappedNotCopied)
{
    auto* holder = Node<TDupHolder>(FRoot, "Holder", FRoot);
    holder->FSub->FNumber = 4;
    auto* child = Node(holder->FSub, "Child");
    child->FPeer = holder;
    fmx::TObjectPtr<fmx::TComponent> target(fmx::Create<fmx::TComponent>(nullptr));
    fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
    auto* root = static_cast<TDupNode*>(duplicator->Duplicate(FRoot, target.get(), {}));
    auto* copy = dynamic_cast<TDupHolder*>(root->FindComponent("Holder"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->ComponentCount(), 1) << "the sub-component is not made twice";
    EXPECT_EQ(duplicator->FindClone(holder->FSub), copy->FSub);
    // The sub-component's own children are copied below the copy's sub-component.
    auto* childCopy = dynamic_cast<TDupNode*>(copy->FSub->FindComponent("Child"));
    ASSERT_NE(childCopy, nullptr);
    EXPECT_EQ(childCopy->FPeer, copy);
}

TEST_F(DuplicationTest, CopyIntoTheSourcesOwnerIsRenamed)
{
    fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
    auto* copy = static_cast<TDupNode*>(duplicator->Duplicate(FA, FRoot, {}));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Owner(), FRoot);
    EXPECT_TRUE(std::regex_match(copy->Name(), std::regex("DupNode_[0-9a-f]{32}"))) << copy->Name();
    EXPECT_EQ(FA->Name(), "A");
    EXPECT_EQ(FRoot->FindComponent("A"), FA);
    // Its parent had no copy: the warning names the copy, and the caller sets it.
    EXPECT_EQ(copy->Parent(), nullptr);
    // Its peer is outside the copied tree: the copy's peer stays unset.
    EXPECT_EQ(copy->FPeer, nullptr);
}

// References set by the duplicator go through their properties' setters, so that a copy hears
// of its targets' freeing, wherever they are; one to an object the node owns and that was made
// after it survives the naming of that object's copy. Published parts and collections take
// the source's values, their references following to the copies.
TEST_F(DuplicationTest, ReferencesAreSetThroughTheirSettersAndParts)
{
    // Root
    //   Early { E }                 made before the linked nodes
    //   Own   Link = Mine, owning Mine (made after it); Links = E, Outside, T; Pose 3
    //   Near  Link = E              its target copied before it
    //   Far   Link = T              its target copied after it
    //   Late  { T }
    auto* early = Node(FRoot, "Early", FRoot);
    auto* e = Node(early, "E", early);
    auto* own = Node<TDupLinked>(FRoot, "Own", FRoot);
    auto* mine = Node(own, "Mine", own);
    auto* nearNode = Node<TDupLinked>(FRoot, "Near", FRoot);
    auto* far = Node<TDupLinked>(FRoot, "Far", FRoot);
    auto* late = Node(FRoot, "Late", FRoot);
    auto* t = Node(late, "T", late);
    own->SetLink(mine);
    nearNode->SetLink(e);
    far->SetLink(t);
    own->AddLink(e);
    own->AddLink(FOutside);
    own->AddLink(t);
    own->Pose()->Value = 3;

    fmx::TObjectPtr<fmx::TComponent> target(fmx::Create<fmx::TComponent>(nullptr));
    fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
    auto* root = static_cast<TDupNode*>(duplicator->Duplicate(FRoot, target.get(), {}));
    const auto copyOf = [&](fmx::TComponent* ASource) {
        return dynamic_cast<TDupNode*>(duplicator->FindClone(ASource));
    };
    auto* ownCopy = dynamic_cast<TDupLinked*>(copyOf(own));
    auto* nearCopy = dynamic_cast<TDupLinked*>(copyOf(nearNode));
    auto* farCopy = dynamic_cast<TDupLinked*>(copyOf(far));
    ASSERT_NE(ownCopy, nullptr);
    ASSERT_NE(nearCopy, nullptr);
    ASSERT_NE(farCopy, nullptr);
    ASSERT_NE(copyOf(mine), nullptr);
    EXPECT_EQ(copyOf(mine)->Owner(), ownCopy);
    EXPECT_EQ(copyOf(mine)->Name(), "Mine");
    EXPECT_EQ(ownCopy->Link(), copyOf(mine)) << "kept past the naming of its target's copy";
    EXPECT_EQ(nearCopy->Link(), copyOf(e));
    EXPECT_EQ(farCopy->Link(), copyOf(t));
    for (TDupLinked* copy : {ownCopy, nearCopy, farCopy})
        EXPECT_EQ(copy->LinkSets, 1) << copy->Name() << ": set once, through the setter";

    EXPECT_EQ(ownCopy->Pose()->Value, 3);
    ASSERT_EQ(ownCopy->Links()->Count(), 3);
    EXPECT_EQ(ownCopy->LinkTarget(0), copyOf(e));
    EXPECT_EQ(ownCopy->LinkTarget(1), FOutside) << "a node not copied stays";
    EXPECT_EQ(ownCopy->LinkTarget(2), copyOf(t)) << "set once its target's copy appeared";
    EXPECT_EQ(own->LinkTarget(0), e);

    // The copies of the other branches go: the linked copies heard of it.
    copyOf(early)->Free();
    copyOf(late)->Free();
    EXPECT_EQ(nearCopy->Link(), nullptr);
    EXPECT_EQ(farCopy->Link(), nullptr);
    EXPECT_EQ(root->FindComponent("Early"), nullptr);
}

// Each part of a copy takes its source's values once: a part its field and its property both
// carry, and a collection no setter touched, are assigned once; a collection that a published
// value's setter made anew, or whose items it changed in place, takes the source's items again.
TEST_F(DuplicationTest, EachPartIsAssignedOnceUnlessASetterChangedIt)
{
    struct TCase {
        const char* Name;
        bool SlotsMadeBySetter; // the items come from Slots, as a material's switches give slots
        bool Heavy;             // whose setter changes the items' weights in place
        int ItemsMade;          // by the copy: 2 by each Assign of the collection, 2 by Slots
    };
    for (const TCase& c :
         {TCase{"no setter touches the items", false, false, 2}, TCase{"a setter makes the items anew", true, false, 6},
          TCase{"a setter changes the items in place", false, true, 4}}) {
        SCOPED_TRACE(c.Name);
        auto* source = Node<TDupSlotted>(FRoot, "Slotted", FRoot);
        if (c.SlotsMadeBySetter) {
            source->SetSlots(2);
        } else {
            source->AddLink(nullptr);
            source->AddLink(nullptr);
        }
        source->SetHeavy(c.Heavy);
        for (int i = 0; i < 2; ++i) {
            auto* item = static_cast<TDupLinkItem*>(source->Links()->Items(i));
            item->SetTarget(i == 0 ? FA : FB);
            item->SetWeight(3 + i);
        }
        source->Pose()->Value = 5;

        fmx::TObjectPtr<fmx::TComponent> target(fmx::Create<fmx::TComponent>(nullptr));
        fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
        const int made = TDupLinkItem::Made;
        auto* copy = dynamic_cast<TDupSlotted*>(duplicator->Duplicate(source, target.get(), {}));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(TDupLinkItem::Made - made, c.ItemsMade);
        EXPECT_EQ(copy->Pose()->Value, 5);
        EXPECT_EQ(copy->Pose()->Assigns, 1) << "by its field, not again by its property";
        ASSERT_EQ(copy->Links()->Count(), 2);
        for (int i = 0; i < 2; ++i) {
            auto* item = static_cast<TDupLinkItem*>(copy->Links()->Items(i));
            EXPECT_EQ(item->Target(), i == 0 ? FA : FB) << i;
            EXPECT_EQ(item->Weight(), 3 + i) << i;
            EXPECT_EQ(item->Assigns, 1) << i;
        }
        source->Free();
    }
}

// A copy freed while the copy goes on (its owner builds it anew when a reference it waited for
// is set) leaves the duplicator: a reference to it, and a parent to give, find what its owner
// built in its place by its name, or none; what waited for the freed copy itself is dropped. The
// owner rebuilds once a node copied after it appears, or once a node below the freed copy
// appears, while the freed copy's own children are being copied.
TEST_F(DuplicationTest, ACopyFreedOnTheWayLeavesTheDuplicator)
{
    // Root
    //   A, B
    //   Child     parented to Made, whose copy is made later
    //   Builder   Source = Trigger or Deep; owns Made { Deep }, Made.Link = Late, Made.FPeer = Late
    //   Trigger
    //   User      Link = Made, FPeer = Made
    //   Late
    struct TCase {
        const char* Name;
        bool ByDeep;
        std::vector<std::string> Builds;
    };
    const std::vector<TCase> cases = {
        {"rebuilt after it was copied, under its name", false, {"Made"}},
        {"rebuilt after it was copied, under another name", false, {"Other"}},
        {"rebuilt while its children are copied, under its name", true, {"Made"}},
        {"rebuilt while its children are copied, under another name", true, {"Other"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* child = Node(FRoot, "Child");
        auto* builder = Node<TDupRebuilder>(FRoot, "Builder", FRoot);
        auto* made = Node<TDupLinked>(builder, "Made", builder);
        auto* deep = Node(made, "Deep", made);
        auto* trigger = Node(FRoot, "Trigger", FRoot);
        auto* user = Node<TDupLinked>(FRoot, "User", FRoot);
        auto* late = Node(FRoot, "Late", FRoot);
        child->SetParent(made);
        builder->SetSource(c.ByDeep ? deep : trigger);
        made->SetLink(late);
        made->FPeer = late;
        user->SetLink(made);
        user->FPeer = made;

        fmx::TObjectPtr<fmx::TComponent> target(fmx::Create<fmx::TComponent>(nullptr));
        zvtest::TLogCapture log;
        fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
        TDupRebuilder::Builds = c.Builds;
        auto* root = static_cast<TDupNode*>(duplicator->Duplicate(FRoot, target.get(), {}));
        TDupRebuilder::Builds.clear();
        ASSERT_NE(root, nullptr);
        auto* builderCopy = dynamic_cast<TDupRebuilder*>(root->FindComponent("Builder"));
        auto* userCopy = dynamic_cast<TDupLinked*>(root->FindComponent("User"));
        auto* childCopy = dynamic_cast<TDupNode*>(root->FindComponent("Child"));
        ASSERT_TRUE(builderCopy && userCopy && childCopy);
        ASSERT_EQ(builderCopy->ComponentCount(), 1) << "what it built, alone";
        auto* rebuilt = dynamic_cast<TDupNode*>(builderCopy->FindComponent("Made"));
        EXPECT_EQ(rebuilt != nullptr, c.Builds.front() == "Made");
        EXPECT_EQ(duplicator->FindClone(made), rebuilt);
        EXPECT_EQ(duplicator->FindClone(deep), nullptr);
        EXPECT_EQ(userCopy->Link(), rebuilt);
        EXPECT_EQ(userCopy->FPeer, rebuilt);
        EXPECT_EQ(childCopy->Parent(), rebuilt);
        if (rebuilt == nullptr) {
            const std::vector<std::string> lines = log.Lines();
            EXPECT_NE(std::find(lines.begin(), lines.end(),
                                "<WARNING> failed to resolve parent object - duplicated object not found for "
                                "TDupNode.Child"),
                      lines.end());
        }
        // The late node's copy, made after, reaches no freed copy: what waited for it went.
        ASSERT_NE(duplicator->FindClone(late), nullptr);

        // What the duplicator holds is still there: the sources and the objects their fields
        // hold, the copies, what waits.
        std::unordered_set<const fmx::TObject*> live;
        OwnedTree(FScene.get(), live);
        for (const fmx::TObject* component : std::vector<const fmx::TObject*>(live.begin(), live.end()))
            for (const fmx::TFieldInfo* field : component->ClassType()->Fields())
                if (field->FieldType() != nullptr && field->Kind() == fmx::TTypeKind::tkClass)
                    live.insert(field->GetValue(component).AsObject());
        OwnedTree(target.get(), live);
        for (const auto& [source, copy] : duplicator->ObjectMap()) {
            EXPECT_TRUE(live.contains(source));
            EXPECT_TRUE(live.contains(copy));
        }
        for (const auto& [copy, sourceParent] : duplicator->ResolveParent()) {
            EXPECT_TRUE(live.contains(copy));
            EXPECT_TRUE(live.contains(sourceParent));
        }
        for (const TZorvaneLateResolveEntry& entry : duplicator->LateResolve()) {
            EXPECT_TRUE(live.contains(entry.Ref));
            EXPECT_TRUE(entry.Source == nullptr || live.contains(entry.Source));
        }
        for (fmx::TComponent* node : {static_cast<fmx::TComponent*>(child), static_cast<fmx::TComponent*>(builder),
                                      static_cast<fmx::TComponent*>(trigger), static_cast<fmx::TComponent*>(user),
                                      static_cast<fmx::TComponent*>(late)})
            node->Free();
    }
}

TEST(FindComponentOfClassTest, ExactClassDepthFirst)
{
    fmx::TObjectPtr<fmx::TComponent> root(fmx::Create<fmx::TComponent>(nullptr));
    auto* first = Node(root.get(), "First");
    auto* deep = Node<TDupIgnored>(first, "Deep");
    auto* later = Node<TDupIgnored>(root.get(), "Later");
    EXPECT_EQ(FindComponentOfClass(root.get(), TDupIgnored::StaticClass()), deep);
    EXPECT_EQ(FindComponentOfClass(later, TDupIgnored::StaticClass()), later);
    EXPECT_EQ(FindComponentOfClass(root.get(), TDupNode::StaticClass()), first);
    EXPECT_EQ(FindComponentOfClass(root.get(), TDupHolder::StaticClass()), nullptr);
    EXPECT_EQ(FindComponentOfClass(nullptr, TDupNode::StaticClass()), nullptr);
}
