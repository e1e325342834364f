/*
 * Turns a tree of nodes and a set of named defines into shader source text. Composites own their
 * children and append to one shared output string in child order, testing each child's guards
 * first, while operations and statements print their operands without that test. Setters and list
 * changes raise the builder's tree revision, and a real change of a define raises a second
 * revision and adjusts a running hash; from these Text picks the last text, a remembered one or a
 * new walk. Removal has a fixed order: the child leaves its list, the revision rises, the parent
 * and the builder drop their raw pointers, and only then is the child freed.
 */
#include "Zorvane.Material.Default.Nodes.h"

#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Zorvane.DefTypes.h"

#include <algorithm>
#include <functional>

namespace zorvane {

namespace {

constexpr std::string_view SAttributeExists = "attribute %s already exists";
// The first %s takes the define's name, the second the message of the error that stopped the
// comparison.
constexpr std::string_view SFailedToCheckDefine = "failed to check define %s: %s";
constexpr std::string_view SDefineKindsDiffer =
    "unsupported definition value: definition value type and supplied value type not equal";
constexpr std::string_view SDefineKindUnsupported =
    "unsupported definition value: only Integer, Int64, Boolean and Float supported";
constexpr std::string_view SOperatorListSize = "failed to build source code for operator - invalid nodes list size";
constexpr std::string_view SOperatorInvalid = "failed to build source code for operator - invalid operator found";
constexpr std::string_view SReferenceOwnerMissing =
    "failed to create reference to different node - owner node not assigned";

// The texts remembered per builder; a material switching back and forth between a few define
// sets finds them all.
constexpr std::size_t PrintedTextsKept = 4;

// Spreads the bits of a hash (the final step of splitmix64), so that a sum of entry hashes
// does not cancel out for similar names.
std::uint64_t Mix(std::uint64_t AValue) noexcept
{
    AValue ^= AValue >> 30;
    AValue *= 0xbf58476d1ce4e5b9ull;
    AValue ^= AValue >> 27;
    AValue *= 0x94d049bb133111ebull;
    return AValue ^ (AValue >> 31);
}

// Must give the same result for the same name and value each time, because a changed or removed
// entry is subtracted from the running sum by computing its hash again. The type name is mixed in
// so that values of different types with the same text count as different entries.
std::uint64_t DefineHash(std::string_view AName, const fmx::TValue& AValue)
{
    std::uint64_t hash = std::hash<std::string_view>{}(AName);
    if (const fmx::TTypeInfo* type = AValue.TypeInfo())
        hash = hash * 31 + std::hash<std::string>{}(type->Name());
    return Mix(hash * 31 + std::hash<std::string>{}(AValue.ToString()));
}

// The queried value stands on the left and the stored one on the right, so the order matters for
// the four ordering operators. An operator outside the enumeration falls through the switch and
// raises AInvalid.
template <class T>
bool Compare(const T& ALeft, const T& ARight, TZorvaneDefOp AOp, std::string_view AInvalid)
{
    switch (AOp) {
    case TZorvaneDefOp::doEqual: return ALeft == ARight;
    case TZorvaneDefOp::doUnequal: return ALeft != ARight;
    case TZorvaneDefOp::doGreater: return ALeft > ARight;
    case TZorvaneDefOp::doGreaterEqual: return ALeft >= ARight;
    case TZorvaneDefOp::doLess: return ALeft < ARight;
    case TZorvaneDefOp::doLessEqual: return ALeft <= ARight;
    }
    throw fmx::EAbort(AInvalid);
}

// Starts at AFirst so that an operator can print its first operand itself. With one operand and
// AFirst 1 nothing is appended, which is how a call without arguments becomes "f()".
void AppendJoined(std::string& AOut, const std::vector<TZorvaneNodePtr>& ANodes, std::size_t AFirst)
{
    for (std::size_t i = AFirst; i < ANodes.size(); ++i) {
        if (i > AFirst)
            AOut += ", ";
        ANodes[i]->Print(AOut);
    }
}

} // namespace

// ---- TZorvaneNodeEntity ------------------------------------------------------------------

void TZorvaneNodeEntity::SetId(std::string AId)
{
    FId = std::move(AId);
    Changed();
}

// Adds a guard to this node; it does not set a define in the builder. A name added twice is kept
// twice, which does not alter the test.
void TZorvaneNodeEntity::AddDefine(std::string ADefine)
{
    FDefines.push_back(std::move(ADefine));
    Changed();
}

void TZorvaneNodeEntity::AddNotDefine(std::string ADefine)
{
    FNotDefines.push_back(std::move(ADefine));
    Changed();
}

void TZorvaneNodeEntity::SetReferenceID(std::uintptr_t AValue)
{
    FReferenceID = AValue;
    // No Print here writes the reference id, yet setting it counts as a tree change, so the next
    // Text walks the tree again.
    Changed();
}

// Tests presence only, not the value: a define stored with the value false still counts as set for
// guards and conditional values.
bool TZorvaneNodeEntity::Has(std::string_view ADefine) const
{
    return FBuilder != nullptr && FBuilder->Defined(ADefine);
}

bool TZorvaneNodeEntity::Defined() const
{
    // True for an empty list, so a node without required defines passes. A node that has some but
    // no builder fails, since Has then answers false.
    return std::all_of(FDefines.begin(), FDefines.end(), [this](const std::string& name) { return Has(name); });
}

bool TZorvaneNodeEntity::NotDefined() const
{
    return std::none_of(FNotDefines.begin(), FNotDefines.end(), [this](const std::string& name) { return Has(name); });
}

// Prints this node whatever its own guards say, because guards are tested by the parent composite
// and not by Print.
std::string TZorvaneNodeEntity::ToString() const
{
    std::string text;
    Print(text);
    return text;
}

void TZorvaneNodeEntity::Print(std::string&) const {}

// Raises only the tree revision; no text is produced until Text is called. Setters call it even
// when the new value equals the old one, which costs a fresh walk but never leaves an outdated
// text.
void TZorvaneNodeEntity::Changed() const noexcept
{
    if (FBuilder != nullptr)
        FBuilder->NodesChanged();
}

// ---- TZorvaneCompositeNode ---------------------------------------------------------------

// Raises the list index error unless 0 <= AIndex <= ALast.
void TZorvaneCompositeNode::CheckIndex(std::int32_t AIndex, std::size_t ALast) const
{
    // Callers pass size() - 1 for an existing element, which wraps to the largest size_t when the
    // list is empty. The last test catches that case; without it any non-negative index would pass
    // on an empty list.
    if (AIndex < 0 || static_cast<std::size_t>(AIndex) > ALast || ALast == std::size_t(-1))
        throw fmx::EListError(fmx::Format(fmx::SListIndexError, static_cast<std::int64_t>(AIndex)));
}

TZorvaneNodeEntity* TZorvaneCompositeNode::Node(std::int32_t AIndex) const
{
    CheckIndex(AIndex, FNodes.size() - 1);
    return FNodes[static_cast<std::size_t>(AIndex)].get();
}

std::int32_t TZorvaneCompositeNode::Add(TZorvaneNodePtr ANode)
{
    FNodes.push_back(std::move(ANode));
    Changed();
    return static_cast<std::int32_t>(FNodes.size() - 1);
}

// Takes ownership, so the child lives until this call ends. Both notifications need it alive: the
// parent compares its address and the builder walks its subtree to see which recorded parts go
// with it.
void TZorvaneCompositeNode::Release(TZorvaneNodePtr ANode) noexcept
{
    if (!ANode)
        return;
    ChildRemoved(ANode.get());
    if (Builder() != nullptr)
        Builder()->NodeRemoved(*ANode);
}

// Looks at direct children only; a node that is not among them is ignored without an error and
// without a tree change.
void TZorvaneCompositeNode::Remove(const TZorvaneNodeEntity* ANode)
{
    auto found = std::find_if(FNodes.begin(), FNodes.end(),
                              [ANode](const TZorvaneNodePtr& node) { return node.get() == ANode; });
    if (found == FNodes.end())
        return;
    // The child is moved out before the erase, because erasing the slot while it still owned the
    // child would free it before the parent and the builder had let go of their pointers.
    TZorvaneNodePtr removed = std::move(*found);
    FNodes.erase(found);
    Changed();
    Release(std::move(removed));
}

void TZorvaneCompositeNode::Delete(std::int32_t AIndex)
{
    CheckIndex(AIndex, FNodes.size() - 1);
    TZorvaneNodePtr removed = std::move(FNodes[static_cast<std::size_t>(AIndex)]);
    FNodes.erase(FNodes.begin() + AIndex);
    Changed();
    Release(std::move(removed));
}

void TZorvaneCompositeNode::Insert(std::int32_t AIndex, TZorvaneNodePtr ANode)
{
    // The bound is size() rather than size() - 1, so an index equal to the count is accepted and
    // appends.
    CheckIndex(AIndex, FNodes.size());
    FNodes.insert(FNodes.begin() + AIndex, std::move(ANode));
    Changed();
}

void TZorvaneCompositeNode::Clear()
{
    if (FNodes.empty())
        return;
    // The whole list is moved out first, so the composite is already empty when ChildRemoved and
    // NodeRemoved run for each former child.
    std::vector<TZorvaneNodePtr> removed = std::move(FNodes);
    FNodes.clear();
    Changed();
    for (TZorvaneNodePtr& node : removed)
        Release(std::move(node));
}

void TZorvaneCompositeNode::Print(std::string& AOut) const
{
    for (const TZorvaneNodePtr& child : FNodes)
        if (child && child->GuardsHold())
            child->Print(AOut);
}

// ---- TZorvaneDeclarationNode -------------------------------------------------------------

TZorvaneVariableNode* TZorvaneDeclarationNode::AddDeclaration(const std::string& AName,
                                                              TZorvaneShaderNodeVariableType AType)
{
    return AddDeclaration(AName, AType, std::string(), false, 0, fmx::TValue());
}

TZorvaneVariableNode* TZorvaneDeclarationNode::AddDeclaration(const std::string& AName,
                                                              TZorvaneShaderNodeVariableType AType,
                                                              const std::string& ACustomTypeName)
{
    return AddDeclaration(AName, AType, ACustomTypeName, false, 0, fmx::TValue());
}

TZorvaneVariableNode* TZorvaneDeclarationNode::AddDeclaration(const std::string& AName,
                                                              TZorvaneShaderNodeVariableType AType,
                                                              const std::string& ACustomTypeName, bool AIsArray,
                                                              std::int32_t AArrayCount, const fmx::TValue& AValue)
{
    // The check comes before the node is made, so a duplicate name leaves the list and the tree
    // revision as they were.
    if (IndexOfDeclaration(AName) >= 0)
        throw fmx::Exception(fmx::Format(SAttributeExists, AName));
    auto variable = std::make_unique<TZorvaneVariableNode>(Builder());
    // The name is stored both as the node's id, which FindNode and reference nodes use, and in the
    // definition, which IndexOfDeclaration compares. Changing one later does not change the other.
    variable->SetId(AName);
    variable->SetDefinition({AName, AType, ACustomTypeName, AValue, AIsArray, AArrayCount});
    return Append(std::move(variable));
}

const TZorvaneVariableNode& TZorvaneDeclarationNode::Declaration(std::size_t AIndex) const
{
    // An index past the end raises the standard out_of_range error from at(); an empty slot or a
    // child of another kind gives a null cast result and raises EInvalidCast.
    const auto* variable = dynamic_cast<const TZorvaneVariableNode*>(Nodes().at(AIndex).get());
    if (variable == nullptr)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    return *variable;
}

// Stops at the first match, so a child of another kind raises an error only when it stands before
// the name sought or the name is absent.
std::int32_t TZorvaneDeclarationNode::IndexOfDeclaration(std::string_view AName) const
{
    for (std::size_t i = 0; i < Nodes().size(); ++i)
        if (Declaration(i).Definition().Name == AName)
            return static_cast<std::int32_t>(i);
    return -1;
}

void TZorvaneDeclarationNode::RemoveDeclaration(std::string_view AName)
{
    const std::int32_t index = IndexOfDeclaration(AName);
    if (index >= 0)
        Delete(index);
}

void TZorvaneDeclarationNode::SetConditionalValue(const std::string& ADefine, const fmx::TValue& AValue)
{
    auto found = std::find_if(FConditionalValues.begin(), FConditionalValues.end(),
                              [&](const auto& entry) { return entry.first == ADefine; });
    // Replacing keeps the entry's place in the list. The place is its priority, since
    // GetConditionalValue takes the first entry whose define is set: with A then B stored and both
    // set, A's value wins even after it was set again.
    if (found != FConditionalValues.end())
        found->second = AValue;
    else
        FConditionalValues.emplace_back(ADefine, AValue);
    Changed();
}

fmx::TValue TZorvaneDeclarationNode::GetConditionalValue() const
{
    for (const auto& [define, value] : FConditionalValues)
        if (Has(define))
            return value;
    return {};
}

// ---- Variables, operations, constants, statements, references --------------------------

void TZorvaneVariableNode::SetDefinition(TZorvaneShaderNodeVariable AValue)
{
    FDefinition = std::move(AValue);
    Changed();
}

std::unique_ptr<TZorvaneVariableNode> TZorvaneVariableNode::Build(TZorvaneNodeBuilder*, const std::string&,
                                                                  TZorvaneShaderNodeVariableType)
{
    throw fmx::Exception("TZorvaneVariableNode.Build needs to be overwritten");
}

void TZorvaneOperationNode::SetOperator(TZorvaneShaderNodeOperator AValue)
{
    FOperator = AValue;
    Changed();
}

// A missing left operand is skipped rather than held as an empty slot, so the right one then
// becomes operand 0.
std::unique_ptr<TZorvaneOperationNode> TZorvaneOperationNode::Build(TZorvaneNodeBuilder* ABuilder,
                                                                    TZorvaneShaderNodeOperator AOp,
                                                                    TZorvaneNodePtr ALeft, TZorvaneNodePtr ARight)
{
    auto node = std::make_unique<TZorvaneOperationNode>(ABuilder);
    node->SetOperator(AOp);
    if (ALeft)
        node->Add(std::move(ALeft));
    if (ARight)
        node->Add(std::move(ARight));
    return node;
}

// Adds no parentheses of its own: a product whose first operand is the sum of a and b prints "a +
// b * c". Precedence has to be put into the tree with a snopGrouping node, which gives "(a + b) *
// c".
void TZorvaneOperationNode::Print(std::string& AOut) const
{
    using Op = TZorvaneShaderNodeOperator;
    const std::vector<TZorvaneNodePtr>& operands = Nodes();
    // This is the smallest number of operands accepted. Grouping, calls, subscripts and
    // snopUndefined print all that follow as well, while the other forms ignore extra ones.
    std::size_t needed = 2;
    switch (FOperator) {
    case Op::snopUndefined:
    case Op::snopGrouping:
    case Op::snopFuncCall:
    case Op::snopPostInc:
    case Op::snopPostDec:
    case Op::snopPreInc:
    case Op::snopPreDec:
    case Op::snopSignPos:
    case Op::snopSignNeg:
    case Op::snopNOT: needed = 1; break;
    case Op::snopSelection: needed = 3; break;
    default: break;
    }
    // Relies on snopDivAssign being the last enumerator. A new operator placed after it needs this
    // bound moved, an entry in the switch above if it does not take two operands, and a case
    // below.
    if (static_cast<std::uint8_t>(FOperator) > static_cast<std::uint8_t>(Op::snopDivAssign))
        throw fmx::Exception(SOperatorInvalid);
    // Checked before anything is appended, so a wrong operand list adds no text of this node, and
    // the lambdas below can dereference operands without testing them.
    if (operands.size() < needed || std::any_of(operands.begin(), operands.end(), [](const auto& n) { return !n; }))
        throw fmx::Exception(SOperatorListSize);

    auto unary = [&](std::string_view APrefix, std::string_view ASuffix) {
        AOut += APrefix;
        operands[0]->Print(AOut);
        AOut += ASuffix;
    };
    // a(b, c) and a[b, c].
    auto applied = [&](char AOpen, char AClose) {
        operands[0]->Print(AOut);
        AOut += AOpen;
        AppendJoined(AOut, operands, 1);
        AOut += AClose;
    };
    // Also writes the first half of the selection operator: "a ? b" comes from here, then " : c"
    // is appended by its case.
    auto binary = [&](std::string_view AInfix) {
        operands[0]->Print(AOut);
        AOut += AInfix;
        operands[1]->Print(AOut);
    };
    switch (FOperator) {
    case Op::snopUndefined:
        // Writes the operands one after another with no separator.
        for (const TZorvaneNodePtr& operand : operands)
            operand->Print(AOut);
        return;
    case Op::snopGrouping:
        AOut += '(';
        AppendJoined(AOut, operands, 0);
        AOut += ')';
        return;
    case Op::snopArraySubscript: return applied('[', ']');
    case Op::snopFuncCall: return applied('(', ')');
    case Op::snopFieldSel: return binary(".");
    case Op::snopPostInc: return unary("", "++");
    case Op::snopPostDec: return unary("", "--");
    case Op::snopPreInc: return unary("++", "");
    case Op::snopPreDec: return unary("--", "");
    case Op::snopADD: return binary(" + ");
    case Op::snopSUB: return binary(" - ");
    case Op::snopMUL: return binary(" * ");
    case Op::snopDIV: return binary(" / ");
    case Op::snopSignPos: return unary("+", "");
    case Op::snopSignNeg: return unary("-", "");
    case Op::snopNOT: return unary("!", "");
    case Op::snopEQ: return binary(" == ");
    case Op::snopUNEQ: return binary(" != ");
    case Op::snopGT: return binary(" > ");
    case Op::snopGEQ: return binary(" >= ");
    case Op::snopLT: return binary(" < ");
    case Op::snopLEQ: return binary(" <= ");
    case Op::snopLogAND: return binary(" && ");
    case Op::snopLogXOR: return binary(" ^^ ");
    case Op::snopLogOR: return binary(" || ");
    case Op::snopSelection:
        binary(" ? ");
        AOut += " : ";
        operands[2]->Print(AOut);
        return;
    case Op::snopAssign: return binary(" = ");
    case Op::snopAddAssign: return binary(" += ");
    case Op::snopSubAssign: return binary(" -= ");
    case Op::snopMulAssign: return binary(" *= ");
    case Op::snopDivAssign: return binary(" /= ");
    }
    throw fmx::Exception(SOperatorInvalid);
}

void TZorvaneConstantNode::SetValue(const fmx::TValue& AValue)
{
    FValue = AValue;
    Changed();
}

std::unique_ptr<TZorvaneConstantNode> TZorvaneConstantNode::Build(TZorvaneNodeBuilder*, const std::string&,
                                                                  const fmx::TValue&)
{
    throw fmx::Exception("TZorvaneConstantNode.Build needs to be overwritten");
}

// Children are written back to back and the terminator comes once, after the last. With no
// children the result is just the terminator.
void TZorvaneStatementNode::Print(std::string& AOut) const
{
    for (const TZorvaneNodePtr& child : Nodes())
        if (child)
            child->Print(AOut);
    AOut += ";\r\n";
}

// The old part is freed when replaced, and null leaves the part empty. The head parts are not in
// Nodes(), so searches and indexes do not reach them, and Changed has to be called here because
// Add is not involved.
void TZorvaneForLoopNode::SetLoopVariable(std::unique_ptr<TZorvaneOperationNode> AValue)
{
    FLoopVariable = std::move(AValue);
    Changed();
}

void TZorvaneForLoopNode::SetCondition(std::unique_ptr<TZorvaneOperationNode> AValue)
{
    FCondition = std::move(AValue);
    Changed();
}

void TZorvaneForLoopNode::SetLoopOp(std::unique_ptr<TZorvaneOperationNode> AValue)
{
    FLoopOp = std::move(AValue);
    Changed();
}

// Only the pointer is kept, so the referenced node has to outlive this one or be replaced here
// before it is freed.
void TZorvaneReferenceNode::SetOwner(TZorvaneNodeEntity* AValue)
{
    FOwner = AValue;
    Changed();
}

std::unique_ptr<TZorvaneReferenceNode> TZorvaneReferenceNode::Build(TZorvaneNodeBuilder* ABuilder,
                                                                    TZorvaneNodeEntity* AOwner)
{
    if (AOwner == nullptr)
        throw fmx::Exception(SReferenceOwnerMissing);
    auto node = std::make_unique<TZorvaneReferenceNode>(ABuilder);
    node->SetOwner(AOwner);
    return node;
}

void TZorvaneReferenceNode::Print(std::string& AOut) const
{
    // The id is read at print time, so renaming the referenced node shows in the next printed
    // text.
    AOut += FOwner ? std::string_view(FOwner->Id()) : std::string_view("<undefined>");
}

// ---- Groups ------------------------------------------------------------------------------

TZorvaneUniformsNode::TZorvaneUniformsNode(TZorvaneNodeBuilder* ABuilder)
    : TZorvaneCompositeNode(ABuilder), FTextures(Append(std::make_unique<TZorvaneCompositeNode>(ABuilder)))
{
}

// Empties the group but keeps it in place. Clearing the uniforms node itself removes the group,
// after which this does nothing.
void TZorvaneUniformsNode::ClearTextures()
{
    if (FTextures)
        FTextures->Clear();
}

void TZorvaneUniformsNode::ChildRemoved(const TZorvaneNodeEntity* AChild) noexcept
{
    if (AChild == FTextures)
        FTextures = nullptr;
}

// Members are initialised in the order the class declares them, and each initialiser appends its
// group, so that declaration order decides the order of the printed sections. The list owns the
// groups; the fields only point at them.
TZorvaneGlobalsNode::TZorvaneGlobalsNode(TZorvaneNodeBuilder* ABuilder)
    : TZorvaneCompositeNode(ABuilder), FConstants(Append(std::make_unique<TZorvaneCompositeNode>(ABuilder))),
      FTypes(Append(std::make_unique<TZorvaneCompositeNode>(ABuilder))),
      FAttributes(Append(std::make_unique<TZorvaneCompositeNode>(ABuilder))),
      FUniforms(Append(std::make_unique<TZorvaneUniformsNode>(ABuilder))),
      FVarying(Append(std::make_unique<TZorvaneCompositeNode>(ABuilder))),
      FFunctions(Append(std::make_unique<TZorvaneCompositeNode>(ABuilder))),
      FVariables(Append(std::make_unique<TZorvaneCompositeNode>(ABuilder)))
{
}

namespace {
// Does nothing for a group that was removed earlier, whose field is null by then.
void ClearGroup(TZorvaneCompositeNode* AGroup)
{
    if (AGroup)
        AGroup->Clear();
}
} // namespace

void TZorvaneGlobalsNode::ClearConstants()
{
    ClearGroup(FConstants);
}
void TZorvaneGlobalsNode::ClearTypes()
{
    ClearGroup(FTypes);
}
void TZorvaneGlobalsNode::ClearAttributes()
{
    ClearGroup(FAttributes);
}
// The samplers group is a child of the uniforms node, so it is freed here too and Textures()
// answers none afterwards.
void TZorvaneGlobalsNode::ClearUniforms()
{
    ClearGroup(FUniforms);
}
void TZorvaneGlobalsNode::ClearVarying()
{
    ClearGroup(FVarying);
}
void TZorvaneGlobalsNode::ClearFunctions()
{
    ClearGroup(FFunctions);
}
void TZorvaneGlobalsNode::ClearVariables()
{
    ClearGroup(FVariables);
}

void TZorvaneGlobalsNode::ChildRemoved(const TZorvaneNodeEntity* AChild) noexcept
{
    for (TZorvaneCompositeNode** group : {&FConstants, &FTypes, &FAttributes, &FVarying, &FFunctions, &FVariables})
        if (*group == AChild)
            *group = nullptr;
    // Tested apart from the loop because its pointer type differs from that of the other six
    // groups.
    if (FUniforms == AChild)
        FUniforms = nullptr;
}

// ---- User functions and their calls -----------------------------------------------------

TZorvaneUserFuncNode::TZorvaneUserFuncNode(TZorvaneNodeBuilder* ABuilder, std::vector<std::string> ALines)
    : TZorvaneNodeEntity(ABuilder), FSourceCode(std::move(ALines))
{
}

void TZorvaneUserFuncNode::SetSourceCode(std::vector<std::string> ALines)
{
    FSourceCode = std::move(ALines);
    Changed();
}

// A line break ends a line and does not start another, so "a\n" gives one line and an empty text
// gives none. "a\r\n\nb" gives "a", an empty line and "b": the pair at 1 moves start to 3, the
// single break at 3 moves it to 4.
void TZorvaneUserFuncNode::SetSourceText(std::string_view AText)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < AText.size()) {
        const std::size_t end = AText.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(AText.substr(start));
            break;
        }
        lines.emplace_back(AText.substr(start, end - start));
        // A "\r\n" pair is skipped as one break; taken as two it would add an empty line after
        // each line. The length test keeps the look-ahead inside the text when it ends in "\r".
        start = end + (AText[end] == '\r' && end + 1 < AText.size() && AText[end + 1] == '\n' ? 2 : 1);
    }
    SetSourceCode(std::move(lines));
}

