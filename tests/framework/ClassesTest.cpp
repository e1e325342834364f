#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Fmx.Classes.h"
#include "Fmx.LifeWatch.h"

using namespace fmx;

namespace {

std::vector<std::string>& Events()
{
    static std::vector<std::string> events;
    return events;
}

// A node that records its life, holds a reference to another component and clears it when
// told that component goes.
class TNode : public TFmxObject {
    FMX_CLASS(TNode, TFmxObject)
public:
    explicit TNode(TComponent* AOwner) : TFmxObject(AOwner) {}
    ~TNode() override { Events().push_back("delete " + Name()); }

    void AfterConstruction() override
    {
        TFmxObject::AfterConstruction();
        Setup();
    }
    void BeforeDestruction() override
    {
        Events().push_back("before " + Name() + " children=" + std::to_string(ChildrenCount()));
        TFmxObject::BeforeDestruction();
    }
    void Notification(TComponent* AComponent, TOperation Operation) override
    {
        TFmxObject::Notification(AComponent, Operation);
        if (Operation == TOperation::opRemove && AComponent == FLink)
            FLink = nullptr;
    }

    TComponent* Link() const { return FLink; }
    void SetLink(TComponent* value)
    {
        FLink = value;
        if (value != nullptr)
            value->FreeNotification(this);
    }
    std::string SetupBy;

protected:
    virtual void Setup() { SetupBy = "TNode"; }
    void DoAddObject(TFmxObject* AObject) override
    {
        TFmxObject::DoAddObject(AObject);
        Events().push_back("add " + AObject->Name() + " to " + Name());
    }
    void DoRemoveObject(TFmxObject* AObject) override
    {
        TFmxObject::DoRemoveObject(AObject);
        Events().push_back("remove " + AObject->Name() + " from " + Name() + (IsDestroying() ? " (destroying)" : ""));
    }

private:
    TComponent* FLink = nullptr;
};

FMX_IMPLEMENT_CLASS(TNode, "Tests.Classes") {}

class TDerivedNode : public TNode {
    FMX_CLASS(TDerivedNode, TNode)
public:
    using TNode::TNode;

protected:
    void Setup() override { SetupBy = "TDerivedNode"; }
};

FMX_IMPLEMENT_CLASS(TDerivedNode, "Tests.Classes") {}

// A root with a published field, as a form has one per component.
class TRoot : public TFmxObject {
    FMX_CLASS(TRoot, TFmxObject)
public:
    explicit TRoot(TComponent* AOwner) : TFmxObject(AOwner) {}
    TNode* Node1 = nullptr;
};

FMX_IMPLEMENT_CLASS(TRoot, "Tests.Classes")
{
    b.Field("Node1", &TRoot::Node1).Published();
}

// A component whose constructor fails after it has made an owned component.
class TFailing : public TComponent {
    FMX_CLASS(TFailing, TComponent)
public:
    explicit TFailing(TComponent* AOwner) : TComponent(AOwner)
    {
        Create<TNode>(this)->SetName("Inner");
        throw EInvalidOperation("constructor failed");
    }
};

FMX_IMPLEMENT_CLASS(TFailing, "Tests.Classes") {}

// Records what it is told of other components; listens to its owner when asked to.
class TListener : public TComponent {
    FMX_CLASS(TListener, TComponent)
public:
    explicit TListener(TComponent* AOwner, bool AListen = false) : TComponent(AOwner) { ListenToOwner(AListen); }
    void Listen(bool AValue) { ListenToOwner(AValue); }
    int Heard(const TComponent* AComponent, TOperation AOperation) const
    {
        return static_cast<int>(std::count(Told.begin(), Told.end(), std::make_pair(AComponent, AOperation)));
    }
    std::vector<std::pair<const TComponent*, TOperation>> Told;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override
    {
        TComponent::Notification(AComponent, Operation);
        Told.emplace_back(AComponent, Operation);
    }
};

FMX_IMPLEMENT_CLASS(TListener, "Tests.Classes") {}

// A listening component whose constructor fails.
class TFailingListener : public TListener {
    FMX_CLASS(TFailingListener, TListener)
public:
    explicit TFailingListener(TComponent* AOwner) : TListener(AOwner, true)
    {
        throw EInvalidOperation("constructor failed");
    }
};

FMX_IMPLEMENT_CLASS(TFailingListener, "Tests.Classes") {}

class TLoadAware : public TComponent {
    FMX_CLASS(TLoadAware, TComponent)
public:
    explicit TLoadAware(TComponent* AOwner) : TComponent(AOwner), LoadingInConstructor(IsLoading()) {}
    bool LoadingInConstructor;
};

FMX_IMPLEMENT_CLASS(TLoadAware, "Tests.Classes") {}

TNode* MakeNode(TComponent* owner, const std::string& name, TFmxObject* parent = nullptr)
{
    TNode* node = Create<TNode>(owner);
    node->SetName(name);
    if (parent != nullptr)
        node->SetParent(parent);
    return node;
}

class ClassesTest : public ::testing::Test {
protected:
    void SetUp() override { Events().clear(); }
};

} // namespace

