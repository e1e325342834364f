#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Fmx.Colors.h"
#include "Fmx.Format.h"
#include "Fmx.Resources.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.Streaming.h"
#include "LogCapture.h"
#include "StreamingClasses.h"

using namespace fmx;

namespace streamtest {

// The test classes are registered for each test and taken out again: test programs run many
// tests in one process.
class StreamingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterClasses({TTestForm::StaticClass(), TTestNode::StaticClass(), TTestSource::StaticClass(),
                         TTestItem::StaticClass(), TTestMaterial::StaticClass(), TTestPane::StaticClass(),
                         TTestPanel::StaticClass(), TTestSweeper::StaticClass(), TTestBuilder::StaticClass()});
        LoadedOrder().clear();
    }
    void TearDown() override
    {
        UnRegisterClasses({TTestForm::StaticClass(), TTestNode::StaticClass(), TTestSource::StaticClass(),
                           TTestItem::StaticClass(), TTestMaterial::StaticClass(), TTestPane::StaticClass(),
                           TTestPanel::StaticClass(), TTestSweeper::StaticClass(), TTestBuilder::StaticClass()});
    }
};

} // namespace streamtest

using namespace streamtest;

TEST_F(StreamingTest, FormReadsIntoTheTreeItDescribesAndWritesBackToTheSameText)
{
    TObjectPtr<TTestForm> form(static_cast<TTestForm*>(ReadComponentFromText(FullForm)));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->Caption, "It's a form\r\nsecond line");
    EXPECT_EQ(form->ClientWidth, 1280);

    // Owner tree: the form owns everything; parent tree: as nested in the text.
    ASSERT_EQ(form->ComponentCount(), 3);
    auto* node1 = static_cast<TTestNode*>(form->FindComponent("Node1"));
    auto* node2 = static_cast<TTestNode*>(form->FindComponent("Node2"));
    auto* source = static_cast<TTestSource*>(form->FindComponent("Source1"));
    EXPECT_EQ(form->Node1, node1);
    EXPECT_EQ(form->Children(), (std::vector<TFmxObject*>{node1, node2}));
    EXPECT_EQ(source->Parent(), node1);

    // Values of every kind.
    EXPECT_EQ(node1->Position()->X, 5.0f);
    EXPECT_EQ(node1->Position()->Y, -7.5f);
    EXPECT_EQ(node1->Wrap, TWrap::Fit);
    EXPECT_EQ(node1->Flags, (TFlags{TFlag::IgnoreBlur, TFlag::IgnoreLight}));
    EXPECT_EQ(node1->Color, claTomato);
    EXPECT_EQ(node1->Emissive, 0x003333FFu);
    EXPECT_EQ(node2->Width, 4.5e-7f);
    ASSERT_EQ(node1->Items()->Count(), 2);
    EXPECT_EQ(node1->Items()->ItemAs<TTestItem>(0)->Kind, TKind::CubeMap);
    EXPECT_EQ(node1->Items()->ItemAs<TTestItem>(1)->TilingX, 1.0f);
    EXPECT_EQ(node1->Lines, (std::vector<std::string>{"void VertexShader(inout TLocals DATA){", "", "}"}));
    EXPECT_EQ(node1->Quat, "(1,0,0,-4.37113882867379E-8)");
    EXPECT_EQ(node1->Data, (std::vector<std::uint8_t>{0, 1, 2, 255}));
    EXPECT_EQ(node1->Timer()->Shininess, 7); // a sub-component's values belong to its owner

    // References, also forward ones, are in place before any Loaded runs; Loaded runs once
    // per component in creation order, after reading has ended.
    EXPECT_EQ(node1->Source(), source);
    EXPECT_EQ(source->Pass(), node2);
    EXPECT_TRUE(node1->SourceAtLoaded);
    EXPECT_EQ(LoadedOrder(), (std::vector<std::string>{"Node1", "Node2"}));
    EXPECT_TRUE(node1->WidthSetWhileLoading);
    EXPECT_FALSE(node1->IsLoading());
    EXPECT_FALSE(form->IsReading());

    // The event is bound to the form's published method.
    form->OnCreate(form.get());
    EXPECT_EQ(form->Created, 1);

    EXPECT_EQ(WriteComponentToText(form.get()), FullForm);
}

TEST_F(StreamingTest, WriterLeavesOutDefaultsInternalObjectsAndForeignEvents)
{
    TObjectPtr<TTestForm> form(Create<TTestForm>(nullptr));
    form->SetName("Form1");
    TTestNode* node = Create<TTestNode>(form.get());
    node->SetName("Node1");
    node->SetParent(form.get());
    TTestNode* internal = Create<TTestNode>(form.get());
    internal->SetName("Internal");
    internal->SetParent(form.get());
    internal->SetStored(false);
    TTestNode* unparented = Create<TTestNode>(form.get()); // internal too, without a parent
    unparented->SetName("Unparented");
    unparented->SetStored(false);
    TObjectPtr<TComponent> elsewhere(Create<TComponent>(nullptr));
    Create<TTestNode>(elsewhere.get())->SetParent(node); // owned by another root: not written
    form->OnCreate = [](TObject*) {};                    // no published method: not written

    EXPECT_EQ(WriteComponentToText(form.get()), "object Form1: TTestForm\n  object Node1: TTestNode\n  end\nend\n");
}