void TZorvaneUserFuncNode::Print(std::string& AOut) const
{
    for (const std::string& line : FSourceCode) {
        AOut += line;
        AOut += "\r\n";
    }
}

TZorvaneVertexShaderFuncNode::TZorvaneVertexShaderFuncNode(TZorvaneNodeBuilder* ABuilder)
    : TZorvaneUserFuncNode(ABuilder, {"void VertexShader(inout TLocals DATA){", "", "}"})
{
}

TZorvaneSurfaceShaderFuncNode::TZorvaneSurfaceShaderFuncNode(TZorvaneNodeBuilder* ABuilder)
    : TZorvaneUserFuncNode(ABuilder, {"void SurfaceShader(inout TLocals DATA){", "", "}"})
{
}

// The call is fixed text, so source that replaces the default vertex function has to keep the name
// VertexShader and accept LOCALS as its single argument.
void TZorvaneGLSLVertexShaderExec::Print(std::string& AOut) const
{
    AOut += "  VertexShader(LOCALS);\r\n";
}

void TZorvaneGLSLSurfaceShaderExec::Print(std::string& AOut) const
{
    AOut += "  SurfaceShader(LOCALS);\r\n";
}

TZorvaneEntryPointNode::TZorvaneEntryPointNode(TZorvaneNodeBuilder* ABuilder) : TZorvaneCompositeNode(ABuilder)
{
    SetId("main");
}