TEST_F(ClassesTest, AfterConstructionDispatchesToTheMostDerivedClass)
{
    TObjectPtr<TNode> node(Create<TDerivedNode>(nullptr));
    EXPECT_EQ(node->SetupBy, "TDerivedNode");
    EXPECT_STREQ(node->ClassName(), "TDerivedNode");
    EXPECT_EQ(node->QualifiedClassName(), "Tests.Classes.TDerivedNode");
    EXPECT_TRUE(node->InheritsFrom(TFmxObject::StaticClass()));
    EXPECT_FALSE(node->InheritsFrom(TRoot::StaticClass()));
}

TEST_F(ClassesTest, OwnerFreesOwnedComponentsAndSiblingsLearnOfEachRemoval)
{
    TComponent* owner = Create<TComponent>(nullptr);
    TNode* a = MakeNode(owner, "A");
    TNode* b = MakeNode(owner, "B");
    TNode* c = MakeNode(owner, "C");
    a->SetLink(c);
    c->SetLink(a);
    ASSERT_EQ(owner->ComponentCount(), 3);
    EXPECT_EQ(owner->FindComponent("b"), b);

    c->Free();
    EXPECT_EQ(a->Link(), nullptr);
    EXPECT_EQ(owner->ComponentCount(), 2);

    Events().clear();
    owner->Free();
    // The last owned component goes first, each still whole when told it goes.
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"before B children=0", "delete B", "before A children=0", "delete A"}));
}

TEST_F(ClassesTest, FreeNotificationClearsReferencesAcrossOwners)
{
    TObjectPtr<TComponent> ownerA(Create<TComponent>(nullptr));
    TObjectPtr<TComponent> ownerB(Create<TComponent>(nullptr));
    TNode* user = MakeNode(ownerA.get(), "User");
    TNode* used = MakeNode(ownerB.get(), "Used");
    user->SetLink(used);

    used->Free();
    EXPECT_EQ(user->Link(), nullptr);

    // A removed free notification is not delivered.
    TNode* other = MakeNode(ownerB.get(), "Other");
    user->SetLink(other);
    other->RemoveFreeNotification(user);
    ownerB.reset();
    EXPECT_NE(user->Link(), nullptr);
}