// A value is left out only when it is its class's default, which a class whose constructor
// sets it otherwise declares again: a panel (a pane that fits) set back to the pane's default
// writes it and reads back as it was, one as made writes nothing and reads back as made; a
// pane keeps its own default. A text that holds a panel's default reads as it did.
TEST_F(StreamingTest, WriterLeavesOutTheDefaultTheClassDeclares)
{
    const TPropInfo* paneWrap = TTestPane::StaticClass()->FindProperty("Wrap");
    const TPropInfo* panelWrap = TTestPanel::StaticClass()->FindProperty("Wrap");
    EXPECT_EQ(paneWrap->Default().AsType<TWrap>(), TWrap::Original);
    EXPECT_EQ(panelWrap->Default().AsType<TWrap>(), TWrap::Fit);
    EXPECT_EQ(panelWrap->Index(), paneWrap->Index());
    EXPECT_EQ(TTestPanel::StaticClass()->Properties().size(), TTestPane::StaticClass()->Properties().size());

    TObjectPtr<TTestForm> form(Create<TTestForm>(nullptr));
    form->SetName("Form1");
    const auto add = [&](TClass AClass, const char* AName) {
        auto* pane = static_cast<TTestPane*>(AClass->CreateComponent(form.get()));
        pane->SetName(AName);
        pane->SetParent(form.get());
        return pane;
    };
    add(TTestPanel::StaticClass(), "Placed")->Wrap = TWrap::Original;
    add(TTestPanel::StaticClass(), "Made");
    add(TTestPane::StaticClass(), "Pane");
    add(TTestPane::StaticClass(), "Fitted")->Wrap = TWrap::Fit;
    const std::string text = WriteComponentToText(form.get());
    EXPECT_EQ(text, "object Form1: TTestForm\n"
                    "  object Placed: TTestPanel\n    Wrap = Original\n  end\n"
                    "  object Made: TTestPanel\n  end\n"
                    "  object Pane: TTestPane\n  end\n"
                    "  object Fitted: TTestPane\n    Wrap = Fit\n  end\n"
                    "end\n");

    std::string older = text;
    older.replace(older.find("Made: TTestPanel\n"), 17, "Made: TTestPanel\n    Wrap = Fit\n");
    for (const std::string& read : {text, older}) {
        TObjectPtr<TTestForm> again(static_cast<TTestForm*>(ReadComponentFromText(read)));
        for (const auto& [name, wrap] : {std::pair{"Placed", TWrap::Original}, std::pair{"Made", TWrap::Fit},
                                         std::pair{"Pane", TWrap::Original}, std::pair{"Fitted", TWrap::Fit}})
            EXPECT_EQ(static_cast<TTestPane*>(again->FindComponent(name))->Wrap, wrap) << name;
        EXPECT_EQ(WriteComponentToText(again.get()), text);
    }
}

// A collection read twice frees the items of the first reading: the references they held are
// not resolved into freed items, those of the second reading are.
TEST_F(StreamingTest, CollectionReadAgainDropsTheReferencesOfItsFormerItems)
{
    const char* const text = R"(object Form1: TTestForm
  object Node1: TTestNode
    Items = <
      item
        Target = Source1
      end>
    Items = <
      item
      end
      item
        Target = Source1
      end>
  end
  object Source1: TTestSource
  end
end
)";
    TObjectPtr<TTestForm> form(static_cast<TTestForm*>(ReadComponentFromText(text)));
    auto* node = static_cast<TTestNode*>(form->FindComponent("Node1"));
    ASSERT_EQ(node->Items()->Count(), 2);
    EXPECT_EQ(node->Items()->ItemAs<TTestItem>(0)->Target(), nullptr);
    EXPECT_EQ(node->Items()->ItemAs<TTestItem>(1)->Target(), form->FindComponent("Source1"));
}

