#pragma once
// The language-neutral shader generator: a builder that holds named defines and a tree of
// text-producing nodes, each guarded by defines that must be set and defines that must not be.
// Printing the tree writes the nodes whose guards hold. Materials, behaviours and variants
// change a program by switching defines, inserting nodes or replacing a node's code, then
// print again.
//
// Printing is remembered: a builder answers the text of a define set it printed before (while
// its tree is unchanged) without walking the tree again. Every change of a node reaches its
// builder (NodesChanged), which is why node state is only written through setters.
//
// Builders are made through TZorvaneNodeBuilder::Create<T>(...), which runs the virtual set-up
// (DoCreateDefines, then DoCreateNodes) once the object is whole. Main thread only.

#include "Fmx.Rtti.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fmx {
class TCustomMaterial;
}

namespace zorvane {

class TZorvaneNodeBuilder;
class TZorvaneVariableNode;

enum class TZorvaneDefOp : std::uint8_t { doEqual, doUnequal, doGreater, doGreaterEqual, doLess, doLessEqual };

enum class TZorvaneShaderNodeVariableType : std::uint8_t {
    stCustom,
    stInt,
    stFloat,
    stBool,
    stBVec2,
    stBVec3,
    stBVec4,
    stIVec2,
    stIVec3,
    stIVec4,
    stUVec2,
    stUVec3,
    stUVec4,
    stVec2,
    stVec3,
    stVec4,
    stMat33,
    stMat44,
    stSampler2D,
    stSamplerCube,
    stSampler3D,
    stStruct
};

enum class TZorvaneShaderNodeOperator : std::uint8_t {
    snopUndefined,
    snopGrouping,
    snopArraySubscript,
    snopFuncCall,
    snopFieldSel,
    snopPostInc,
    snopPostDec,
    snopPreInc,
    snopPreDec,
    snopADD,
    snopSUB,
    snopMUL,
    snopDIV,
    snopSignPos,
    snopSignNeg,
    snopNOT,
    snopEQ,
    snopUNEQ,
    snopGT,
    snopGEQ,
    snopLT,
    snopLEQ,
    snopLogAND,
    snopLogXOR,
    snopLogOR,
    snopSelection,
    snopAssign,
    snopAddAssign,
    snopSubAssign,
    snopMulAssign,
    snopDivAssign
};

// One declared variable: its type (TypeName for stCustom), initial value (may be empty) and
// array length.
struct TZorvaneShaderNodeVariable {
    std::string Name;
    TZorvaneShaderNodeVariableType _Type = TZorvaneShaderNodeVariableType::stCustom;
    std::string TypeName;
    fmx::TValue Value;
    bool IsArray = false;
    std::int32_t ArrayCount = 0;
};

// ---- Nodes -------------------------------------------------------------------------------

class TZorvaneNodeEntity {
public:
    explicit TZorvaneNodeEntity(TZorvaneNodeBuilder* ABuilder) : FBuilder(ABuilder) {}
    virtual ~TZorvaneNodeEntity() = default;
    TZorvaneNodeEntity(const TZorvaneNodeEntity&) = delete;
    TZorvaneNodeEntity& operator=(const TZorvaneNodeEntity&) = delete;

    TZorvaneNodeBuilder* Builder() const noexcept { return FBuilder; }
    const std::string& Id() const noexcept { return FId; }
    void SetId(std::string AId);
    // Defines that must all be set, and defines none of which may be set.
    const std::vector<std::string>& Defines() const noexcept { return FDefines; }
    const std::vector<std::string>& NotDefines() const noexcept { return FNotDefines; }
    void AddDefine(std::string ADefine);
    void AddNotDefine(std::string ADefine);
    // The object on whose behalf the node was made (a behaviour, say); 0 for none.
    std::uintptr_t ReferenceID() const noexcept { return FReferenceID; }
    void SetReferenceID(std::uintptr_t AValue);
    void SetReferenceIDByObject(const void* AObject) { SetReferenceID(reinterpret_cast<std::uintptr_t>(AObject)); }

