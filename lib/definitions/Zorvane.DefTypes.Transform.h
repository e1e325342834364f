#pragma once
// The definition tree: TTransformDef is a node with an owner, a local matrix, typed
// properties and owned children. Meshes, the model, lights, cameras, joints, armatures and
// skins are transform definitions. TSegmentDef stands for another node of the tree, TGroupDef
// carries authoring information.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Zorvane.DefTypes.h"

namespace zorvane {

class TTransformDef;
class TMeshDef;

// What a lookup of a transform that is not in the tree raises.
inline constexpr std::string_view STransformNotFound = "transform with id \"%s\" not found";
using TTransformDefList = std::vector<std::unique_ptr<TTransformDef>>;
// Called for each child: the parent, the child's index and the child; false stops the loop
// over the parent's remaining children.
using TTransformTraverseProc = std::function<bool(TTransformDef* AParent, std::int32_t AIndex, TTransformDef* AChild)>;

class TTransformDef : public TCustomDef {
    ZV_DEFINITION_CLASS(TTransformDef)

public:
    // The new node is not added to its owner's children.
    explicit TTransformDef(TCustomDef* AOwner);
    ~TTransformDef() override;

    // The owner: the parent node, the model, or for a skin its controller.
    virtual void AssignOwner(TCustomDef* AOwner);
    // The owner as a transform definition (EInvalidCast for an owner of another kind).
    virtual TTransformDef* GetOwner() const;
    virtual void SetOwner(TTransformDef* AValue);
    virtual TCustomDef* GetOwnerRef() const;
    virtual void SetOwnerRef(TCustomDef* AValue);
    const std::string& OwnerId() const noexcept { return FOwnerId; }
    // The name a scene component made from this node takes: the id made a unique identifier,
    // then "_Copy" and the copy count when the node was copied.
    virtual std::string GetQualifiedComponentName() const;
    // The model the node belongs to, through its owners; none outside a model, and none when
    // the chain loops without reaching one.
    virtual IDefinitionModel* GetModel() const;
    // Raises when AOwner is this node or has it among its owners: taking it as owner would
    // make the owner chain a loop. Readers call it before they set an owner found by id.
    void CheckOwner(const TCustomDef* AOwner) const;

    const fmx::TMatrix3D& Transform() const noexcept { return FTransform; }
    void SetTransform(const fmx::TMatrix3D& AValue)
    {
        FTransform = AValue;
        TransformChanged();
    }
    // Made on the first change: most nodes have no properties, and an empty dictionary would
    // take more than a sixth of an empty mesh definition.
    TProperties& Properties();
    const TProperties& Properties() const noexcept;
    // None until the first AddChild.
    const TTransformDefList* Children() const noexcept { return FChildren.get(); }
    // Raised by each model built from the definition, on the main thread, while other threads
    // may read the definition: atomic, so that they read the count before or after.
    std::int32_t CopyCount() const noexcept { return FCopyCount.load(std::memory_order_relaxed); }
    void IncCopyCount() noexcept { FCopyCount.fetch_add(1, std::memory_order_relaxed); }

    // Takes ownership of a node that is not in the list yet and answers its index; -1 (and no
    // change of ownership) for a node in the list already. The child's owner is not changed.
    virtual std::int32_t AddChild(TTransformDef* ATransform);
    // Removes and frees the child; nothing when absent.
    virtual void RemoveChild(TTransformDef* ATransform);
    // Removes the child and hands it to the caller; none when absent.
    virtual std::unique_ptr<TTransformDef> ExtractChild(TTransformDef* ATransform);
    // Frees every child; the list stays.
    virtual void ClearChildren();
    // AddChild with a mesh definition.
    virtual std::int32_t AddMesh(TMeshDef* AMesh);
    // Deep search of the descendants (not the node itself): a node matches when its id, or
    // "#" and its id, equals AId ignoring ASCII case. A match ends the search among its later
    // siblings while the levels above go on, so the last match met wins. Not found: none, or
    // with AThrowException 'transform with id "%s" not found'.
    virtual TTransformDef* FindChildById(std::string_view AId, bool AThrowException = false);
    // The node's matrix in the space of its root: the local matrix, then the owner's absolute
    // one (row vectors: local x owner). A chain that loops ends before its first repeated node.
    virtual fmx::TMatrix3D GetAbsoluteTransformation() const;
    // The local matrix (joints compose theirs).
    virtual fmx::TMatrix3D EvaluateGlobalTransformation();
    // Depth-first, each child before its own children; the child count is taken once.
    void Traverse(bool ADeepTraverse, const TTransformTraverseProc& AProc);

    TJSONObject ToJSON() const override;
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

    // Reads an array of child objects, each created by the class its first "Type" names.
    void ReadChildren(IDefinitionModel* AModel, TJSONValue AArray);
    // Appends a node made by a reader, which no list holds yet: AddChild's search of the list
    // for it is left out, so reading many children costs as many appends.
    void AppendNewChild(std::unique_ptr<TTransformDef> AChild);

protected:
    // The local matrix was set.
    virtual void TransformChanged() {}
    // The owner's id alone, for an owner to be found again later by id.
    void SetOwnerId(std::string_view AValue) { FOwnerId = AValue; }

private:
    std::string FOwnerId;
    TCustomDef* FOwner = nullptr;
    fmx::TMatrix3D FTransform = fmx::TMatrix3D::Identity;
    std::unique_ptr<TProperties> FProperties;
    std::unique_ptr<TTransformDefList> FChildren;
    std::atomic<std::int32_t> FCopyCount{0};
};

// Finds nodes by id under one root while readers build its tree, in time that does not grow
// with the tree: every reader appends a node to its parent once the node is read whole
// (children included), so the nodes of the tree come in the order a walk of the tree meets
// them, and an index of them kept as they join answers what FindChildById's walk would. While
// it lives, FindChildById on the root answers from it; it indexes the tree the root holds when
// it starts, then every node appended below the root. Readers neither rename nor take away
// nodes of the tree; should anything take a node out of the indexed tree, or append one
// elsewhere than after the last node, the index stops and look-ups walk the tree again.
// Indexes of nested reads stack; each serves its own root.
class TTreeReadIndex {
public:
    explicit TTreeReadIndex(TTransformDef* ARoot);
    ~TTreeReadIndex();
    TTreeReadIndex(const TTreeReadIndex&) = delete;
    TTreeReadIndex& operator=(const TTreeReadIndex&) = delete;

