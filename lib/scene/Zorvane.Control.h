#pragma once
// The base of every scene node of the engine, and the free routines the other scene units
// share: component-tree searches, local-matrix setting and the parenthesised text form of
// points, vectors, colours, quaternions and planes in the component stream.
//
// Named children. A node keeps a dictionary of the engine nodes below it by qualified name
// (`Controls`). It owns nothing, so it must never outlive what it names: each control is
// registered under one key at most. Renaming a child moves its entry, a refused rename leaves
// name and entry as they were, re-parenting moves the entry to the new parent, and a control
// that goes away takes every entry naming it along.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Fmx.Collections.h"
#include "Fmx.Controls3D.h"
#include "Fmx.Streaming.h"
#include "Fmx.Types.h"
#include "Fmx.Types3D.h"
#include "Zorvane.Context.Types.h"
#include "Zorvane.Utils.Duplication.h"
#include "Zorvane.Utils.Math.h"

namespace zorvane {

class TCustomDef;
class TZorvaneControl;

using TControlDictionary = fmx::TOrderedDictionary<std::string, TZorvaneControl*>;
using TComponentSearchFunc = std::function<bool(fmx::TComponent*)>;

class TZorvaneControl : public fmx::TControl3D, public IDuplicatable {
    FMX_CLASS(TZorvaneControl, fmx::TControl3D)
public:
    explicit TZorvaneControl(fmx::TComponent* AOwner);
    ~TZorvaneControl() override;
    void BeforeDestruction() override;

    const std::string& QualifiedName() const noexcept { return FQualifiedName; }
    void SetQualifiedName(const std::string& AValue);
    const TControlDictionary& Controls() const noexcept { return FControls; }

    // The definition the node was loaded from; a node only shows it (a mesh holds a share of a
    // definition standing alone, a model of its model definition).
    TCustomDef* Def() const noexcept { return FDef; }
    virtual void SetDef(TCustomDef* AValue) { FDef = AValue; }

    bool FrustumCullingCheck() const noexcept { return FFrustumCullingCheck; }
    virtual void SetFrustumCullingCheck(bool AValue);

    // A taken name (by another component of the owner, or by this one itself) is replaced by
    // "<class name without T>_<32 hex digits>", tried up to 11 times; when none is free the
    // name stays as it was.
    void SetName(const std::string& NewName) override;
    void SetParent(fmx::TFmxObject* Value) override;
    // A node built from a definition (kept out of the form) goes by its definition's name in
    // references, without the copy count its build put after it: each model built from a
    // definition names its nodes anew ("Body", then "Body_Copy1"), and "Model.Body" finds the
    // node built from "Body" whichever build made it, as does "Model.Body_Copy1" (a name a
    // build gave). Any other component goes by its name.
    std::string PartName(const fmx::TComponent* APart) const override;
    fmx::TComponent* FindPart(std::string_view AName) const override;

    // Runs after the parent, the size or the geometry changed; nothing here.
    virtual void NotifyParent(fmx::TFmxObject* AParent) {}
    // The clone enters, under the source's keys, the clones of the source's named controls.
    void DoDuplicate(fmx::TObject* ASource, TZorvaneDuplicator* ADuplicator) override;
    // A copy for AOwner: with AAsProxy a proxy object showing this control, else a deep copy
    // of the control and what it owns (material sources not copied but shared).
    fmx::TControl3D* Duplicate(fmx::TComponent* AOwner, bool AAsProxy);
    // Raise the abstract-method error unless a subclass loads and stores definitions.
    virtual void LoadFromDefinition(TCustomDef* ADef);
    virtual void StoreToDefinition(TCustomDef* ADef);

    virtual std::string GetControlName(TZorvaneControl* AControl) const;
    virtual void AddControl(const std::string& AName, TZorvaneControl* AControl);
    virtual void RemoveControl(const std::string& AName);
    virtual void RemoveControl(TZorvaneControl* AControl);
    virtual void MoveControlTo(TZorvaneControl* AControl, TZorvaneControl* ANewOwner);
    // Nodes, or for a model also its key animations (hence any framework object).
    virtual fmx::TFmxObject* FindControlByDeepSearch(const std::string& AName) const;
    virtual fmx::TFmxObject* FindControlByDefDeepSearch(const TCustomDef* ADef);
    // Adds each control found by key (false) or, for a mesh, by its referenced name (true).
    // Whether the control answers to AName as a reference (meshes do through ReferencedName).
    virtual bool MatchesReferencedName(const std::string& AName) const { return false; }
    virtual void FindControlsByDeepSearch(const std::string& AName,
                                          fmx::TOrderedDictionary<fmx::TComponent*, bool>* AResult) const;

    // The local box -size/2 .. size/2, and that box under the absolute matrix.
    virtual fmx::TBoundingBox GetBoundingBox();
    virtual fmx::TBoundingBox GetAbsoluteBoundingBox();

    // Frees every owned component that is not of one of AClasses.
    void DestroyComponentsButIgnoreClass(std::initializer_list<fmx::TClass> AClasses);

    // The name a control would get when AName is taken in its owner.
    static std::string GenerateComponentName(const fmx::TComponent* AControl);

protected:
    // Translucent controls that write depth draw with depth test on, depth writes off and
    // both faces.
    void Render() override;
    // The viewport draws a flat rendering list: children are not drawn through the parent.
    void RenderChildren() override {}
    void Resize3D() override;
    // Local matrix := S(Scale) * R(quaternion) * T(Position), with identity steps left out.
    void RebuildLocalMatrix();