    bool Defined() const;
    bool NotDefined() const;
    bool GuardsHold() const { return Defined() && NotDefined(); }

    std::string ToString() const;
    // Appends the node's text; the base class prints nothing.
    virtual void Print(std::string& AOut) const;

protected:
    // Tells the builder that what the tree prints may have changed.
    void Changed() const noexcept;
    // The builder's one-argument define test (false without a builder).
    bool Has(std::string_view ADefine) const;

private:
    TZorvaneNodeBuilder* FBuilder;
    std::string FId;
    std::vector<std::string> FDefines;
    std::vector<std::string> FNotDefines;
    std::uintptr_t FReferenceID = 0;
};

using TZorvaneNodePtr = std::unique_ptr<TZorvaneNodeEntity>;

// An owning, ordered list of child nodes; printing writes the children whose guards hold.
class TZorvaneCompositeNode : public TZorvaneNodeEntity {
public:
    using TZorvaneNodeEntity::TZorvaneNodeEntity;

    const std::vector<TZorvaneNodePtr>& Nodes() const noexcept { return FNodes; }
    TZorvaneNodeEntity* Node(std::int32_t AIndex) const;

    // Appends and answers the index.
    virtual std::int32_t Add(TZorvaneNodePtr ANode);
    // Appends and answers the node itself.
    template <class T>
    T* Append(std::unique_ptr<T> ANode)
    {
        T* node = ANode.get();
        Add(std::move(ANode));
        return node;
    }
    // Removing, deleting or clearing a child frees it.
    virtual void Remove(const TZorvaneNodeEntity* ANode);
    virtual void Delete(std::int32_t AIndex);
    virtual void Insert(std::int32_t AIndex, TZorvaneNodePtr ANode);
    virtual std::int32_t Count() const { return static_cast<std::int32_t>(FNodes.size()); }
    virtual void Clear();

    // The first child that is a T (or a subclass) with the id (any id when empty); a child
    // that does not match is searched itself before the walk goes on when ARecursive is set.
    template <class T>
    T* FindNode(std::string_view AId = {}, bool ARecursive = false) const
    {
        for (const TZorvaneNodePtr& child : FNodes) {
            if (!child)
                continue;
            if (auto* match = dynamic_cast<T*>(child.get()); match && (AId.empty() || child->Id() == AId))
                return match;
            if (ARecursive)
                if (auto* composite = dynamic_cast<const TZorvaneCompositeNode*>(child.get()))
                    if (T* found = composite->FindNode<T>(AId, true))
                        return found;
        }
        return nullptr;
    }
    template <class T>
    std::int32_t IndexOf(std::string_view AId = {}) const
    {
        for (std::size_t i = 0; i < FNodes.size(); ++i)
            if (dynamic_cast<const T*>(FNodes[i].get()) && (AId.empty() || FNodes[i]->Id() == AId))
                return static_cast<std::int32_t>(i);
        return -1;
    }
    // The first direct child that is a T whose ReferenceID is AReferenceId (0 matches any).
    template <class T>
    std::int32_t IndexOfReference(std::uintptr_t AReferenceId) const
    {
        for (std::size_t i = 0; i < FNodes.size(); ++i)
            if (dynamic_cast<const T*>(FNodes[i].get()) &&
                (AReferenceId == 0 || FNodes[i]->ReferenceID() == AReferenceId))
                return static_cast<std::int32_t>(i);
        return -1;
    }

    void Print(std::string& AOut) const override;

protected:
    // Runs before a child is freed: a node that keeps a pointer to a child lets go of it.
    virtual void ChildRemoved(const TZorvaneNodeEntity* AChild) noexcept {}

private:
    void CheckIndex(std::int32_t AIndex, std::size_t ALast) const;
    void Release(TZorvaneNodePtr ANode) noexcept;

    std::vector<TZorvaneNodePtr> FNodes;
};

// A composite of variable declarations, with values that depend on the defines.
class TZorvaneDeclarationNode : public TZorvaneCompositeNode {
public:
    using TZorvaneCompositeNode::TZorvaneCompositeNode;