// An owner passes what it is told of its components on to those that listen and to those that
// own a listener (which pass it on in turn); the others hear nothing of their siblings.
TEST_F(ClassesTest, OnlyListeningComponentsHearOfTheirOwnersComponents)
{
    TObjectPtr<TComponent> owner(Create<TComponent>(nullptr));
    TObjectPtr<TComponent> elsewhere(Create<TComponent>(nullptr));
    auto* quiet = Create<TListener>(owner.get());
    auto* loud = Create<TListener>(owner.get(), true);
    auto* holder = Create<TListener>(owner.get());
    auto* inner = Create<TListener>(holder, true);
    EXPECT_FALSE(quiet->ListensToOwner());
    EXPECT_TRUE(holder->ListensToOwner()) << "it owns a listener";

    TComponent* first = Create<TComponent>(owner.get());
    for (const TListener* told : {loud, holder, inner})
        EXPECT_EQ(told->Heard(first, TOperation::opInsert), 1);
    EXPECT_EQ(quiet->Heard(first, TOperation::opInsert), 0);

    // The inner one stops listening: so does its owner, which listens for it only.
    inner->Listen(false);
    EXPECT_FALSE(holder->ListensToOwner());
    first->Free();
    EXPECT_EQ(loud->Heard(first, TOperation::opRemove), 1);
    for (const TListener* silent : {quiet, holder, inner})
        EXPECT_EQ(silent->Heard(first, TOperation::opRemove), 0);

    // A listener taken over by another owner listens there, and a listener that fails to be
    // made leaves no trace in its owner's list. (What it heard before is let go of: a freed
    // component's address may come back for a new one.)
    loud->Told.clear();
    elsewhere->InsertComponent(loud);
    EXPECT_THROW(Create<TFailingListener>(owner.get()), EInvalidOperation);
    TComponent* second = Create<TComponent>(owner.get());
    TComponent* third = Create<TComponent>(elsewhere.get());
    EXPECT_EQ(loud->Heard(second, TOperation::opInsert), 0);
    EXPECT_EQ(loud->Heard(third, TOperation::opInsert), 1);
    // A listener hears of its own going, as the other listeners do.
    auto* last = Create<TListener>(elsewhere.get(), true);
    last->Free();
    EXPECT_EQ(loud->Heard(last, TOperation::opRemove), 1);
}

TEST_F(ClassesTest, ParentFreesChildrenWhoeverOwnsThem)
{
    TObjectPtr<TComponent> formOwner(Create<TComponent>(nullptr));
    TObjectPtr<TComponent> elsewhere(Create<TComponent>(nullptr));
    TNode* parent = MakeNode(formOwner.get(), "Parent");
    TNode* own = MakeNode(formOwner.get(), "Own", parent);
    TNode* foreign = MakeNode(elsewhere.get(), "Foreign", parent);
    MakeNode(formOwner.get(), "Grandchild", foreign);
    ASSERT_EQ(parent->ChildrenCount(), 2);
    EXPECT_EQ(own->Parent(), parent);

    Events().clear();
    parent->Free();
    // The parent is whole while its children go; the foreign child left its owner.
    EXPECT_EQ(Events().front(), "before Parent children=2");
    EXPECT_NE(std::find(Events().begin(), Events().end(), "remove Foreign from Parent (destroying)"), Events().end());
    EXPECT_EQ(Events().back(), "delete Parent");
    EXPECT_EQ(elsewhere->ComponentCount(), 0);
    EXPECT_EQ(formOwner->ComponentCount(), 0);
}

// Children kept stay in their places; freeing one child may free others before it.
TEST_F(ClassesTest, DeleteChildrenKeepsTheChildrenItIsToldToKeep)
{
    TObjectPtr<TComponent> owner(Create<TComponent>(nullptr));
    TNode* parent = MakeNode(owner.get(), "Parent");
    TNode* first = MakeNode(owner.get(), "KeptFirst", parent);
    MakeNode(owner.get(), "Plain", parent);
    TNode* kept = MakeNode(owner.get(), "Kept", parent);
    TNode* last = MakeNode(owner.get(), "Last", parent);
    parent->InsertObject(1, MakeNode(last, "OwnedByLast"));
    parent->DeleteChildren([](const TFmxObject* AChild) { return AChild->Name().rfind("Kept", 0) == 0; });
    EXPECT_EQ(parent->Children(), (std::vector<TFmxObject*>{first, kept}));
    EXPECT_EQ(owner->ComponentCount(), 3);
    parent->DeleteChildren();
    EXPECT_EQ(parent->ChildrenCount(), 0);
}