// ---- TZorvaneNodeBuilder -----------------------------------------------------------------

TZorvaneNodeBuilder::TZorvaneNodeBuilder(fmx::TCustomMaterial* AMaterial)
    : FMaterial(AMaterial), FSourceCode(std::make_unique<TZorvaneCompositeNode>(this))
{
}

// The tree goes down with its owning pointers and not through Release, so no removal callbacks run
// at this point.
TZorvaneNodeBuilder::~TZorvaneNodeBuilder() = default;

void TZorvaneNodeBuilder::Initialize()
{
    DoCreateDefines();
    // Runs after the defines are in place, so the node set-up can already test them.
    DoCreateNodes();
}

void TZorvaneNodeBuilder::SetSurfaceShader(std::unique_ptr<TZorvaneSurfaceShaderNode> AValue)
{
    // A null argument keeps the current surface shader. Without an entry point the new node is
    // freed on return, as nothing takes it over.
    if (!AValue || !FEntryPoint)
        return;
    if (FSurfaceShader) {
        FEntryPoint->Remove(FSurfaceShader);
        // Remove clears this field through NodeRemoved when it finds the node; this line covers a
        // recorded node that is not a direct child of the entry point.
        FSurfaceShader = nullptr;
    }
    // Appending puts the new node last among the entry point's children, whatever place the old
    // one had.
    FSurfaceShader = FEntryPoint->Append(std::move(AValue));
}