    // A name counts as taken when the owner holds a component of that name.
    bool IsNameTaken(const std::string& AName) const;
    // Whether no key of FControls names AControl but AName (if that one does).
    bool NamedOnlyAs(const TZorvaneControl* AControl, const std::string& AName) const;
    // Empties FControls, but for the keys naming a control AKeep keeps.
    void ClearControls(const std::function<bool(const fmx::TComponent*)>& AKeep);

    std::string FQualifiedName;
    // How many keys of FControls name each control, kept by the dictionary's listener (before
    // it, so that it outlives the dictionary's last notifications).
    std::unordered_map<const TZorvaneControl*, std::int32_t> FKeyCounts;
    TControlDictionary FControls;
    TCustomDef* FDef = nullptr;
    bool FFrustumCullingCheck = true;
};

// Sets a control's local matrix. Position and scale follow the matrix on request; the
// orientation follows it (quaternion and Euler angles) or becomes the identity. The saved
// angles become the angles now shown, so that the next angle change turns from there.
void ControlSetLocalMatrix(fmx::TControl3D* AControl, const fmx::TMatrix3D& AMatrix, bool APosition, bool AScale,
                           bool ARotation, bool ARepaint);
void ControlInvokeMatrixChanged(fmx::TControl3D* AControl);
// The pick a viewport runs for a screen point: the control under it (AControl or one below it)
// nearer than the framework's global pick distance, which the caller resets first together
// with the global projection; with the ray through the point and the hit, in absolute space.
fmx::TControl3D* ControlFindAtPoint(fmx::TControl3D* AControl, const fmx::TPointF& APoint, fmx::TPoint3D& ARayPos,
                                    fmx::TPoint3D& ARayDir, fmx::TPoint3D& AIntersection);

fmx::TComponent* FindComponentDeepSearch(fmx::TComponent* AComponent, std::string_view AName);
fmx::TComponent* FindComponentDeepSearchByClass(fmx::TComponent* AComponent, fmx::TClass AClass);
fmx::TComponent* FindComponentDeepSearchByFilter(fmx::TComponent* AComponent, const TComponentSearchFunc& ACallback);
void FindAllComponentsByClass(fmx::TComponent* AComponent, fmx::TClass AClass, std::vector<fmx::TComponent*>& AReturn);
std::string LogComponentHierarchy(fmx::TComponent* AComponent, const std::string& AIndent);
void EnableDesigning(fmx::TComponent* AComponent);
void DisableDesigning(fmx::TComponent* AComponent);
fmx::TFmxObject* FindTopOwner(fmx::TFmxObject* AObject);
fmx::TFmxObject* FindComponentUpwards(fmx::TFmxObject* AObject, fmx::TClass AClass);
fmx::TFmxObject* FindComponentUpwardsByClassName(fmx::TFmxObject* AObject, std::string_view AClassName);
// The nearest viewport above the object.
fmx::TFmxObject* FindViewport(fmx::TFmxObject* AObject);

// The parenthesised text form: "(" + components joined by "," + ")", each in the general
// number form ("0.100000001490116" for a single 0.1). Reading discards the text before the
// first separator and keeps the components read before a parse error.
std::string WritePointText(const fmx::TPoint& AValue);
std::string WritePointFText(const fmx::TPointF& AValue);
std::string WritePoint3DText(const fmx::TPoint3D& AValue);
std::string WriteSize3DText(const TSize3D& AValue);
std::string WriteVector3DText(const fmx::TVector3D& AValue);
std::string WriteQuaternionText(const fmx::TQuaternion3D& AValue);
std::string WriteAlphaColorFText(const fmx::TAlphaColorF& AValue);
std::string WritePlaneFText(const TPlaneF& AValue);
void ReadPointText(std::string_view AText, fmx::TPoint& AField);
void ReadPointFText(std::string_view AText, fmx::TPointF& AField);
void ReadPoint3DText(std::string_view AText, fmx::TPoint3D& AField);
void ReadSize3DText(std::string_view AText, TSize3D& AField);
void ReadVector3DText(std::string_view AText, fmx::TVector3D& AField);
void ReadQuaternionText(std::string_view AText, fmx::TQuaternion3D& AField);
void ReadAlphaColorFText(std::string_view AText, fmx::TAlphaColorF& AField);
void ReadPlaneFText(std::string_view AText, TPlaneF& AField);

// The same as stream fields: one string value of the form stream each.
void ReadPointField(fmx::TPoint& AField, fmx::TReader& Reader);
void WritePointField(const fmx::TPoint& AField, fmx::TWriter& Writer);
void ReadPointFField(fmx::TPointF& AField, fmx::TReader& Reader);
void WritePointFField(const fmx::TPointF& AField, fmx::TWriter& Writer);
void ReadPoint3DField(fmx::TPoint3D& AField, fmx::TReader& Reader);
void WritePoint3DField(const fmx::TPoint3D& AField, fmx::TWriter& Writer);
void ReadSize3DField(TSize3D& AField, fmx::TReader& Reader);
void WriteSize3DField(const TSize3D& AField, fmx::TWriter& Writer);
void ReadVector3DField(fmx::TVector3D& AField, fmx::TReader& Reader);
void WriteVector3DField(const fmx::TVector3D& AField, fmx::TWriter& Writer);
void ReadQuaternionField(fmx::TQuaternion3D& AField, fmx::TReader& Reader);
void WriteQuaternionField(const fmx::TQuaternion3D& AField, fmx::TWriter& Writer);
void ReadAlphaColorFField(fmx::TAlphaColorF& AField, fmx::TReader& Reader);
void WriteAlphaColorFField(const fmx::TAlphaColorF& AField, fmx::TWriter& Writer);
void ReadPlaneFField(TPlaneF& AField, fmx::TReader& Reader);
void WritePlaneFField(const TPlaneF& AField, fmx::TWriter& Writer);

} // namespace zorvane