// A set of watches hears of each object it watches going, once, before anything else can take the
// object's place; objects forgotten or watched by another set are not its business.
TEST_F(ClassesTest, LifeWatchSetHearsOfEachWatchedObjectGoing)
{
    TObjectPtr<TComponent> owner(Create<TComponent>(nullptr));
    std::vector<const TObject*> heard;
    TLifeWatchSet outer([&](const TObject* AGone) { heard.push_back(AGone); });
    TNode* watched = MakeNode(owner.get(), "Watched");
    TNode* forgotten = MakeNode(owner.get(), "Forgotten");
    TNode* otherSets = MakeNode(owner.get(), "OtherSets");
    outer.Watch(watched);
    outer.Watch(watched);
    outer.Watch(forgotten);
    outer.Forget(forgotten);
    outer.Watch(nullptr);
    {
        std::vector<const TObject*> innerHeard;
        TLifeWatchSet inner([&](const TObject* AGone) { innerHeard.push_back(AGone); });
        inner.Watch(otherSets);
        inner.Watch(watched);
        watched->Free();
        EXPECT_EQ(innerHeard, std::vector<const TObject*>{watched});
    }
    EXPECT_EQ(heard, std::vector<const TObject*>{watched});
    EXPECT_FALSE(outer.Watches(watched));
    // The inner set, gone, left the outer one to hear alone.
    outer.Watch(otherSets);
    otherSets->Free();
    forgotten->Free();
    EXPECT_EQ(heard, (std::vector<const TObject*>{watched, otherSets}));
}

TEST_F(ClassesTest, OwnerOfAChildParentedElsewhereUnlinksItFromItsParent)
{
    TObjectPtr<TComponent> ownerA(Create<TComponent>(nullptr));
    TComponent* ownerB = Create<TComponent>(nullptr);
    TNode* parent = MakeNode(ownerA.get(), "Parent");
    MakeNode(ownerB, "Child", parent);
    ASSERT_EQ(parent->ChildrenCount(), 1);

    ownerB->Free();
    EXPECT_EQ(parent->ChildrenCount(), 0);
    EXPECT_NE(std::find(Events().begin(), Events().end(), "remove Child from Parent"), Events().end());
}

TEST_F(ClassesTest, ReparentingMovesTheChildAndCyclesAreRefused)
{
    TObjectPtr<TComponent> owner(Create<TComponent>(nullptr));
    TNode* a = MakeNode(owner.get(), "A");
    TNode* b = MakeNode(owner.get(), "B", a);
    TNode* c = MakeNode(owner.get(), "C", b);

    c->SetParent(a);
    EXPECT_EQ(b->ChildrenCount(), 0);
    EXPECT_EQ(a->Children(), (std::vector<TFmxObject*>{b, c}));
    a->InsertObject(0, c);
    EXPECT_EQ(a->Children(), (std::vector<TFmxObject*>{c, b}));
    EXPECT_EQ(c->Index(), 0);

    EXPECT_THROW(b->AddObject(a), EInvalidOperation);
    EXPECT_THROW(a->AddObject(a), EInvalidOperation);
    EXPECT_EQ(a->Parent(), nullptr);

    c->SetParent(nullptr);
    EXPECT_EQ(a->ChildrenCount(), 1);
    EXPECT_EQ(Events().back(), "remove C from A");
}

// An owner of many components looks names up in an index of its own: the same rules hold there.
TEST_F(ClassesTest, NamesAreValidatedWithinTheOwner)
{
    for (const int others : {0, 100}) {
        SCOPED_TRACE(others);
        TObjectPtr<TComponent> owner(Create<TComponent>(nullptr));
        for (int i = 0; i < others; ++i)
            MakeNode(owner.get(), i % 2 ? "Other" + std::to_string(i) : std::string());
        TNode* a = MakeNode(owner.get(), "Alpha");
        TNode* b = MakeNode(owner.get(), "Beta");
        EXPECT_THROW(b->SetName("ALPHA"), EComponentError);
        EXPECT_THROW(b->SetName("1st"), EComponentError);
        EXPECT_THROW(b->SetName("with space"), EComponentError);
        EXPECT_EQ(b->Name(), "Beta");
        b->SetName("");
        EXPECT_EQ(owner->FindComponent("beta"), nullptr);
        EXPECT_EQ(owner->FindComponent(""), nullptr);
        b->SetName("alpha2");
        a->SetName("ALPHA"); // renaming to another case of its own name is allowed
        EXPECT_EQ(owner->FindComponent("alpha"), a);
        EXPECT_EQ(owner->FindComponent("Alpha2"), b);
        EXPECT_EQ(owner->FindComponent("other1") != nullptr, others > 0);

        // Taking a component over validates its name in the new owner.
        TObjectPtr<TComponent> other(Create<TComponent>(nullptr));
        TNode* clash = MakeNode(other.get(), "Alpha");
        EXPECT_THROW(owner->InsertComponent(clash), EComponentError);
        EXPECT_EQ(clash->Owner(), other.get());
        clash->SetName("Gamma");
        owner->InsertComponent(clash);
        EXPECT_EQ(clash->Owner(), owner.get());
        EXPECT_EQ(other->ComponentCount(), 0);
        EXPECT_EQ(owner->ComponentCount(), others + 3);
        EXPECT_EQ(owner->FindComponent("gamma"), clash);

        // A component that leaves, or is freed, frees its name.
        other->InsertComponent(clash);
        EXPECT_EQ(owner->FindComponent("Gamma"), nullptr);
        EXPECT_EQ(other->FindComponent("Gamma"), clash);
        a->Free();
        EXPECT_EQ(owner->FindComponent("alpha"), nullptr);
        b->SetName("Alpha");
        EXPECT_EQ(owner->FindComponent("alpha"), b);
    }
}