namespace {
// Whether ANode is ARoot or lies below it.
bool Contains(const TZorvaneNodeEntity& ARoot, const TZorvaneNodeEntity* ANode) noexcept
{
    if (&ARoot == ANode)
        return true;
    const auto* composite = dynamic_cast<const TZorvaneCompositeNode*>(&ARoot);
    if (composite == nullptr)
        return false;
    return std::any_of(composite->Nodes().begin(), composite->Nodes().end(),
                       [ANode](const TZorvaneNodePtr& child) { return child && Contains(*child, ANode); });
}
} // namespace

// Searches the whole subtree, as removing one node can take several recorded parts along: dropping
// the entry point also drops the surface shader below it. It has to run while the subtree is still
// alive.
void TZorvaneNodeBuilder::NodeRemoved(const TZorvaneNodeEntity& ANode) noexcept
{
    if (FGlobals && Contains(ANode, FGlobals))
        FGlobals = nullptr;
    if (FEntryPoint && Contains(ANode, FEntryPoint))
        FEntryPoint = nullptr;
    if (FSurfaceShader && Contains(ANode, FSurfaceShader))
        FSurfaceShader = nullptr;
}

void TZorvaneNodeBuilder::DefinesChanged(std::uint64_t AOldEntry, std::uint64_t ANewEntry) noexcept
{
    // Unsigned arithmetic wraps, so adding and later subtracting an entry cancels exactly, and the
    // order in which defines were added has no effect. A zero stands for an entry that did not
    // exist before or does not exist afterwards.
    FDefinesHash = FDefinesHash - AOldEntry + ANewEntry;
    // Unlike the hash, this only counts up: adding a define and removing it again restores the
    // hash but raises the revision by two.
    ++FDefinesRevision;
}

