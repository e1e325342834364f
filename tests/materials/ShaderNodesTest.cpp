// The language-neutral node tree: guards, define comparisons, operators, searches, and the
// builder's remembered texts.

#include "Raised.h"
#include "Fmx.Exceptions.h"
#include "Zorvane.Material.Default.Nodes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace zorvane;
using zvtest::Raised;
using Op = TZorvaneShaderNodeOperator;

namespace {

// A node printing a fixed text and counting its prints.
class TTextNode : public TZorvaneNodeEntity {
public:
    // The printed text also serves as the node's Id, so the search tests can look nodes up by what
    // they print. The counter is borrowed and optional: null means the prints go uncounted.
    TTextNode(TZorvaneNodeBuilder* ABuilder, std::string AText, int* ACounter = nullptr)
        : TZorvaneNodeEntity(ABuilder), FText(std::move(AText)), FCounter(ACounter)
    {
        // Reads the member, not AText, which the initializer list has already moved from.
        SetId(FText);
    }
    void Print(std::string& AOut) const override
    {
        // Print is const, yet counting works because the pointer is const here and not the int it
        // points to.
        if (FCounter)
            ++*FCounter;
        AOut += FText;
    }

private:
    std::string FText;
    // Not owned. The int must outlive every print of this node.
    int* FCounter;
};

// Builds a small fixed tree: globals, a body holding the text "a", and an entry point holding an
// empty surface shader. A fresh builder's Text() is therefore just "a", and whatever a test
// appends to Body or puts in the surface shader shows up after it.
class TTestBuilder : public TZorvaneNodeBuilder {
public:
    using TZorvaneNodeBuilder::TZorvaneNodeBuilder;
    // Raised by the "a" node on each real walk of the tree, so it can be held against the
    // builder's own PrintCount().
    int Prints = 0;
    // Borrowed from the tree, which owns the node. It is set in DoCreateNodes, so it is usable
    // once Create has returned.
    TZorvaneCompositeNode* Body = nullptr;

protected:
    void DoCreateDefines() override { AddDefine("BASE"); }
    // Append takes over the node and returns a plain pointer to it, which is what the setters
    // receive. Order matters: children print in sequence, so Body placed before the entry point
    // gives "asurface" and not "surfacea".
    void DoCreateNodes() override
    {
        SetGlobals(SourceCode()->Append(std::make_unique<TZorvaneGlobalsNode>(this)));
        Body = SourceCode()->Append(std::make_unique<TZorvaneCompositeNode>(this));
        Body->Append(std::make_unique<TTextNode>(this, "a", &Prints));
        auto* entry = SourceCode()->Append(std::make_unique<TZorvaneEntryPointNode>(this));
        SetEntryPoint(entry);
        // The surface shader goes inside the entry point, not beside it. SetSurfaceShader later
        // swaps it there.
        SetCurrentSurfaceShader(entry->Append(std::make_unique<TZorvaneSurfaceShaderNode>(this)));
    }
};

std::unique_ptr<TTestBuilder> NewBuilder()
{
    return TZorvaneNodeBuilder::Create<TTestBuilder>(nullptr);
}

// Makes an uncounted text node. It returns the concrete type, so the pointer handed back by Append
// can take guards at once.
std::unique_ptr<TTextNode> Text(TZorvaneNodeBuilder* ABuilder, std::string AText)
{
    return std::make_unique<TTextNode>(ABuilder, std::move(AText));
}

// One group is printed again after each change of the builder's defines. Guards are evaluated at
// print time, so the nodes themselves are never touched after set-up.
TEST(ShaderNodesTest, GuardsDecideWhatPrints)
{
    auto builder = NewBuilder();
    TZorvaneCompositeNode group(builder.get());
    group.Append(Text(builder.get(), "always;"));
    group.Append(Text(builder.get(), "A;"))->AddDefine("A");
    auto* aNotB = group.Append(Text(builder.get(), "A-not-B;"));
    aNotB->AddDefine("A");
    aNotB->AddNotDefine("B");
    // Several guards on one node must all hold: with A alone this node stays silent, and it
    // appears once B is there too.
    auto* both = group.Append(Text(builder.get(), "A-and-B;"));
    both->AddDefine("A");
    both->AddDefine("B");

    EXPECT_EQ(group.ToString(), "always;");
    builder->AddDefine("A");
    EXPECT_EQ(group.ToString(), "always;A;A-not-B;");
    // B flips two nodes at once: it silences "A-not-B;" through the not-define and completes the
    // pair of "A-and-B;".
    builder->AddDefine("B");
    EXPECT_EQ(group.ToString(), "always;A;A-and-B;");
    builder->RemoveDefine("A");
    builder->RemoveDefine("absent"); // no error
    EXPECT_EQ(group.ToString(), "always;");
    // Define names are compared with regard to case.
    builder->AddDefine("a");
    EXPECT_EQ(group.ToString(), "always;");
}

// The supplied value is the left operand and the define the right one: with I = 2, the value 3 and
// doGreater ask 3 > 2, which is true. Swapping the sides would turn most of the ordered cases
// around.
TEST(ShaderNodesTest, DefineComparisons)
{
    auto builder = NewBuilder();
    builder->AddDefine("I", fmx::TValue::From<std::int32_t>(2));
    // Needs more than 32 bits. Cut to 32 bits it would read 0, and the case 5 <= L would fail.
    builder->AddDefine("L", fmx::TValue::From<std::int64_t>(1LL << 40));
    builder->AddDefine("F", fmx::TValue::From(2.0));
    builder->AddDefine("S", fmx::TValue::From(std::string("x")));
    const fmx::TValue yes = fmx::TValue::From(true);
    const fmx::TValue three = fmx::TValue::From<std::int32_t>(3);

    struct TCase {
        const char* Name;
        fmx::TValue Value;
        TZorvaneDefOp Op;
        bool Expected;
    };
    // Covers each supported type. A float may be given in single or double precision, booleans
    // order false before true, and an absent define yields false without an error.
    const TCase cases[] = {
        {"I", three, TZorvaneDefOp::doGreater, true},
        {"I", fmx::TValue::From<std::int32_t>(2), TZorvaneDefOp::doGreater, false},
        {"I", fmx::TValue::From<std::int32_t>(2), TZorvaneDefOp::doGreaterEqual, true},
        {"I", three, TZorvaneDefOp::doLess, false},
        {"I", three, TZorvaneDefOp::doUnequal, true},
        {"L", fmx::TValue::From<std::int64_t>(1LL << 40), TZorvaneDefOp::doEqual, true},
        {"L", fmx::TValue::From<std::int64_t>(5), TZorvaneDefOp::doLessEqual, true},
        {"F", fmx::TValue::From(1.5f), TZorvaneDefOp::doLess, true},
        {"F", fmx::TValue::From(2.0), TZorvaneDefOp::doEqual, true},
        // A define added without value is true.
        {"BASE", yes, TZorvaneDefOp::doEqual, true},
        {"BASE", fmx::TValue::From(false), TZorvaneDefOp::doLess, true},
        {"absent", three, TZorvaneDefOp::doEqual, false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(builder->Defined(c.Name, c.Value, c.Op), c.Expected) << c.Name;

    // F holds a float and the value is an integer; the two are not converted to each other but
    // refused.
    EXPECT_EQ(Raised([&] { builder->Defined("F", three, TZorvaneDefOp::doGreater); }),
              "failed to check define F: unsupported definition value: definition value type and supplied value type "
              "not equal");
    // Both sides are strings here, so the types agree and the refusal concerns the type itself.
    EXPECT_EQ(
        Raised([&] { builder->Defined("S", fmx::TValue::From(std::string("x")), TZorvaneDefOp::doEqual); }),
        "failed to check define S: unsupported definition value: only Integer, Int64, Boolean and Float supported");
    // An operator value of 9 is reported by the branch for the define's type, hence separate
    // messages for integer and float.
    EXPECT_EQ(Raised([&] { builder->Defined("I", three, static_cast<TZorvaneDefOp>(9)); }),
              "failed to check define I: invalid integer operator");
    EXPECT_EQ(Raised([&] { builder->Defined("F", fmx::TValue::From(1.0), static_cast<TZorvaneDefOp>(9)); }),
              "failed to check define F: invalid float operator");
}

TEST(ShaderNodesTest, OperatorsPrintTheirForms)
{
    auto builder = NewBuilder();
    TZorvaneNodeBuilder* b = builder.get();
    struct TCase {
        Op Operator;
        // Counts the first operand too, the one passed to Build.
        int Operands;
        const char* Expected;
    };
    // Grouping and function call take a varying number of operands, and a call with one operand
    // prints empty parentheses. The last case passes three operands to a binary operator: the
    // third is ignored.
    const TCase cases[] = {
        {Op::snopUndefined, 2, "ab"},
        {Op::snopGrouping, 3, "(a, b, c)"},
        {Op::snopArraySubscript, 2, "a[b]"},
        {Op::snopFuncCall, 3, "a(b, c)"},
        {Op::snopFuncCall, 1, "a()"},
        {Op::snopFieldSel, 2, "a.b"},
        {Op::snopPostInc, 1, "a++"},
        {Op::snopPostDec, 1, "a--"},
        {Op::snopPreInc, 1, "++a"},
        {Op::snopPreDec, 1, "--a"},
        {Op::snopADD, 2, "a + b"},
        {Op::snopSUB, 2, "a - b"},
        {Op::snopMUL, 2, "a * b"},
        {Op::snopDIV, 2, "a / b"},
        {Op::snopSignPos, 1, "+a"},
        {Op::snopSignNeg, 1, "-a"},
        {Op::snopNOT, 1, "!a"},
        {Op::snopEQ, 2, "a == b"},
        {Op::snopUNEQ, 2, "a != b"},
        {Op::snopGT, 2, "a > b"},
        {Op::snopGEQ, 2, "a >= b"},
        {Op::snopLT, 2, "a < b"},
        {Op::snopLEQ, 2, "a <= b"},
        {Op::snopLogAND, 2, "a && b"},
        {Op::snopLogXOR, 2, "a ^^ b"},
        {Op::snopLogOR, 2, "a || b"},
        {Op::snopSelection, 3, "a ? b : c"},
        {Op::snopAssign, 2, "a = b"},
        {Op::snopAddAssign, 2, "a += b"},
        {Op::snopSubAssign, 2, "a -= b"},
        {Op::snopMulAssign, 2, "a *= b"},
        {Op::snopDivAssign, 3, "a /= b"},
    };
    for (const TCase& c : cases) {
        auto node = TZorvaneOperationNode::Build(b, c.Operator, Text(b, "a"));
        // Adds "b", then "c": for i = 1, 'a' + 1 is 'b'.
        for (int i = 1; i < c.Operands; ++i)
            node->Add(Text(b, std::string(1, char('a' + i))));
        EXPECT_EQ(node->ToString(), c.Expected);
    }

    // Too few operands, and an operator outside the enumeration.
    for (Op op : {Op::snopADD, Op::snopSelection, Op::snopArraySubscript})
        EXPECT_EQ(Raised([&] { TZorvaneOperationNode::Build(b, op, Text(b, "a"))->ToString(); }),
                  "failed to build source code for operator - invalid nodes list size");
    // A null first operand ends in the size error, even for snopUndefined.
    EXPECT_EQ(Raised([&] { TZorvaneOperationNode::Build(b, Op::snopUndefined, nullptr)->ToString(); }),
              "failed to build source code for operator - invalid nodes list size");
    EXPECT_EQ(
        Raised([&] { TZorvaneOperationNode::Build(b, static_cast<Op>(31), Text(b, "a"), Text(b, "b"))->ToString(); }),
        "failed to build source code for operator - invalid operator found");

    // A statement prints its operands without guards and ends the line.
    TZorvaneStatementNode statement(b);
    statement.Append(Text(b, "x = 1"))->AddDefine("NEVER");
    EXPECT_EQ(statement.ToString(), "x = 1;\r\n");
}

TEST(ShaderNodesTest, ReferencesAndAbstractBuilds)
{
    auto builder = NewBuilder();
    // Its Id and its text are both "owner", so the expected reference text fits either.
    TTextNode owner(builder.get(), "owner");
    EXPECT_EQ(TZorvaneReferenceNode::Build(builder.get(), &owner)->ToString(), "owner");
    EXPECT_EQ(TZorvaneReferenceNode(builder.get()).ToString(), "<undefined>");
    // Build refuses a missing owner, whereas a reference constructed directly without one is
    // allowed and prints a placeholder.
    EXPECT_EQ(Raised([&] { TZorvaneReferenceNode::Build(builder.get(), nullptr); }),
              "failed to create reference to different node - owner node not assigned");
    EXPECT_EQ(Raised([&] { TZorvaneVariableNode::Build(builder.get(), "v", TZorvaneShaderNodeVariableType::stInt); }),
              "TZorvaneVariableNode.Build needs to be overwritten");
    EXPECT_EQ(Raised([&] { TZorvaneConstantNode::Build(builder.get(), "c", {}); }),
              "TZorvaneConstantNode.Build needs to be overwritten");
}

TEST(ShaderNodesTest, SearchesWalkTheTreeInOrder)
{
    auto builder = NewBuilder();
    TZorvaneNodeBuilder* b = builder.get();
    TZorvaneCompositeNode root(b);
    auto* inner = root.Append(std::make_unique<TZorvaneCompositeNode>(b));
    auto* deep = inner->Append(Text(b, "deep"));
    // The nested node gets 7 and the direct child 9, which later shows that IndexOfReference does
    // not descend.
    deep->SetReferenceID(7);
    auto* shallow = root.Append(Text(b, "shallow"));
    shallow->SetReferenceID(9);

    // Depth first in child order: the node inside the first child comes before the later sibling.
    EXPECT_EQ(root.FindNode<TTextNode>({}, true), deep);
    // Without recursion the nested node is passed over, leaving the direct child.
    EXPECT_EQ(root.FindNode<TTextNode>({}, false), shallow);
    EXPECT_EQ(root.FindNode<TTextNode>("shallow", true), shallow);
    EXPECT_EQ(root.FindNode<TTextNode>("missing", true), nullptr);
    // A composite matches its own class before its children are searched.
    EXPECT_EQ(root.FindNode<TZorvaneCompositeNode>({}, true), inner);

    // With no name given, the class alone decides. The index counts all children, so the composite
    // at 0 makes this 1.
    EXPECT_EQ(root.IndexOf<TTextNode>(), 1);
    EXPECT_EQ(root.IndexOf<TTextNode>("deep"), -1);
    EXPECT_EQ(root.IndexOfReference<TTextNode>(9), 1);
    EXPECT_EQ(root.IndexOfReference<TTextNode>(7), -1);
    // The composite was never given a reference ID and is found under 0.
    EXPECT_EQ(root.IndexOfReference<TZorvaneNodeEntity>(0), 0);

    root.Insert(0, Text(b, "first"));
    EXPECT_EQ(root.ToString(), "firstdeepshallow");
    // Remove goes by pointer and Delete by index; shallow must not be used afterwards. What
    // remains is the composite with "deep" in it.
    root.Remove(shallow);
    root.Delete(0);
    EXPECT_EQ(root.ToString(), "deep");
    // One child is left, so index 1 is already out of range for Delete, and 2 for Insert.
    EXPECT_EQ(Raised([&] { root.Delete(1); }), "List index out of bounds (1)");
    EXPECT_EQ(Raised([&] { root.Insert(2, Text(b, "x")); }), "List index out of bounds (2)");
}

TEST(ShaderNodesTest, DeclarationsAndConditionalValues)
{
    auto builder = NewBuilder();
    TZorvaneDeclarationNode declarations(builder.get());
    TZorvaneVariableNode* x = declarations.AddDeclaration("x", TZorvaneShaderNodeVariableType::stFloat);
    declarations.AddDeclaration("y", TZorvaneShaderNodeVariableType::stCustom, "Light", true, 4, {});
    EXPECT_EQ(x->Id(), "x");
    EXPECT_EQ(declarations.IndexOfDeclaration("y"), 1);
    EXPECT_EQ(declarations.Declaration(1).Definition().TypeName, "Light");
    // The name alone decides, even with a different type, and the refused call leaves the list at
    // two entries.
    EXPECT_EQ(Raised([&] { declarations.AddDeclaration("x", TZorvaneShaderNodeVariableType::stInt); }),
              "attribute x already exists");
    EXPECT_EQ(declarations.Count(), 2);
    declarations.RemoveDeclaration("x");
    declarations.RemoveDeclaration("absent");
    // Removing "x" moves "y" from index 1 to 0, so indexes must not be kept across removals.
    EXPECT_EQ(declarations.IndexOfDeclaration("y"), 0);
    // Another kind of node among the declarations is a typecast error.
    declarations.Append(Text(builder.get(), "z"));
    EXPECT_EQ(Raised([&] { declarations.IndexOfDeclaration("z"); }), "Invalid class typecast");

    // The first entry whose define is set, in the order the entries were first set.
    TZorvaneDeclarationNode values(builder.get());
    EXPECT_TRUE(values.GetConditionalValue().IsEmpty());
    values.SetConditionalValue("A", fmx::TValue::From<std::int32_t>(1));
    values.SetConditionalValue("B", fmx::TValue::From<std::int32_t>(2));
    EXPECT_TRUE(values.GetConditionalValue().IsEmpty());
    builder->AddDefine("B");
    EXPECT_EQ(values.GetConditionalValue().AsInteger(), 2);
    // A is defined after B but still wins: the order of the entries counts, not that of the
    // defines.
    builder->AddDefine("A");
    EXPECT_EQ(values.GetConditionalValue().AsInteger(), 1);
    // Setting A again replaces its value and keeps its place in front; at the end, B would have
    // won with 2.
    values.SetConditionalValue("A", fmx::TValue::From<std::int32_t>(3));
    EXPECT_EQ(values.GetConditionalValue().AsInteger(), 3);
}

TEST(ShaderNodesTest, BuilderSetUpAndSurfaceShader)
{
    auto builder = NewBuilder();
    EXPECT_TRUE(builder->Defined("BASE"));
    // Returns the count before the increment, so the results serve as indexes 0, 1, 2 while the
    // total becomes 3.
    EXPECT_EQ(builder->IncNumberOfUBOs(), 0);
    EXPECT_EQ(builder->IncNumberOfUBOs(), 1);
    EXPECT_EQ(builder->IncNumberOfUBOs(), 2);
    EXPECT_EQ(builder->NumberOfUBOs(), 3);

    // None keeps the current node; a new one replaces it inside the entry point.
    TZorvaneSurfaceShaderNode* first = builder->SurfaceShader();
    builder->SetSurfaceShader(nullptr);
    EXPECT_EQ(builder->SurfaceShader(), first);
    auto replacement = std::make_unique<TZorvaneSurfaceShaderNode>(builder.get());
    replacement->Append(Text(builder.get(), "surface"));
    builder->SetSurfaceShader(std::move(replacement));
    // The replacement was created while the first node still existed, so the addresses must
    // differ. The old pointer is compared here and not followed.
    EXPECT_NE(builder->SurfaceShader(), first);
    EXPECT_EQ(builder->EntryPoint()->Count(), 1);
    EXPECT_EQ(builder->Text(), "asurface");
}

TEST(ShaderNodesTest, TextsAreRememberedPerDefineSetAndTree)
{
    auto builder = NewBuilder();
    builder->Body->Append(Text(builder.get(), "+X"))->AddDefine("X");
    EXPECT_EQ(builder->Text(), "a");
    EXPECT_EQ(builder->Text(), "a");
    EXPECT_EQ(builder->PrintCount(), 1u);

    builder->AddDefine("X");
    EXPECT_EQ(builder->Text(), "a+X");
    builder->RemoveDefine("X");
    builder->AddDefine("Y");
    builder->RemoveDefine("Y");
    // Back at the first define set: no walk of the tree.
    EXPECT_EQ(builder->Text(), "a");
    builder->AddDefine("X");
    EXPECT_EQ(builder->Text(), "a+X");
    // Five texts were asked for, but only two define sets, with and without X, were printed. The
    // "a" node's own counter confirms it.
    EXPECT_EQ(builder->PrintCount(), 2u);
    EXPECT_EQ(builder->Prints, 2);

    // A define whose value changes is another set.
    builder->AddDefine("X", fmx::TValue::From<std::int32_t>(1));
    // The text is the same as before, yet the set is new because X went from true to 1, so this
    // costs a third print.
    EXPECT_EQ(builder->Text(), "a+X");
    EXPECT_EQ(builder->PrintCount(), 3u);
    builder->AddDefine("X", fmx::TValue::From<std::int32_t>(1));
    EXPECT_EQ(builder->Text(), "a+X");
    EXPECT_EQ(builder->PrintCount(), 3u);

    // Any change of a node is printed at once.
    auto* node = builder->Body->Append(Text(builder.get(), "+Z"));
    EXPECT_EQ(builder->Text(), "a+X+Z");
    // Changing a guard on a node already in the tree also makes the remembered text stale.
    node->AddNotDefine("X");
    EXPECT_EQ(builder->Text(), "a+X");
    builder->Body->Remove(node);
    builder->RemoveDefine("X");
    // The text for BASE alone was remembered earlier, but the tree has changed since, so it is
    // printed anew. The three changes here take the count from 3 to 6.
    EXPECT_EQ(builder->Text(), "a");
    EXPECT_EQ(builder->PrintCount(), 6u);
}

} // namespace