TEST_F(ClassesTest, PublishedFieldFollowsTheOwnedComponentOfItsName)
{
    TObjectPtr<TRoot> root(Create<TRoot>(nullptr));
    TNode* node = MakeNode(root.get(), "Node1");
    EXPECT_EQ(root->Node1, node);
    node->SetName("Renamed");
    EXPECT_EQ(root->Node1, nullptr);
    node->SetName("Node1");
    node->Free();
    EXPECT_EQ(root->Node1, nullptr);

    // A component of another class does not fit the field.
    TComponent* plain = Create<TComponent>(root.get());
    EXPECT_THROW(plain->SetName("Node1"), EComponentError);
}

TEST_F(ClassesTest, FailingConstructorLeavesNothingBehind)
{
    TObjectPtr<TComponent> owner(Create<TComponent>(nullptr));
    EXPECT_THROW(Create<TFailing>(owner.get()), EInvalidOperation);
    EXPECT_EQ(owner->ComponentCount(), 0);
    // The inner component was whole when it went.
    EXPECT_EQ(Events(), (std::vector<std::string>{"before Inner children=0", "delete Inner"}));
}

TEST_F(ClassesTest, DeletingDirectlyStillUnlinksBothTrees)
{
    TObjectPtr<TComponent> owner(Create<TComponent>(nullptr));
    TNode* parent = MakeNode(owner.get(), "Parent");
    TNode* child = MakeNode(owner.get(), "Child", parent);
    MakeNode(owner.get(), "Grandchild", child);
    delete child;
    EXPECT_EQ(parent->ChildrenCount(), 0);
    EXPECT_EQ(owner->ComponentCount(), 1);
}

TEST_F(ClassesTest, StateFlowsFromFactoryAndOwner)
{
    TObjectPtr<TComponent> owner(Create<TComponent>(nullptr));
    auto* loading = static_cast<TLoadAware*>(
        CreateComponent(TLoadAware::StaticClass(), owner.get(), {TComponentStateFlag::Loading}));
    EXPECT_TRUE(loading->LoadingInConstructor);
    loading->Loaded();
    EXPECT_FALSE(loading->IsLoading());
    EXPECT_FALSE(Create<TLoadAware>(owner.get())->LoadingInConstructor);

    owner->SetDesigning(true);
    EXPECT_TRUE(loading->IsDesigning());
    EXPECT_TRUE(Create<TComponent>(owner.get())->IsDesigning());
    EXPECT_THROW(CreateComponent(TCollectionItem::StaticClass(), owner.get()), EInvalidOperation);
}

TEST_F(ClassesTest, GlobalComponentsAreFoundByNameUntilFreed)
{
    TComponent* form = Create<TComponent>(nullptr);
    form->SetName("MainForm");
    RegisterGlobalComponent(form);
    EXPECT_EQ(FindGlobalComponent("mainform"), form);
    EXPECT_FALSE(IsUniqueGlobalComponentName("MainForm"));
    form->Free();
    EXPECT_EQ(FindGlobalComponent("MainForm"), nullptr);
}