    TZorvaneVariableNode* AddDeclaration(const std::string& AName, TZorvaneShaderNodeVariableType AType);
    TZorvaneVariableNode* AddDeclaration(const std::string& AName, TZorvaneShaderNodeVariableType AType,
                                         const std::string& ACustomTypeName);
    // Raises "attribute %s already exists" when the name is declared (nothing is added).
    virtual TZorvaneVariableNode* AddDeclaration(const std::string& AName, TZorvaneShaderNodeVariableType AType,
                                                 const std::string& ACustomTypeName, bool AIsArray,
                                                 std::int32_t AArrayCount, const fmx::TValue& AValue);
    virtual void RemoveDeclaration(std::string_view AName);
    // Every child must be a variable node (EInvalidCast otherwise).
    virtual std::int32_t IndexOfDeclaration(std::string_view AName) const;

    // Conditional values in the order they were first set.
    const std::vector<std::pair<std::string, fmx::TValue>>& ConditionalValues() const noexcept
    {
        return FConditionalValues;
    }
    virtual void SetConditionalValue(const std::string& ADefine, const fmx::TValue& AValue);
    // The value of the first entry whose define is set; empty when none is.
    virtual fmx::TValue GetConditionalValue() const;

    // The variable node at an index (EInvalidCast when the child is another kind of node).
    const TZorvaneVariableNode& Declaration(std::size_t AIndex) const;

private:
    std::vector<std::pair<std::string, fmx::TValue>> FConditionalValues;
};

class TZorvaneTypeNode : public TZorvaneDeclarationNode {
public:
    using TZorvaneDeclarationNode::TZorvaneDeclarationNode;
};
class TZorvaneStructTypeNode : public TZorvaneTypeNode {
public:
    using TZorvaneTypeNode::TZorvaneTypeNode;
};
class TZorvaneSurfaceInputNode : public TZorvaneStructTypeNode {
public:
    using TZorvaneStructTypeNode::TZorvaneStructTypeNode;
};
class TZorvaneSurfaceOutputNode : public TZorvaneStructTypeNode {
public:
    using TZorvaneStructTypeNode::TZorvaneStructTypeNode;
};

class TZorvaneVariableNode : public TZorvaneDeclarationNode {
public:
    using TZorvaneDeclarationNode::TZorvaneDeclarationNode;

    const TZorvaneShaderNodeVariable& Definition() const noexcept { return FDefinition; }
    void SetDefinition(TZorvaneShaderNodeVariable AValue);

    // Subclasses make their own kind of variable; this class raises.
    static std::unique_ptr<TZorvaneVariableNode> Build(TZorvaneNodeBuilder* ABuilder, const std::string& AName,
                                                       TZorvaneShaderNodeVariableType AType);

private:
    TZorvaneShaderNodeVariable FDefinition;
};

// An expression of its operands (its children), printed by the operator's form; guards of the
// operands are not tested.
class TZorvaneOperationNode : public TZorvaneCompositeNode {
public:
    using TZorvaneCompositeNode::TZorvaneCompositeNode;

    TZorvaneShaderNodeOperator _Operator() const noexcept { return FOperator; }
    void SetOperator(TZorvaneShaderNodeOperator AValue);

    // The operands that are given, in this order.
    static std::unique_ptr<TZorvaneOperationNode> Build(TZorvaneNodeBuilder* ABuilder, TZorvaneShaderNodeOperator AOp,
                                                        TZorvaneNodePtr ALeft, TZorvaneNodePtr ARight = nullptr);

    void Print(std::string& AOut) const override;

private:
    TZorvaneShaderNodeOperator FOperator = TZorvaneShaderNodeOperator::snopADD;
};

class TZorvaneConstantNode : public TZorvaneNodeEntity {
public:
    using TZorvaneNodeEntity::TZorvaneNodeEntity;