void TZorvaneNodeBuilder::AddDefine(const std::string& AName)
{
    AddDefine(AName, fmx::TValue::From(true));
}

void TZorvaneNodeBuilder::AddDefine(const std::string& AName, const fmx::TValue& AValue)
{
    const std::uint64_t entry = DefineHash(AName, AValue);
    auto found = FDefines.find(AName);
    if (found == FDefines.end()) {
        FDefines.emplace(AName, AValue);
        DefinesChanged(0, entry);
    } else if (!(found->second == AValue)) {
        // The old entry's hash has to be computed before the value is overwritten.
        const std::uint64_t old = DefineHash(AName, found->second);
        found->second = AValue;
        DefinesChanged(old, entry);
    }
}

void TZorvaneNodeBuilder::RemoveDefine(std::string_view AName)
{
    auto found = FDefines.find(AName);
    if (found == FDefines.end())
        return;
    // Computed before the erase, which invalidates the iterator that leads to the name and value.
    const std::uint64_t old = DefineHash(found->first, found->second);
    FDefines.erase(found);
    DefinesChanged(old, 0);
}

// With 2 stored, asking with 3 and doGreater tests 3 > 2 and answers true. An absent define
// answers false for every operator, doUnequal included.
bool TZorvaneNodeBuilder::Defined(std::string_view AName, const fmx::TValue& AValue, TZorvaneDefOp AOp) const
{
    auto found = FDefines.find(AName);
    if (found == FDefines.end())
        return false;
    const fmx::TValue& stored = found->second;
    try {
        // No conversion between kinds is attempted: a mismatch is an error and not a plain false.
        if (AValue.Kind() != stored.Kind())
            throw fmx::EAbort(SDefineKindsDiffer);
        switch (ClassifyValue(AValue)) {
        case TValueClass::Integer:
            return Compare(AValue.AsInteger(), stored.AsInteger(), AOp, "invalid integer operator");
        case TValueClass::Boolean:
            if (ClassifyValue(stored) != TValueClass::Boolean)
                throw fmx::EAbort(SDefineKindUnsupported);
            // Compared as 0 and 1, which gives the ordering operators a meaning: false is less
            // than true.
            return Compare(int(AValue.AsBoolean()), int(stored.AsBoolean()), AOp, "invalid boolean operator");
        case TValueClass::Float:
            return Compare(AValue.AsExtended(), stored.AsExtended(), AOp, "invalid float operator");
        case TValueClass::Int64: return Compare(AValue.AsInt64(), stored.AsInt64(), AOp, "invalid int64 operator");
        default: throw fmx::EAbort(SDefineKindUnsupported);
        }
    } catch (const fmx::Exception& error) {
        // Wraps the inner message so that the caller learns which define could not be compared.
        throw fmx::Exception(fmx::Format(SFailedToCheckDefine, found->first, error.Message()));
    }
}