namespace {

class TNamedItem : public TCollectionItem {
    FMX_CLASS(TNamedItem, TCollectionItem)
public:
    using TCollectionItem::TCollectionItem;
    void Assign(TPersistent* Source) override
    {
        if (auto* item = dynamic_cast<TNamedItem*>(Source)) {
            Text = item->Text;
            return;
        }
        TCollectionItem::Assign(Source);
    }
    std::string Text;
};

FMX_IMPLEMENT_CLASS(TNamedItem, "Tests.Classes") {}

} // namespace

TEST_F(ClassesTest, CollectionsOwnTheirItems)
{
    TCollection source(TNamedItem::StaticClass());
    for (const char* text : {"a", "b", "c"})
        static_cast<TNamedItem*>(source.Add())->Text = text;
    EXPECT_EQ(source.Count(), 3);
    EXPECT_EQ(source.Items(2)->ID(), 2);
    EXPECT_THROW(source.Items(3), EListError);

    source.Delete(0);
    EXPECT_EQ(source.ItemAs<TNamedItem>(0)->Text, "b");
    source.Items(1)->SetIndex(0);
    EXPECT_EQ(source.ItemAs<TNamedItem>(0)->Text, "c");
    EXPECT_EQ(source.Add()->ID(), 3); // IDs are never reused

    TCollection copy(TNamedItem::StaticClass());
    copy.Add();
    copy.Assign(&source);
    ASSERT_EQ(copy.Count(), 3);
    EXPECT_EQ(copy.ItemAs<TNamedItem>(1)->Text, "b");

    // Freeing an item takes it out; moving it changes collections.
    copy.Items(0)->Free();
    copy.Items(0)->SetCollection(&source);
    EXPECT_EQ(copy.Count(), 1);
    EXPECT_EQ(source.Count(), 4);
    EXPECT_THROW(TCollection(TComponent::StaticClass()), EInvalidOperation);
}

namespace {

// An item that runs a handler as it is freed and as another is assigned from it, and counts the
// items alive.
class THandledItem : public TCollectionItem {
    FMX_CLASS(THandledItem, TCollectionItem)
public:
    explicit THandledItem(TCollection* ACollection) : TCollectionItem(ACollection) { ++Alive; }
    ~THandledItem() override { --Alive; }
    void BeforeDestruction() override
    {
        if (OnFreeing)
            OnFreeing(this);
        TCollectionItem::BeforeDestruction();
    }
    void Assign(TPersistent* Source) override
    {
        if (auto* item = dynamic_cast<THandledItem*>(Source); item && item->OnCopied)
            item->OnCopied(item);
    }
    static inline int Alive = 0;
    std::function<void(THandledItem*)> OnFreeing;
    std::function<void(THandledItem*)> OnCopied;
};

FMX_IMPLEMENT_CLASS(THandledItem, "Tests.Classes") {}

} // namespace

// An item's handler may free its collection (its owner going) while the collection is cleared or
// assigned, or the collection being assigned from: the clearing or the assignment ends there,
// every item is freed once, and nothing of either collection is read afterwards (the sanitizers
// watch).
TEST_F(ClassesTest, AnItemsHandlerMayFreeTheCollectionClearedOrAssigned)
{
    enum class TRoute { Clear, AssignFreeingTheFormer, AssignGivingTheNew };
    for (const TRoute route : {TRoute::Clear, TRoute::AssignFreeingTheFormer, TRoute::AssignGivingTheNew})
        for (const bool freeSource : {false, true}) {
            if (route != TRoute::AssignGivingTheNew && freeSource)
                continue;
            SCOPED_TRACE(testing::Message() << "route " << static_cast<int>(route) << ", source freed " << freeSource);
            auto* target = new TCollection(THandledItem::StaticClass());
            auto* source = new TCollection(THandledItem::StaticClass());
            const TLifeWatch targetLife(target), sourceLife(source);
            for (int i = 0; i < 3; ++i) {
                target->Add();
                source->Add();
            }
            // The middle item frees the collection: one item went before it, one is left after.
            auto* middle =
                static_cast<THandledItem*>((route == TRoute::AssignGivingTheNew ? source : target)->Items(1));
            TCollection* freed = freeSource ? source : target;
            const auto free = [freed](THandledItem*) { freed->Free(); };
            (route == TRoute::AssignGivingTheNew ? middle->OnCopied : middle->OnFreeing) = free;
            if (route == TRoute::Clear)
                target->Clear();
            else
                target->Assign(source);
            EXPECT_FALSE((freeSource ? sourceLife : targetLife).Alive());
            if (targetLife.Alive())
                target->Free();
            if (sourceLife.Alive())
                source->Free();
            EXPECT_EQ(THandledItem::Alive, 0);
        }
}