    // The index serving look-ups under ARoot, none when there is none.
    static TTreeReadIndex* For(const TTransformDef* ARoot) noexcept;
    // AChild was appended to AParent's children.
    static void NodeAppended(const TTransformDef* AParent, TTransformDef* AChild);
    // Children of ANode are about to be taken out.
    static void NodeChanging(const TTransformDef* ANode) noexcept;
    // FindChildById's answer without its exception.
    TTransformDef* Find(std::string_view AId);
    bool Active() const noexcept { return FActive; }

private:
    struct TNode {
        std::uint32_t Order; // place in the walk
        std::uint32_t End;   // first place after the node's descendants, once they are complete
        std::uint32_t Depth; // 0 for the root
        const TTransformDef* Parent;
    };
    // How far the candidates of one look-up were found not to be the answer: those with this
    // id, and for an id of "#" and a name those with the name.
    struct TCursor {
        std::size_t Same = 0;
        std::size_t Bare = 0;
    };
    void Appended(const TTransformDef* AParent, TTransformDef* AChild);
    void Add(TTransformDef* ANode, const TTransformDef* AParent, std::uint32_t ADepth);
    void Stop() noexcept;
    bool OnSpine(const TTransformDef* ANode, const TNode& AInfo) const noexcept;
    bool IsAncestor(const TTransformDef* ANode, std::uint32_t AOrder) const;
    TTransformDef* FirstWhoseParentHolds(const std::vector<TTransformDef*>* ACandidates, std::size_t& ACursor,
                                         std::uint32_t ALast) const;

    TTransformDef* FRoot;
    TTreeReadIndex* FOuter;
    bool FActive = true;
    std::uint32_t FNext = 0;
    std::unordered_map<const TTransformDef*, TNode> FNodes;
    // The root, its last child, that child's last child, and so on: the only nodes whose
    // descendants can still grow, and the only parents a node can be appended to.
    std::vector<const TTransformDef*> FSpine;
    // Nodes by id with ASCII letters in lower case, in the order of the walk.
    std::unordered_map<std::string, std::vector<TTransformDef*>> FById;
    std::unordered_map<std::string, TCursor> FCursors;
};

// Makes the node a child of the given class name would be when read under "Children"; the
// class table falls back to the mesh definition for names it does not hold.
std::unique_ptr<TTransformDef> CreateChildDef(std::string_view AQualifiedType, TTransformDef* AOwner);

class TSegmentDef : public TTransformDef {
    ZV_DEFINITION_CLASS(TSegmentDef)

public:
    explicit TSegmentDef(TTransformDef* AOwner) : TTransformDef(AOwner) {}

    const std::string& ReferenceId() const noexcept { return FReferenceId; }
    void SetReferenceId(std::string_view AValue) { FReferenceId = AValue; }
    TTransformDef* Reference() const noexcept { return FReference; }
    void SetReference(TTransformDef* AValue) { FReference = AValue; }

    TJSONObject ToJSON() const override;
    // The reference resolves at once against the nodes the model's tree holds so far (nodes
    // earlier in the document that are not the segment's ancestors); else it stays none.
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

private:
    std::string FReferenceId;
    TTransformDef* FReference = nullptr;
};

class TGroupDef : public TTransformDef {
    ZV_DEFINITION_CLASS(TGroupDef)

public:
    using TTransformDef::TTransformDef;

    const std::string& Author() const noexcept { return FAuthor; }
    void SetAuthor(std::string_view AValue) { FAuthor = AValue; }
    // Days since 30 December 1899, the fraction the time of day; 0 for none.
    double Timestamp() const noexcept { return FTimestamp; }
    void SetTimestamp(double AValue) { FTimestamp = AValue; }
    const std::string& Version() const noexcept { return FVersion; }
    void SetVersion(std::string_view AValue) { FVersion = AValue; }
    const std::string& License() const noexcept { return FLicense; }
    void SetLicense(std::string_view AValue) { FLicense = AValue; }
    const std::string& Link() const noexcept { return FLink; }
    void SetLink(std::string_view AValue) { FLink = AValue; }
    const std::string& Descr() const noexcept { return FDescr; }
    void SetDescr(std::string_view AValue) { FDescr = AValue; }

    // Each key only when set; "Timestamp" as "yyyy-mm-dd hh:nn:ss".
    TJSONObject ToJSON() const override;
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

private:
    std::string FAuthor;
    double FTimestamp = 0;
    std::string FVersion;
    std::string FLicense;
    std::string FLink;
    std::string FDescr;
};

// "yyyy-mm-dd hh:nn:ss" of a day count since 30 December 1899, and back (false for a text of
// another form or an impossible date).
std::string DateTimeToText(double ADateTime);
bool TryTextToDateTime(std::string_view AText, double& ADateTime);

} // namespace zorvane