// A reference by name is set once the whole form is read; whatever frees its holder before that
// (a component, a collection item, an object a component made for itself), by a line read later
// or by the setter of a reference resolved before it, the reference goes with the holder: no
// setter runs on a freed object, nor on a new one made in its place.
TEST_F(StreamingTest, AReferenceGoesWithItsHolderFreedBeforeTheFormEnds)
{
    // Node1 holds a reference of each kind of holder, to Source1, read before what frees it.
    const std::string holders = "  object Node1: TTestNode\n    Source = Source1\n"
                                "    Link.Target = Source1\n    Items = <\n      item\n"
                                "        Target = Source1\n      end>\n  end\n";
    const std::string source = "  object Source1: TTestSource\n  end\n";
    const auto sweeping = [](const char* ALine) {
        return "  object Sweeper: TTestSweeper\n    " + std::string(ALine) + "\n  end\n";
    };
    const struct {
        const char* Name;
        std::string Body;
        bool NodeStays;
    } cases[] = {
        {"the component freed by a later line", holders + sweeping("Frees = 'Node1'") + source, false},
        {"the items freed by a later line", holders + sweeping("Clears = 'Node1'") + source, true},
        {"the sub-object made anew by a later line", holders + sweeping("Renews = 'Node1'") + source, true},
        {"the component freed by a reference resolved before", sweeping("Victim = Node1") + holders + source, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TObjectPtr<TTestForm> form(
            static_cast<TTestForm*>(ReadComponentFromText("object Form1: TTestForm\n" + c.Body + "end\n")));
        auto* node = static_cast<TTestNode*>(form->FindComponent("Node1"));
        auto* target = form->FindComponent("Source1");
        ASSERT_NE(target, nullptr);
        ASSERT_EQ(node != nullptr, c.NodeStays);
        if (node != nullptr) {
            const bool cleared = c.Body.find("Clears") != std::string::npos;
            const bool renewed = c.Body.find("Renews") != std::string::npos;
            EXPECT_EQ(node->Source(), target);
            ASSERT_EQ(node->Items()->Count(), cleared ? 0 : 1);
            if (!cleared) {
                EXPECT_EQ(node->Items()->ItemAs<TTestItem>(0)->Target(), target);
            }
            EXPECT_EQ(node->Link()->Target(), renewed ? nullptr : target) << "the new link was not read";
        }
        EXPECT_FALSE(WriteComponentToText(form.get()).empty());
    }
}

// Two lines for one reference: the later wins, whether it names a component or none, for a
// component's own reference, a sub-object's and an item's.
TEST_F(StreamingTest, TheLaterOfTwoLinesForAReferenceWins)
{
    const struct {
        const char* First;
        const char* Second;
        const char* Wanted;
    } cases[] = {
        {"Source1", "nil", nullptr},
        {"nil", "Source1", "Source1"},
        {"Source1", "Source2", "Source2"},
    };
    const char* const text = "object Form1: TTestForm\n  object Node1: TTestNode\n"
                             "    Source = %s\n    Source = %s\n    Link.Target = %s\n    Link.Target = %s\n"
                             "    Items = <\n      item\n        Target = %s\n        Target = %s\n      end>\n"
                             "  end\n  object Source1: TTestSource\n  end\n  object Source2: TTestSource\n  end\n"
                             "end\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.First) + " then " + c.Second);
        TObjectPtr<TTestForm> form(static_cast<TTestForm*>(
            ReadComponentFromText(Format(text, c.First, c.Second, c.First, c.Second, c.First, c.Second))));
        auto* node = static_cast<TTestNode*>(form->FindComponent("Node1"));
        TComponent* wanted = c.Wanted != nullptr ? form->FindComponent(c.Wanted) : nullptr;
        EXPECT_EQ(node->Source(), wanted);
        EXPECT_EQ(node->Link()->Target(), wanted);
        EXPECT_EQ(node->Items()->ItemAs<TTestItem>(0)->Target(), wanted);
    }
}