TEST_F(ClassesTest, AssignWithoutSupportRaisesTheAssignError)
{
    TCollection collection(TNamedItem::StaticClass());
    TObjectPtr<TComponent> component(Create<TComponent>(nullptr));
    try {
        component->Assign(&collection);
        FAIL() << "no error raised";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TCollection to a TComponent");
    }
    EXPECT_THROW(component->Assign(nullptr), EConvertError);
}

namespace {

// A holder of references to components it does not own, as a published field and as a list.
class TRefHolder : public TComponent {
    FMX_CLASS(TRefHolder, TComponent)
public:
    explicit TRefHolder(TComponent* AOwner) : TComponent(AOwner) {}
    TComponentRef<TNode> Target{[this] { ++Cleared; }};
    std::vector<TComponentRef<TComponent>> List;
    int Cleared = 0;
};

FMX_IMPLEMENT_CLASS(TRefHolder, "Tests.Classes")
{
    b.Field("Target", &TRefHolder::Target);
}

} // namespace

// However the target goes (freed, freed with its owner, deleted directly), every reference to it
// reads none afterwards and its holder hears of it once; the holder going first leaves the
// target nothing to tell.
TEST_F(ClassesTest, ComponentRefReadsNoneOnceItsTargetGoes)
{
    const std::vector<std::pair<const char*, void (*)(TComponent * owner, TNode * target)>> routes = {
        {"freed", [](TComponent*, TNode* target) { target->Free(); }},
        {"freed with its owner", [](TComponent* owner, TNode*) { owner->DestroyComponents(); }},
        {"deleted directly", [](TComponent*, TNode* target) { delete target; }},
        {"freed as its parent's child", [](TComponent*, TNode* target) { target->Parent()->Free(); }},
    };
    for (const auto& [route, free] : routes) {
        SCOPED_TRACE(route);
        TObjectPtr<TComponent> targets(Create<TComponent>(nullptr));
        TObjectPtr<TComponent> holders(Create<TComponent>(nullptr));
        TNode* target = MakeNode(targets.get(), "Target", MakeNode(targets.get(), "Parent"));
        auto* holder = Create<TRefHolder>(holders.get());
        auto* sameOwner = Create<TRefHolder>(targets.get());
        holder->Target = target;
        sameOwner->Target = target;
        holder->List.emplace_back(target);
        holder->List.emplace_back(target);
        free(targets.get(), target);
        EXPECT_EQ(holder->Target.Get(), nullptr);
        EXPECT_EQ(holder->Cleared, 1);
        for (const TComponentRef<TComponent>& item : holder->List)
            EXPECT_EQ(item.Get(), nullptr);
        if (std::string(route) != "freed with its owner") {
            EXPECT_EQ(sameOwner->Target.Get(), nullptr);
        }
    }
    // The holder freed first: the target goes later without telling it.
    TObjectPtr<TComponent> owner(Create<TComponent>(nullptr));
    TNode* target = MakeNode(owner.get(), "Target");
    auto* holder = Create<TRefHolder>(nullptr);
    holder->Target = target;
    holder->Free();
    target->Free();
}