    const fmx::TValue& Value() const noexcept { return FValue; }
    void SetValue(const fmx::TValue& AValue);

    // Subclasses make their own kind of constant; this class raises.
    static std::unique_ptr<TZorvaneConstantNode> Build(TZorvaneNodeBuilder* ABuilder, const std::string& AName,
                                                       const fmx::TValue& AValue);

private:
    fmx::TValue FValue;
};

// Every child's text (guards not tested), then ";\r\n".
class TZorvaneStatementNode : public TZorvaneCompositeNode {
public:
    using TZorvaneCompositeNode::TZorvaneCompositeNode;
    void Print(std::string& AOut) const override;
};

// A loop whose body is its children; the three head parts are held apart and freed with it.
class TZorvaneForLoopNode : public TZorvaneStatementNode {
public:
    using TZorvaneStatementNode::TZorvaneStatementNode;

    TZorvaneOperationNode* LoopVariable() const noexcept { return FLoopVariable.get(); }
    TZorvaneOperationNode* Condition() const noexcept { return FCondition.get(); }
    TZorvaneOperationNode* LoopOp() const noexcept { return FLoopOp.get(); }
    void SetLoopVariable(std::unique_ptr<TZorvaneOperationNode> AValue);
    void SetCondition(std::unique_ptr<TZorvaneOperationNode> AValue);
    void SetLoopOp(std::unique_ptr<TZorvaneOperationNode> AValue);

private:
    std::unique_ptr<TZorvaneOperationNode> FLoopVariable;
    std::unique_ptr<TZorvaneOperationNode> FCondition;
    std::unique_ptr<TZorvaneOperationNode> FLoopOp;
};

// Prints the Id of the node it refers to (not owned), or "<undefined>".
class TZorvaneReferenceNode : public TZorvaneNodeEntity {
public:
    using TZorvaneNodeEntity::TZorvaneNodeEntity;

    TZorvaneNodeEntity* Owner() const noexcept { return FOwner; }
    void SetOwner(TZorvaneNodeEntity* AValue);

    // Raises "failed to create reference to different node - owner node not assigned" for none.
    static std::unique_ptr<TZorvaneReferenceNode> Build(TZorvaneNodeBuilder* ABuilder, TZorvaneNodeEntity* AOwner);

    void Print(std::string& AOut) const override;

private:
    TZorvaneNodeEntity* FOwner = nullptr;
};

class TZorvaneUniformsNode : public TZorvaneCompositeNode {
public:
    explicit TZorvaneUniformsNode(TZorvaneNodeBuilder* ABuilder);
    // The samplers, printed before any other uniform; none once the group was removed.
    TZorvaneCompositeNode* Textures() const noexcept { return FTextures; }
    void ClearTextures();

protected:
    void ChildRemoved(const TZorvaneNodeEntity* AChild) noexcept override;

private:
    TZorvaneCompositeNode* FTextures;
};

// The program's global declarations in seven groups, printed in this order. A group that is
// removed reads as none from then on.
class TZorvaneGlobalsNode : public TZorvaneCompositeNode {
public:
    explicit TZorvaneGlobalsNode(TZorvaneNodeBuilder* ABuilder);

    TZorvaneCompositeNode* Constants() const noexcept { return FConstants; }
    TZorvaneCompositeNode* Types() const noexcept { return FTypes; }
    TZorvaneCompositeNode* Attributes() const noexcept { return FAttributes; }
    TZorvaneUniformsNode* Uniforms() const noexcept { return FUniforms; }
    TZorvaneCompositeNode* Varying() const noexcept { return FVarying; }
    TZorvaneCompositeNode* Functions() const noexcept { return FFunctions; }
    TZorvaneCompositeNode* Variables() const noexcept { return FVariables; }
    void ClearConstants();
    void ClearTypes();
    void ClearAttributes();
    void ClearUniforms();
    void ClearVarying();
    void ClearFunctions();
    void ClearVariables();

protected:
    void ChildRemoved(const TZorvaneNodeEntity* AChild) noexcept override;

private:
    TZorvaneCompositeNode* FConstants;
    TZorvaneCompositeNode* FTypes;
    TZorvaneCompositeNode* FAttributes;
    TZorvaneUniformsNode* FUniforms;
    TZorvaneCompositeNode* FVarying;
    TZorvaneCompositeNode* FFunctions;
    TZorvaneCompositeNode* FVariables;
};

// A user function held as lines, each printed with "\r\n".
class TZorvaneUserFuncNode : public TZorvaneNodeEntity {
public:
    TZorvaneUserFuncNode(TZorvaneNodeBuilder* ABuilder, std::vector<std::string> ALines);