// A reference names its component by the path the reader finds it by: its owners' names down
// from a component of the root (or the root, or a global component), at any depth. A component no
// path finds (a name missing on the way, owners that reach neither the root nor a global
// component, a path that finds another of the same name first) has none.
TEST_F(StreamingTest, NestedPathsNameWhatTheReaderFinds)
{
    TObjectPtr<TTestForm> form(Create<TTestForm>(nullptr));
    form->SetName("Form1");
    const auto make = [](TComponent* AOwner, const char* AName) {
        TComponent* component = Create<TComponent>(AOwner);
        component->SetName(AName);
        return component;
    };
    auto* node = Create<TTestNode>(form.get());
    node->SetName("Node1");
    TComponent* deeper = make(make(make(form.get(), "Builder"), "Deep"), "Deeper");
    TComponent* namesake = make(form.get(), "Form1");
    TComponent* lost = make(Create<TComponent>(form.get()), "Lost");
    TObjectPtr<TComponent> outside(Create<TComponent>(nullptr));
    outside->SetName("Outside");
    TComponent* far = make(outside.get(), "Far");
    TObjectPtr<TTestForm> global(Create<TTestForm>(nullptr));
    global->SetName("Global");
    RegisterGlobalComponent(global.get());
    auto* globalNode = Create<TTestNode>(global.get());
    globalNode->SetName("GNode");
    const struct {
        const char* Name;
        const TComponent* Component;
        const char* Path;
    } cases[] = {
        {"the root", form.get(), "Form1"},
        {"a component of the root", node, "Node1"},
        {"a part of a component of the root", node->Timer(), "Node1.Timer"},
        {"three owners down", deeper, "Builder.Deep.Deeper"},
        {"a component named as the root", namesake, "Form1.Form1"},
        {"a global component", global.get(), "Global"},
        {"a part of a global's component", globalNode->Timer(), "Global.GNode.Timer"},
        {"below a component without a name", lost, ""},
        {"owned outside", far, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = NestedComponentPath(form.get(), c.Component);
        EXPECT_EQ(path, c.Path);
        if (!path.empty()) {
            EXPECT_EQ(FindNestedComponent(form.get(), path), c.Component);
        }
    }
    // A component of the root hides the global of its name: the global's parts have no path.
    make(form.get(), "Global");
    EXPECT_EQ(NestedComponentPath(form.get(), globalNode), "");
    EXPECT_EQ(NestedComponentPath(form.get(), global.get()), "");
    for (const char* path : {"", ".Node1", "Node1.", "Node1..Timer", "Node1.Nothing", "Nothing.Timer"})
        EXPECT_EQ(FindNestedComponent(form.get(), path), nullptr) << path;
    UnRegisterGlobalComponent(global.get());
}

// Whatever the form names a reference to, reads back to it and writes the same text again: a
// part a component of the form makes for itself (a node's timer; a builder's parts, made as its
// line is read and made anew as it is loaded, or made only as it is loaded), a part of a global
// form's component. A part no path finds is not written.
TEST_F(StreamingTest, AReferenceToAPartOfAComponentReadsBackByItsPath)
{
    TObjectPtr<TTestForm> global(Create<TTestForm>(nullptr));
    global->SetName("Global");
    RegisterGlobalComponent(global.get());
    auto* globalNode = Create<TTestNode>(global.get());
    globalNode->SetName("GNode");
    const TFinally unregister([&] { UnRegisterGlobalComponent(global.get()); });

    TObjectPtr<TTestForm> form(Create<TTestForm>(nullptr));
    form->SetName("Form1");
    const auto add = [&](TFmxObject* AComponent, const char* AName) {
        AComponent->SetName(AName);
        AComponent->SetParent(form.get());
    };
    auto* holder = Create<TTestNode>(form.get());
    add(holder, "Node1");
    auto* other = Create<TTestNode>(form.get());
    add(other, "Node2");
    auto* builder = Create<TTestBuilder>(form.get());
    add(builder, "Builder");
    builder->SetPart("Made");
    builder->SetLatePart("Late");
    holder->SetSource(other->Timer());
    holder->Link()->SetTarget(static_cast<TTestSource*>(builder->FindComponent("Made")));
    static_cast<TTestItem*>(holder->Items()->Add())
        ->SetTarget(static_cast<TTestSource*>(builder->FindComponent("Late")));
    static_cast<TTestItem*>(holder->Items()->Add())->SetTarget(globalNode->Timer());
    TObjectPtr<TTestNode> loose(Create<TTestNode>(nullptr));
    other->SetSource(loose->Timer()); // owned by a node of no form: no path finds it
    const std::string text = WriteComponentToText(form.get());
    for (const char* line :
         {"Source = Node2.Timer", "Link.Target = Builder.Made", "Target = Builder.Late", "Target = Global.GNode.Timer"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

    EXPECT_EQ(text.find("Source = Timer"), std::string::npos) << text;
    TObjectPtr<TTestForm> read(Create<TTestForm>(nullptr));
    ReadComponentFromText(text, read.get());
    auto* readHolder = static_cast<TTestNode*>(read->FindComponent("Node1"));
    auto* readOther = static_cast<TTestNode*>(read->FindComponent("Node2"));
    TComponent* readBuilder = read->FindComponent("Builder");
    ASSERT_NE(readHolder, nullptr);
    ASSERT_NE(readOther, nullptr);
    ASSERT_NE(readBuilder, nullptr);
    EXPECT_EQ(readHolder->Source(), readOther->Timer());
    EXPECT_EQ(readOther->Source(), nullptr);
    ASSERT_NE(readBuilder->FindComponent("Made"), nullptr);
    EXPECT_EQ(readHolder->Link()->Target(), readBuilder->FindComponent("Made")) << "the part made as it was loaded";
    ASSERT_EQ(readHolder->Items()->Count(), 2);
    EXPECT_EQ(readHolder->Items()->ItemAs<TTestItem>(0)->Target(), readBuilder->FindComponent("Late"));
    EXPECT_NE(readHolder->Items()->ItemAs<TTestItem>(0)->Target(), nullptr);
    EXPECT_EQ(readHolder->Items()->ItemAs<TTestItem>(1)->Target(), globalNode->Timer());
    EXPECT_EQ(WriteComponentToText(read.get()), text);
}

namespace {

// The line of the text that holds the piece.
int LineOf(const std::string& AText, const std::string& APiece)
{
    const std::size_t at = AText.find(APiece);
    return at == std::string::npos ? 0 : 1 + static_cast<int>(std::count(AText.begin(), AText.begin() + at, '\n'));
}

} // namespace

// A reference whose name finds nothing once every component is loaded costs that reference
// alone: the form is read, with its other references, the property is left unset, and the
// reader names it (the line, the property as the line names it, the name cut to a readable
// length) in its list and in the debug log; written again, the form reads without it. Among
// the forms, two the writer wrote: a part its owner no longer makes (its line read twice), a
// path through a component the form does not write (owned by a component of the root).
TEST_F(StreamingTest, AStaleReferenceCostsThatReferenceAloneAndIsNamed)
{
    const auto form = [](const std::string& AHolderLines, const std::string& AOthers = "") {
        return "object Form1: TTestForm\n  object Holder: TTestNode\n" + AHolderLines +
               "  end\n  object Other: TTestNode\n    Source = Source1\n  end\n  object Source1: TTestSource\n"
               "  end\n" +
               AOthers + "end\n";
    };
    const auto written = [](const std::function<TTestSource*(TTestForm&)>& AMakeTarget) {
        TObjectPtr<TTestForm> made(Create<TTestForm>(nullptr));
        made->SetName("Form1");
        auto* holder = Create<TTestNode>(made.get());
        holder->SetName("Holder");
        auto* other = Create<TTestNode>(made.get());
        other->SetName("Other");
        auto* source = Create<TTestSource>(made.get());
        source->SetName("Source1");
        other->SetSource(source);
        holder->SetSource(AMakeTarget(*made));
        return WriteComponentToText(made.get());
    };
    const std::string longPath = [] {
        std::string path = "Far";
        while (path.size() < 150'000)
            path += ".Far";
        return path;
    }();
    const struct {
        const char* Name;
        std::string Text;
        std::string Line; // the reference's line
        const char* Property;
        std::string Reported; // the name as the reader names it
    } cases[] = {
        {"no component of that name", form("    Source = Nobody\n"), "Source = Nobody", "Source", "Nobody"},
        {"a part its builder does not make",
         form("    Source = B.Other\n", "  object B: TTestBuilder\n    LatePart = "
                                        "'Late'\n  end\n"),
         "Source = B.Other", "Source", "B.Other"},
        {"an object's own reference", form("    Link.Target = Nobody\n"), "Link.Target = Nobody", "Link.Target",
         "Nobody"},
        {"an item's reference", form("    Items = <\n      item\n        Target = Nobody\n      end>\n"),
         "Target = Nobody", "Target", "Nobody"},
        {"a part its owner no longer makes, as written", written([](TTestForm& AForm) {
             auto* builder = Create<TTestBuilder>(&AForm);
             builder->SetName("Builder");
             builder->SetPart("Made");
             auto* made = static_cast<TTestSource*>(builder->FindComponent("Made"));
             builder->SetPart("Remade"); // its line read twice: the last names what it makes
             return made;
         }),
         "Source = Builder.Made", "Source", "Builder.Made"},
        {"a path through a component the form does not write, as written", written([](TTestForm& AForm) {
             auto* carrier = Create<TTestNode>(&AForm);
             carrier->SetName("Carrier");
             auto* inner = Create<TTestSource>(carrier);
             inner->SetName("Inner");
             return inner;
         }),
         "Source = Carrier.Inner", "Source", "Carrier.Inner"},
        {"a long path", form("    Source = " + longPath + "\n"), "Source = Far.Far", "Source",
         longPath.substr(0, 77) + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const int line = LineOf(c.Text, c.Line);
        ASSERT_GT(line, 0) << c.Line << " in\n" << c.Text;
        const TUnresolvedReference wanted{line, c.Property, c.Reported};
        // Into a new root and into one given.
        for (const bool given : {false, true}) {
            SCOPED_TRACE(given ? "into a root given" : "into a new root");
            zvtest::TLogCapture log;
            std::vector<TUnresolvedReference> unresolved;
            TObjectPtr<TTestForm> read(given ? Create<TTestForm>(nullptr) : nullptr);
            try {
                TComponent* root = ReadComponentFromText(c.Text, read.get(), nullptr, &unresolved);
                if (!given)
                    read.reset(static_cast<TTestForm*>(root));
            } catch (const EReadError& e) {
                ADD_FAILURE() << e.Message();
                continue;
            }
            ASSERT_EQ(unresolved.size(), 1u);
            EXPECT_EQ(unresolved[0].Line, wanted.Line);
            EXPECT_EQ(unresolved[0].Property, wanted.Property);
            EXPECT_EQ(unresolved[0].Name, wanted.Name);
            EXPECT_EQ(unresolved[0].Text(),
                      Format("Line %d: Unresolved reference to '%s' in property %s", line, c.Reported, c.Property));
            EXPECT_TRUE(log.Contains("<WARNING> " + unresolved[0].Text())) << "the debug log names it";
            for (const std::string& logged : log.Lines())
                EXPECT_LT(logged.size(), 300u);
            auto* holder = static_cast<TTestNode*>(read->FindComponent("Holder"));
            auto* other = static_cast<TTestNode*>(read->FindComponent("Other"));
            ASSERT_TRUE(holder && other);
            EXPECT_EQ(holder->Source(), nullptr);
            EXPECT_EQ(holder->Link()->Target(), nullptr);
            EXPECT_EQ(other->Source(), read->FindComponent("Source1")) << "the form's other references are set";

            const std::string again = WriteComponentToText(read.get());
            EXPECT_EQ(LineOf(again, c.Line), 0) << again;
            TObjectPtr<TComponent> readAgain(ReadComponentFromText(again, nullptr, nullptr, &unresolved));
            EXPECT_TRUE(unresolved.empty());
            EXPECT_EQ(WriteComponentToText(readAgain.get()), again);
        }
    }
}

// The root's parts, those its Loaded builds among them, come before global components, as the
// writer assumes: a reference to the part named as a global component finds the part, whether
// the global is of the property's class or of another (any form of that name); with no such
// part, the global of the property's class is found, and one of another class is the form's
// error. Written, read and written again, the form gives the same text.
TEST_F(StreamingTest, TheRootsPartsComeBeforeGlobalComponents)
{
    const struct {
        const char* Name;
        bool RootBuildsSun;
        bool GlobalFits;
    } cases[] = {
        {"a part built as the root is loaded, a global of the property's class", true, true},
        {"a part built as the root is loaded, a global of another class", true, false},
        {"no such part, a global of the property's class", false, true},
        {"no such part, a global of another class", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TObjectPtr<TComponent> global(c.GlobalFits ? static_cast<TComponent*>(Create<TTestSource>(nullptr))
                                                   : Create<TTestForm>(nullptr));
        global->SetName("Sun");
        RegisterGlobalComponent(global.get());
        const TFinally unregister([&] { UnRegisterGlobalComponent(global.get()); });
        const std::string text = std::string("object Builder: TTestBuilder\n") +
                                 (c.RootBuildsSun ? "  LatePart = 'Sun'\n" : "") +
                                 "  object Node1: TTestNode\n    Link.Target = Sun\n    Source = Sun\n  end\nend\n";
        if (!c.RootBuildsSun && !c.GlobalFits) {
            try {
                TObjectPtr<TComponent> read(ReadComponentFromText(text));
                ADD_FAILURE() << "read";
            } catch (const EReadError& e) {
                EXPECT_EQ(e.Message(), "Line 3: Sun is a TTestForm, not a TTestSource (property Target)");
            }
            continue;
        }
        std::vector<TUnresolvedReference> unresolved;
        TObjectPtr<TComponent> read(ReadComponentFromText(text, nullptr, nullptr, &unresolved));
        EXPECT_TRUE(unresolved.empty());
        auto* node = static_cast<TTestNode*>(read->FindComponent("Node1"));
        ASSERT_NE(node, nullptr);
        TComponent* wanted = c.RootBuildsSun ? read->FindComponent("Sun") : global.get();
        ASSERT_NE(wanted, nullptr);
        EXPECT_EQ(node->Source(), wanted);
        EXPECT_EQ(node->Link()->Target(), wanted);
        EXPECT_EQ(WriteComponentToText(read.get()), text);
    }
}

// A message quotes the first characters of a name, a path or a number of the form, never the
// whole of a long one: from the parser, the reader and the component model a line runs.
TEST_F(StreamingTest, AMessageQuotesTheStartOfALongName)
{
    const std::string name = [] {
        std::string text = "Long";
        while (text.size() < 150'000)
            text += "Name" + std::to_string(text.size());
        return text;
    }();
    const std::string path = name + "." + name;
    const std::string digits(150'000, '7');
    const struct {
        const char* Name;
        std::string Body;
        const char* Problem;
    } cases[] = {
        {"a class", "  object X: T" + name + "\n  end\n", "not found"},
        {"a property", "  object X: TTestNode\n    " + path + " = 1\n  end\n", "Unknown property"},
        {"an object named twice", "  object " + name + ": TTestNode\n  end\n  object " + name + ": TTestNode\n  end\n",
         "already exists"},
        {"a reference to a component of another class",
         "  object " + name + ": TTestNode\n  end\n  object X: TTestNode\n    Source = " + name + "\n  end\n",
         "is a TTestNode, not a TTestSource"},
        {"a member", "  object X: TTestNode\n    Wrap = " + name + "\n  end\n", "not a valid TWrap value"},
        {"a method", "  OnCreate = " + name + "\n", "not found"},
        {"a number", "  object X: TTestNode\n    Width = " + digits + "\n  end\n", "out of range"},
        {"a token out of place", "  object X: TTestNode\n    Width " + name + "\n  end\n", "expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string text = "object Form1: TTestForm\n" + c.Body + "end\n";
        try {
            TObjectPtr<TComponent> read(ReadComponentFromText(text));
            ADD_FAILURE() << "read";
        } catch (const EReadError& e) {
            const std::string message = e.Message();
            EXPECT_LT(message.size(), 400u) << message.substr(0, 400);
            EXPECT_EQ(message.rfind("Line ", 0), 0u) << message;
            EXPECT_NE(message.find(c.Problem), std::string::npos) << message;
            const std::string start =
                c.Body.find(name) != std::string::npos ? name.substr(0, 40) : digits.substr(0, 40);
            EXPECT_NE(message.find(start), std::string::npos) << message;
        }
    }
}

TEST_F(StreamingTest, ValuesOfEverySceneKindReadAndWriteBack)
{
    // A collection's own settings are written beside its items, even when it has none.
    const char* const text = R"(object Material1: TTestMaterial
  Bitmaps = <
    item
      Name = 'EnvironmentTexture'
    end>
  Bitmaps.DeclareAsArray = True
  Specular = $FF808081
  Clipping = claNull
  NumMolecules = 2.542e+25
  Primaries = 4.5e-07
  Offset = -0.5
  Lighting = False
end
)";
    TObjectPtr<TTestMaterial> material(static_cast<TTestMaterial*>(ReadComponentFromText(text)));
    EXPECT_EQ(material->Bitmaps()->Count(), 1);
    EXPECT_TRUE(material->Bitmaps()->DeclareAsArray);
    EXPECT_EQ(material->Specular, 0xFF808081u);
    EXPECT_EQ(material->Clipping, claNull);
    EXPECT_EQ(material->NumMolecules, 2.542e25f);
    EXPECT_EQ(material->Primaries, 4.5e-7);
    EXPECT_EQ(material->Offset, -0.5f);
    EXPECT_FALSE(material->Lighting);
    EXPECT_EQ(WriteComponentToText(material.get()), text);

    material->Bitmaps()->Clear();
    EXPECT_EQ(WriteComponentToText(material.get()), std::string(text).erase(32, 66));

    TObjectPtr<TTestMaterial> empty(static_cast<TTestMaterial*>(
        ReadComponentFromText("object M: TTestMaterial\n  Bitmaps = <>\n  Specular = claGray\nend\n")));
    EXPECT_EQ(empty->Bitmaps()->Count(), 0);
    EXPECT_EQ(empty->Specular, claGray);
}

TEST_F(StreamingTest, StringValuesJoinPiecesAndCharacterCodes)
{
    const char* text = "object Form1: TTestForm\n"
                       "  Caption = 'a''b' +\n"
                       "    'c'#65#$42'€'#8364#55357#56832\n"
                       "end\n";
    TObjectPtr<TTestForm> form(static_cast<TTestForm*>(ReadComponentFromText(text)));
    EXPECT_EQ(form->Caption, "a'bcAB€€\xF0\x9F\x98\x80");
}

TEST_F(StreamingTest, FormReadsIntoAnExistingRootFromItsResource)
{
    static const unsigned char data[] =
        "object MainForm: TTestForm\n  ClientWidth = 720\n  object Node1: TTestNode\n  end\nend\n";
    const TResourceRegistration registration("TTESTFORM", data, sizeof(data) - 1);

    TObjectPtr<TTestForm> form(Create<TTestForm>(nullptr));
    ASSERT_TRUE(InitInheritedComponent(form.get()));
    EXPECT_EQ(form->Name(), "MainForm");
    EXPECT_EQ(form->ClientWidth, 720);
    EXPECT_NE(form->Node1, nullptr);

    TObjectPtr<TTestNode> node(Create<TTestNode>(nullptr));
    EXPECT_FALSE(InitInheritedComponent(node.get()));
    EXPECT_THROW(ReadComponentRes("TTESTFORM", node.get()), EReadError); // a form for another class
    EXPECT_THROW(ReadComponentRes("NOSUCHFORM", node.get()), EResNotFound);
    UnRegisterResource("TTESTFORM");
}

namespace {

struct TBadForm {
    const char* Name;
    const char* Text;
    int Line;
    const char* Problem;
};

void PrintTo(const TBadForm& form, std::ostream* os)
{
    *os << form.Name;
}

class BadFormTest : public StreamingTest, public ::testing::WithParamInterface<TBadForm> {};

std::string Form(const std::string& body)
{
    return "object Form1: TTestForm\n  object Node1: TTestNode\n  end\n" + body + "end\n";
}

} // namespace

TEST_P(BadFormTest, RaisesNamingLineAndProblemAndFreesWhatWasMade)
{
    const TBadForm& bad = GetParam();
    const std::string expected = "Line " + std::to_string(bad.Line) + ": ";
    // Into a new root (freed again) and into an existing one (keeps none of the new objects).
    try {
        ReadComponentFromText(bad.Text);
        FAIL() << "no error raised";
    } catch (const EReadError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(bad.Problem), std::string::npos) << e.what();
    }
    TObjectPtr<TTestForm> form(Create<TTestForm>(nullptr));
    EXPECT_THROW(ReadComponentFromText(bad.Text, form.get()), EReadError);
    EXPECT_EQ(form->ComponentCount(), 0);
    EXPECT_EQ(form->ChildrenCount(), 0);
    EXPECT_FALSE(form->IsLoading());
}

static const std::string UnknownClass = Form("  object X: TNoSuchClass\n  end\n");
static const std::string NotAComponent = Form("  object X: TTestItem\n  end\n");
static const std::string UnknownProperty = Form("  object X: TTestNode\n    Bogus = 1\n  end\n");
static const std::string UnknownSubProperty = Form("  object X: TTestNode\n    Position.W = 1\n  end\n");
static const std::string WrongKind = Form("  object X: TTestNode\n    Width = 'wide'\n  end\n");
static const std::string BadMember = Form("  object X: TTestNode\n    Wrap = Sideways\n  end\n");
static const std::string BadSetMember = Form("  object X: TTestNode\n    Flags = [IgnoreBlur, Nope]\n  end\n");
static const std::string OutOfRange = Form("  object X: TTestSource\n    Shininess = 300\n  end\n");
static const std::string WrongClass = Form("  object X: TTestNode\n    Source = Node1\n  end\n");
static const std::string UnknownMethod = Form("  OnCreate = Nope\n");
static const std::string WrongSignature = Form("  OnCreate = Other\n");
static const std::string Duplicate = Form("  object Node1: TTestNode\n  end\n");
static const std::string BadBinary = Form("  object X: TTestNode\n    BinaryData = {0G}\n  end\n");
static const std::string TooDeep = [] {
    std::string text = "object Form1: TTestForm\n";
    for (int i = 0; i < 300; ++i)
        text += "object N" + std::to_string(i) + ": TTestNode\n";
    return text;
}();
// A line that frees the object being read, or its parent with it.
static const std::string FreesItself = Form("  object X: TTestSweeper\n    Frees = 'X'\n    Clears = 'X'\n  end\n");
static const std::string FreesItsParent = Form("  object X: TTestNode\n    object S: TTestSweeper\n"
                                               "      Frees = 'X'\n    end\n  end\n");
static const std::string BadItem =
    Form("  object X: TTestNode\n    Items = <\n      item\n        Depth = 1\n      end>\n  end\n");

INSTANTIATE_TEST_SUITE_P(
    Streaming, BadFormTest,
    ::testing::Values(TBadForm{"UnknownClass", UnknownClass.c_str(), 4, "Class TNoSuchClass not found"},
                      TBadForm{"NotAComponent", NotAComponent.c_str(), 4, "not a component class"},
                      TBadForm{"UnknownProperty", UnknownProperty.c_str(), 5, "Unknown property Bogus of X"},
                      TBadForm{"UnknownSubProperty", UnknownSubProperty.c_str(), 5, "Unknown property Position.W"},
                      TBadForm{"WrongKind", WrongKind.c_str(), 5, "a number expected"},
                      TBadForm{"BadMember", BadMember.c_str(), 5, "'Sideways' is not a valid TWrap value"},
                      TBadForm{"BadSetMember", BadSetMember.c_str(), 5, "'Nope' is not a valid TFlag value"},
                      TBadForm{"OutOfRange", OutOfRange.c_str(), 5, "out of range"},
                      TBadForm{"WrongClass", WrongClass.c_str(), 5, "Node1 is a TTestNode, not a TTestSource"},
                      TBadForm{"UnknownMethod", UnknownMethod.c_str(), 4, "Method Nope not found"},
                      TBadForm{"WrongSignature", WrongSignature.c_str(), 4, "does not fit the event"},
                      TBadForm{"Duplicate", Duplicate.c_str(), 4, "A component named Node1 already exists"},
                      TBadForm{"BadBinary", BadBinary.c_str(), 5, "Invalid character 'G' in binary value"},
                      TBadForm{"BadItem", BadItem.c_str(), 7, "Unknown property Depth"},
                      TBadForm{"FreesItself", FreesItself.c_str(), 5, "X was freed while it was read"},
                      TBadForm{"FreesItsParent", FreesItsParent.c_str(), 6, "S was freed while it was read"},
                      TBadForm{"RootFreedAsReferencesAreSet",
                               "object R: TTestNode\n  object S: TTestSweeper\n    Victim = R\n  end\nend\n", 1,
                               "R was freed while it was read"},
                      TBadForm{"TooDeep", TooDeep.c_str(), 257, "Nesting deeper than 256 levels"},
                      TBadForm{"Unterminated", "object Form1: TTestForm\n  object Node1: TTestNode\n  end\n", 4,
                               "'end' of object Form1 (line 1) expected"},
                      TBadForm{"UnterminatedString", "object Form1: TTestForm\n  Caption = 'open\nend\n", 2,
                               "Unterminated string"},
                      TBadForm{"TextAfterEnd", "object Form1: TTestForm\nend\nend\n", 3, "End of text expected"},
                      TBadForm{"NoObject", "Caption = 'x'\n", 1, "'object' expected"}),
    [](const ::testing::TestParamInfo<TBadForm>& info) { return std::string(info.param.Name); });

TEST_F(StreamingTest, FormFileCompiledInIsFoundByName)
{
    TObjectPtr<TTestForm> form(Create<TTestForm>(nullptr));
    ReadComponentRes("TEmbeddedForm", form.get());
    EXPECT_EQ(form->Caption, "compiled in");
}

TEST_F(StreamingTest, PropertiesReadAndWriteAsText)
{
    TObjectPtr<TTestNode> node(Create<TTestNode>(nullptr));
    const struct {
        const char* Path;
        const char* Text;
        const char* Back;
    } cases[] = {
        {"Wrap", "stretch", "Stretch"},
        {"Flags", "[IgnoreLight, IgnoreTargets]", "[IgnoreTargets, IgnoreLight]"},
        {"Flags", "[]", "[]"},
        {"Color", "claSeagreen", "claSeagreen"},
        {"Color", "$80FF0000", "$80FF0000"},
        {"Position.Y", "-2.25", "-2.25"},
        {"Lines", "('a' 'b')", "(array of string)"},
        {"StyleName", "plain 'text'", "plain 'text'"},
    };
    for (const auto& c : cases) {
        SetPropText(node.get(), c.Path, c.Text);
        EXPECT_EQ(GetPropText(node.get(), c.Path), c.Back) << c.Path;
    }
    EXPECT_EQ(node->Lines, (std::vector<std::string>{"a", "b"}));
    EXPECT_THROW(SetPropText(node.get(), "Wrap", "Sideways"), EReadError);
    EXPECT_THROW(SetPropText(node.get(), "Wrap", "Fit Fit"), EReadError);
    EXPECT_THROW(SetPropText(node.get(), "Nothing", "1"), EPropertyError);
}