// Copies refer to the same target; an assignment takes the other's target, never its callback;
// a reference moved from reads none; a moved list keeps its links.
TEST_F(ClassesTest, ComponentRefCopiesAndMoves)
{
    TObjectPtr<TComponent> owner(Create<TComponent>(nullptr));
    TNode* first = MakeNode(owner.get(), "First");
    TNode* second = MakeNode(owner.get(), "Second");
    int toldA = 0;
    int toldB = 0;
    TComponentRef<TNode> a([&] { ++toldA; });
    TComponentRef<TNode> b([&] { ++toldB; });
    a = first;
    b = a;
    EXPECT_EQ(b.Get(), first);
    TComponentRef<TNode> copy(a);
    TComponentRef<TNode> moved(std::move(copy));
    EXPECT_EQ(copy.Get(), nullptr);
    EXPECT_EQ(moved.Get(), first);
    b = second;
    std::vector<TComponentRef<TComponent>> list;
    for (int i = 0; i < 100; ++i)
        list.emplace_back(i % 2 == 0 ? first : second);
    first->Free();
    EXPECT_EQ(a.Get(), nullptr);
    EXPECT_EQ(moved.Get(), nullptr);
    EXPECT_EQ(b.Get(), second);
    EXPECT_EQ(toldA, 2) << "a and the copy made from it";
    EXPECT_EQ(toldB, 0);
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].Get(), i % 2 == 0 ? nullptr : static_cast<TComponent*>(second)) << i;
    b.Reset();
    second->Free();
    EXPECT_EQ(toldB, 0);
}

// A holder that acts on the component as it goes is handed it, still whole (its name, its
// owner, the components it owns), while the reference reads none already; one taken from a
// reference (Take) is no longer linked.
TEST_F(ClassesTest, ComponentRefHandsTheGoingComponentToItsHolder)
{
    TObjectPtr<TComponent> owner(Create<TComponent>(nullptr));
    owner->SetName("Owner");
    TNode* target = MakeNode(owner.get(), "Target");
    MakeNode(target, "Part");
    std::vector<std::string> told;
    TComponentRef<TNode> reference;
    reference.SetOnCleared([&](TNode* AGone) {
        told.push_back(AGone->Name() + " of " + AGone->Owner()->Name() + " owning " + AGone->Components(0)->Name() +
                       (reference.Get() == nullptr ? ", read none" : ", still read"));
    });
    TComponentRef<TNode> taken([&](TNode*) { told.push_back("taken"); });
    reference = target;
    taken = target;
    EXPECT_EQ(taken.Take(), target);
    EXPECT_EQ(taken.Get(), nullptr);
    target->Free();
    EXPECT_EQ(told, std::vector<std::string>({"Target of Owner owning Part, read none"}));
}

// A holder told its target goes may free itself, or other holders, or set references to the
// going target (which then hold none).
TEST_F(ClassesTest, ComponentRefCallbacksMayFreeTheirHolders)
{
    TObjectPtr<TComponent> owner(Create<TComponent>(nullptr));
    TNode* target = MakeNode(owner.get(), "Target");
    auto* first = Create<TRefHolder>(nullptr);
    auto* second = Create<TRefHolder>(nullptr);
    auto* third = Create<TRefHolder>(nullptr);
    // Linked last, told first: the first frees the second while it is still linked.
    for (TRefHolder* holder : {third, second, first})
        holder->Target = target;
    TComponentRef<TNode> late;
    first->Target.SetOnCleared([&] {
        late = target;
        first->Free();
        second->Free();
    });
    third->Target.SetOnCleared([&] { third->Free(); });
    target->Free();
    EXPECT_EQ(late.Get(), nullptr);
}

// A reference published as a field reads and writes as a plain pointer and links itself.
TEST_F(ClassesTest, ComponentRefFieldIsReadAndWrittenAsAPointer)
{
    TObjectPtr<TComponent> owner(Create<TComponent>(nullptr));
    TObjectPtr<TRefHolder> holder(Create<TRefHolder>(nullptr));
    TNode* target = MakeNode(owner.get(), "Target");
    const TFieldInfo* field = TRefHolder::StaticClass()->FindField("Target");
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(field->Kind(), TTypeKind::tkClass);
    field->SetValue(holder.get(), TValue::FromObject(field->FieldType(), target));
    EXPECT_EQ(holder->Target.Get(), target);
    EXPECT_EQ(field->GetValue(holder.get()).AsObject(), target);
    target->Free();
    EXPECT_EQ(field->GetValue(holder.get()).AsObject(), nullptr);
}