    const std::vector<std::string>& SourceCode() const noexcept { return FSourceCode; }
    void SetSourceCode(std::vector<std::string> ALines);
    // The lines of a text split at "\r\n", "\n" or "\r".
    void SetSourceText(std::string_view AText);

    void Print(std::string& AOut) const override;

private:
    std::vector<std::string> FSourceCode;
};

// The user vertex function, "void VertexShader(inout TLocals DATA){ }" until replaced.
class TZorvaneVertexShaderFuncNode : public TZorvaneUserFuncNode {
public:
    explicit TZorvaneVertexShaderFuncNode(TZorvaneNodeBuilder* ABuilder);
};
// The user surface function, "void SurfaceShader(inout TLocals DATA){ }" until replaced.
class TZorvaneSurfaceShaderFuncNode : public TZorvaneUserFuncNode {
public:
    explicit TZorvaneSurfaceShaderFuncNode(TZorvaneNodeBuilder* ABuilder);
};

class TZorvaneGLSLVertexShaderExec : public TZorvaneNodeEntity {
public:
    using TZorvaneNodeEntity::TZorvaneNodeEntity;
    void Print(std::string& AOut) const override;
};
class TZorvaneGLSLSurfaceShaderExec : public TZorvaneNodeEntity {
public:
    using TZorvaneNodeEntity::TZorvaneNodeEntity;
    void Print(std::string& AOut) const override;
};

class TZorvaneSurfaceShaderNode : public TZorvaneCompositeNode {
public:
    using TZorvaneCompositeNode::TZorvaneCompositeNode;
    // Never assigned by the generator.
    TZorvaneSurfaceInputNode* Input() const noexcept { return FInput; }
    TZorvaneSurfaceOutputNode* Output() const noexcept { return FOutput; }

private:
    TZorvaneSurfaceInputNode* FInput = nullptr;
    TZorvaneSurfaceOutputNode* FOutput = nullptr;
};

class TZorvaneEntryPointNode : public TZorvaneCompositeNode {
public:
    explicit TZorvaneEntryPointNode(TZorvaneNodeBuilder* ABuilder);
};

// ---- Builder -----------------------------------------------------------------------------

class TZorvaneNodeBuilder {
public:
    using TDefines = std::map<std::string, fmx::TValue, std::less<>>;

    explicit TZorvaneNodeBuilder(fmx::TCustomMaterial* AMaterial);
    virtual ~TZorvaneNodeBuilder();
    TZorvaneNodeBuilder(const TZorvaneNodeBuilder&) = delete;
    TZorvaneNodeBuilder& operator=(const TZorvaneNodeBuilder&) = delete;

    // Makes a builder and runs its set-up: DoCreateDefines, then DoCreateNodes.
    template <class T, class... TArgs>
    static std::unique_ptr<T> Create(TArgs&&... AArgs)
    {
        std::unique_ptr<T> builder(new T(std::forward<TArgs>(AArgs)...));
        static_cast<TZorvaneNodeBuilder*>(builder.get())->Initialize();
        return builder;
    }