const std::string& TZorvaneNodeBuilder::Text() const
{
    static const std::string empty;
    if (!FSourceCode)
        return empty;
    // The cheapest answer: neither revision moved since the last call, so the front entry is still
    // the right one and no define sets are compared.
    if (!FPrinted.empty() && FLastTreeRevision == FTreeRevision && FLastDefinesRevision == FDefinesRevision)
        return *FPrinted.front().Text;

    // The two number tests come first and reject most entries; the full comparison of the define
    // sets then makes sure that two sets with the same hash are not confused.
    auto hit = std::find_if(FPrinted.begin(), FPrinted.end(), [this](const TPrinted& printed) {
        return printed.TreeRevision == FTreeRevision && printed.DefinesHash == FDefinesHash &&
               printed.Defines == FDefines;
    });
    if (hit == FPrinted.end()) {
        // Runs before the remembered texts are touched, so a refusal by exception leaves them as
        // they were.
        CheckPrintable();
        // Texts of an earlier tree can never be asked for again.
        std::erase_if(FPrinted, [this](const TPrinted& old) { return old.TreeRevision != FTreeRevision; });
        TPrinted printed{FTreeRevision, FDefinesHash, FDefines, std::make_unique<std::string>()};
        // A starting size that saves repeated growth: 32768 characters for the first text,
        // otherwise the length of the latest one plus 1024.
        printed.Text->reserve(FPrinted.empty() ? 32768 : FPrinted.front().Text->size() + 1024);
        FSourceCode->Print(*printed.Text);
        ++FPrintCount;
        // Drops the entry used longest ago, so the insert below leaves at most PrintedTextsKept
        // texts.
        if (FPrinted.size() >= PrintedTextsKept)
            FPrinted.pop_back();
        // Shifting entries moves only the owning pointers; the strings stay where they are, so
        // references to texts that remain in the list are not disturbed.
        FPrinted.insert(FPrinted.begin(), std::move(printed));
    } else if (hit != FPrinted.begin()) {
        // Brings the hit to the front and keeps the order of the rest: with A, B, C held and C
        // hit, the list becomes C, A, B.
        std::rotate(FPrinted.begin(), hit, hit + 1);
    }
    // Recorded only after the front entry is in place; if printing raises an error, the quick test
    // above does not take an older text for the current one.
    FLastTreeRevision = FTreeRevision;
    FLastDefinesRevision = FDefinesRevision;
    return *FPrinted.front().Text;
}

} // namespace zorvane