    fmx::TCustomMaterial* Material() const noexcept { return FMaterial; }
    const TDefines& Defines() const noexcept { return FDefines; }
    TZorvaneCompositeNode* SourceCode() const noexcept { return FSourceCode.get(); }
    TZorvaneGlobalsNode* Globals() const noexcept { return FGlobals; }
    TZorvaneEntryPointNode* EntryPoint() const noexcept { return FEntryPoint; }
    TZorvaneSurfaceShaderNode* SurfaceShader() const noexcept { return FSurfaceShader; }
    // None is ignored. Otherwise the current node is taken out of the entry point (and freed)
    // and the new one appended to it; without an entry point nothing changes.
    virtual void SetSurfaceShader(std::unique_ptr<TZorvaneSurfaceShaderNode> AValue);
    std::int32_t NumberOfUBOs() const noexcept { return FNumberOfUBOs; }

    // Adds or replaces a define (with true when no value is given); removing an absent one is
    // no error.
    void AddDefine(const std::string& AName);
    void AddDefine(const std::string& AName, const fmx::TValue& AValue);
    void RemoveDefine(std::string_view AName);
    bool Defined(std::string_view AName) const { return FDefines.find(AName) != FDefines.end(); }
    // Compares AValue (left) with the define's value (right); false when it is not a define.
    bool Defined(std::string_view AName, const fmx::TValue& AValue, TZorvaneDefOp AOp) const;
    // The current count, then counts one more block.
    std::int32_t IncNumberOfUBOs() noexcept { return FNumberOfUBOs++; }

    // The printed tree ("" without a tree). The same define set printed before on an unchanged
    // tree answers the remembered text without walking the tree. The reference stays valid
    // until the next call of Text after a change of the defines or the nodes.
    const std::string& Text() const;
    std::string ToString() const { return Text(); }

    // Called by the nodes whenever what the tree prints may have changed.
    void NodesChanged() noexcept { ++FTreeRevision; }
    // Called before a node leaves the tree: the parts the builder records go with it.
    void NodeRemoved(const TZorvaneNodeEntity& ANode) noexcept;
    // Counts the walks of the tree (what the remembered texts save).
    std::uint64_t PrintCount() const noexcept { return FPrintCount; }

protected:
    virtual void DoCreateDefines() = 0;
    virtual void DoCreateNodes() = 0;
    // Runs before a walk of the tree: a builder refuses define sets it cannot print here.
    virtual void CheckPrintable() const {}

    // The root's children are the subclass's to make; these record where the parts are.
    void SetGlobals(TZorvaneGlobalsNode* AValue) noexcept { FGlobals = AValue; }
    void SetEntryPoint(TZorvaneEntryPointNode* AValue) noexcept { FEntryPoint = AValue; }
    void SetCurrentSurfaceShader(TZorvaneSurfaceShaderNode* AValue) noexcept { FSurfaceShader = AValue; }

private:
    void Initialize();
    void DefinesChanged(std::uint64_t AOldEntry, std::uint64_t ANewEntry) noexcept;

    struct TPrinted {
        std::uint64_t TreeRevision = 0;
        std::uint64_t DefinesHash = 0;
        TDefines Defines;
        std::unique_ptr<std::string> Text;
    };

    fmx::TCustomMaterial* FMaterial;
    TDefines FDefines;
    std::unique_ptr<TZorvaneCompositeNode> FSourceCode;
    TZorvaneGlobalsNode* FGlobals = nullptr;
    TZorvaneEntryPointNode* FEntryPoint = nullptr;
    TZorvaneSurfaceShaderNode* FSurfaceShader = nullptr;
    std::int32_t FNumberOfUBOs = 0;

    // The remembered texts, most recent first. The defines hash is a sum over the entries, so
    // that it follows every change at once; a hit is confirmed by comparing the define sets.
    std::uint64_t FTreeRevision = 0;
    std::uint64_t FDefinesHash = 0;
    std::uint64_t FDefinesRevision = 0;
    mutable std::vector<TPrinted> FPrinted;
    mutable std::uint64_t FLastTreeRevision = ~std::uint64_t(0);
    mutable std::uint64_t FLastDefinesRevision = ~std::uint64_t(0);
    mutable std::uint64_t FPrintCount = 0;
};

} // namespace zorvane
