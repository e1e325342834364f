#pragma once
// The base of the scene definition model: TCustomDef, the conventions of its JSON form, the
// readers that take values out of a JSON object with defaults, the JSON form of run-time typed
// values, and TProperties.
//
// JSON conventions every definition follows:
// - ToJSON of a class calls its base class's ToJSON first and appends its own pairs, so every
//   object begins with "Type" (the qualified class name) and "Id";
// - a subclass may append a name its base wrote already; readers of the base's value take the
//   first pair, readers of the subclass's value the last;
// - a missing key keeps the reader's default (normally the field's current value); unknown keys
//   are ignored;
// - references to other definitions are ids, resolved at once when the target was read before,
//   else in LateResolveFromJSON, which the model runs once after the whole model is read.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Fmx.Collections.h"
#include "Fmx.Colors.h"
#include "Fmx.Exceptions.h"
#include "Fmx.Guid.h"
#include "Fmx.Rtti.h"
#include "Fmx.Types3D.h"
#include "Zorvane.DefTypes.Json.h"

namespace zorvane {

class TCustomDef;
class TTransformDef;
class TMaterialDef;
class TJointDef;
class TControllerDef;
class TBehaviourDef;
class TLightDef;
class TCameraDef;
class TModelDef;
class IZorvaneAsset;
class IZorvaneAssetsPackage;

// Steps taken on this thread by the look-ups of definitions by id and by the checks for
// duplicates that readers make: nodes a walk visited, candidates an index weighed, entries a
// list search compared. A read that takes about as many steps as its document has elements
// grows linearly; tests compare the steps per element at two sizes.
inline std::uint64_t& LookupSteps() noexcept
{
    thread_local std::uint64_t steps = 0;
    return steps;
}

// Prefix of every definition's qualified class name ("Type" of its JSON object).
inline constexpr std::string_view DefTypesUnitName = "Zorvane.DefTypes";

// What definitions ask of the model they are read into. The model definition provides it;
// readers get it as their AModel argument (none when a definition is read on its own).
class IDefinitionModel {
public:
    // The model itself, as the root of its definition tree.
    virtual TTransformDef* ModelDef() noexcept = 0;
    // Any definition of the model by id; none when there is none.
    virtual TCustomDef* FindDefById(std::string_view AId) = 0;
    virtual TMaterialDef* FindMaterialById(std::string_view AId) = 0;
    // The model's materials by id (exact comparison); the model owns the materials it holds.
    // An id held already fails with EListError "Duplicates not allowed". A model that keeps no
    // materials raises EAbstractError (and takes nothing).
    virtual void AddMaterial(std::string_view AId, TMaterialDef* AMaterial);
    // Takes the material out of the model's materials without freeing it; false when the model
    // does not hold it.
    virtual bool ExtractMaterial(TMaterialDef* AMaterial);
    virtual TBehaviourDef* FindBehaviourById(std::string_view AId);
    // The texture assets the model's texture definitions share. Registering adds the asset
    // unless an equal one is held already, and answers whether the registry now holds this very
    // asset (the registry frees the standalone assets it holds when the model goes).
    virtual bool RegisterTextureAsset(IZorvaneAsset* AAsset);
    // The registered asset that stands for the same texture (the same object, original name or
    // file-name part), or none.
    virtual IZorvaneAsset* TryGetTextureAsset(IZorvaneAsset* AAsset);
    // The asset package the model comes from, and its model asset; none for a model read from a
    // file.
    virtual IZorvaneAssetsPackage* Package() const noexcept;
    virtual IZorvaneAsset* Asset() const noexcept;
    // The file the model came from.
    virtual const std::string& Filename() const noexcept;
    // Lights and cameras of the model's lists; the model takes ownership. A model that keeps no
    // lists raises EAbstractError (and takes nothing).
    virtual void AddLight(TLightDef* ALight);
    virtual void AddCamera(TCameraDef* ACamera);
    // Takes the light or camera out of the model's lists without freeing it; false when the
    // model does not hold it.
    virtual bool ExtractLight(TLightDef* ALight);
    virtual bool ExtractCamera(TCameraDef* ACamera);
    // The answers above are those of a model without materials, behaviours, texture assets,
    // package or file.
    // Offers the definition a second reading of its object once the whole model is read.
    // Ignored when the model is not being read. A model keeps these in a TLateResolveList, so
    // that a definition the read frees before the pass is not offered it.
    virtual void AddLateResolve(TCustomDef* ADef, TJSONValue AValue) = 0;
    // A joint of the model's armatures by id (exact); none when there is none. A model
    // without armatures keeps this answer.
    virtual TJointDef* FindJointById(std::string_view AId);
    // The first controller whose id, or "#" and its id, equals AName ignoring ASCII case. Not
    // found: none, or with AThrowException 'controller with id "%s" not found'. A model
    // without controllers keeps this answer.
    virtual TControllerDef* FindControllerById(std::string_view AName, bool AThrowException);

protected:
    ~IDefinitionModel() = default;
};

// The record a typed value may hold to describe one member of a uniform block.
struct TUBOUniformDef {
    std::string Name;
    std::int32_t DataType = 0;
    std::int32_t Layout = 0;
    std::int32_t ArrayLength = 0;
    std::string ValueAsString;

    bool operator==(const TUBOUniformDef&) const = default;
};

// What a typed value is for its JSON form: the run-time kinds grouped as definitions treat them.
enum class TValueClass : std::uint8_t { Empty, Integer, Int64, Boolean, Enumeration, Float, String, Record, Other };
TValueClass ClassifyValue(const fmx::TValue& AValue) noexcept;

// Kinds HasJSONKeyOfKind tells apart. A number also counts as a string (it answers its text).
enum class TJSONKind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

// Declares the class name and instance size every definition class answers.
#define ZV_DEFINITION_CLASS(Name)                                                                                      \
public:                                                                                                                \
    const char* ClassName() const noexcept override                                                                    \
    {                                                                                                                  \
        return #Name;                                                                                                  \
    }                                                                                                                  \
                                                                                                                       \
protected:                                                                                                             \
    std::size_t InstanceSize() const noexcept override                                                                 \
    {                                                                                                                  \
        return sizeof(Name);                                                                                           \
    }                                                                                                                  \
                                                                                                                       \
public:

class TCustomDef {
public:
    // A definition made while a read's budget lives counts against it (Zorvane.DefTypes.ReadBudget.h):
    // its allocation charges the instance before it is taken, and a refused charge makes
    // nothing (the constructor has nothing left to count).
    TCustomDef();
    // Leaves every late-resolve list of this thread that holds it (TLateResolveList).
    virtual ~TCustomDef();
    static void* operator new(std::size_t ASize);
    static void operator delete(void* APointer) noexcept;
    TCustomDef(const TCustomDef&) = delete;
    TCustomDef& operator=(const TCustomDef&) = delete;

    virtual const char* ClassName() const noexcept { return "TCustomDef"; }
    // "Zorvane.DefTypes." followed by the class name.
    std::string QualifiedClassName() const;

    const std::string& Id() const noexcept { return FId; }
    void SetId(std::string_view AValue) { FId = AValue; }

    // An estimate of the memory the definition takes: instance size plus two bytes per
    // UTF-16 unit of the id; subclasses add their parts.
    virtual std::int64_t GetSize() const;
    // The asset package the definition draws its assets from; only texture definitions have one.
    virtual IZorvaneAssetsPackage* GetAssetsPackage();
    // A new object holding "Type" and "Id"; subclasses append their keys.
    virtual TJSONObject ToJSON() const;
    // Reads the id ("Id", the current id when absent).
    virtual void FromJSON(IDefinitionModel* AModel, TJSONValue AValue);
    // A second reading after the whole model is read; true when nothing is left to resolve.
    virtual bool LateResolveFromJSON(IDefinitionModel* AModel, TJSONValue AValue);
    // The model services of a model definition; none for every other class.
    virtual IDefinitionModel* AsModel() noexcept { return nullptr; }

    // How many holders share the definition (TDefShare keeps the count; the creator is the first).
    std::int32_t UserCount() const noexcept { return FUsers.load(std::memory_order_relaxed) & SUserCountMask; }

    // Readers: an absent key, or a value of another kind, gives the default.
    // Text of any value (string text, number text, "true", "false", "null"; "" for containers).
    static std::string ReadJSONText(TJSONValue AObject, std::string_view AKey, std::string_view ADefault);
    // Decoded text of a string, or a number's text.
    static std::string ReadJSONString(TJSONValue AObject, std::string_view AKey, std::string_view ADefault);
    static double ReadJSONFloat(TJSONValue AObject, std::string_view AKey, double ADefault);
    static std::int32_t ReadJSONInteger(TJSONValue AObject, std::string_view AKey, std::int32_t ADefault);
    static bool ReadJSONBoolean(TJSONValue AObject, std::string_view AKey, bool ADefault);
    // The ordinal of an enumeration of ACount members, rounded as ReadJSONInteger rounds; a
    // number outside 0 .. ACount - 1 (of any size) gives the default as well, so that no value
    // from a file can stand for a member that does not exist.
    static std::int32_t ReadJSONOrdinal(TJSONValue AObject, std::string_view AKey, std::int32_t ACount,
                                        std::int32_t ADefault);
    // Text values: an empty text gives the default.
    static fmx::TPoint3D ReadJSONPoint3D(TJSONValue AObject, std::string_view AKey, const fmx::TPoint3D& ADefault);
    static fmx::TMatrix3D ReadJSONMatrix3D(TJSONValue AObject, std::string_view AKey, const fmx::TMatrix3D& ADefault);
    static fmx::TAlphaColorF ReadJSONColorF(TJSONValue AObject, std::string_view AKey,
                                            const fmx::TAlphaColorF& ADefault);
    // The braced GUID text ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"); a malformed text raises
    // EConvertError.
    static fmx::TGUID ReadJSONGUID(TJSONValue AObject, std::string_view AKey, const fmx::TGUID& ADefault);
    static bool HasJSONKey(TJSONValue AObject, std::string_view AKey);
    static bool HasJSONKeyOfKind(TJSONValue AObject, std::string_view AKey, TJSONKind AKind);
    // A number as a 32-bit integer: rounded to the nearest (ties to even) when its text is a
    // float's; EConvertError outside the 32-bit range, EInvalidCast for a value that is no
    // number.
    static std::int32_t JSONNumberToInteger(TJSONValue ANumber);

    // The JSON form of run-time typed values (see the tables in the source).
    static void RttiValueToJSON(const fmx::TValue& AValue, TJSONObjectRef AObject, std::string_view AName);
    static void RttiValueToJSON(const fmx::TValue& AValue, TJSONArrayRef AArray);
    static fmx::TValue JSONToRttiValue(TJSONValue AValue);

protected:
    virtual std::size_t InstanceSize() const noexcept { return sizeof(TCustomDef); }

private:
    template <class>
    friend class TDefShare;

    void AddUser() noexcept { FUsers.fetch_add(1, std::memory_order_relaxed); }
    // True when no user is left.
    bool ReleaseUser() noexcept { return (FUsers.fetch_sub(1, std::memory_order_acq_rel) & SUserCountMask) <= 1; }
    // The creator's share goes to the first holder that adopts the definition. One handed over
    // bare once more (the same definition given to a second mesh or model) finds it taken: that
    // holder becomes one user more, so that each holder lets go of a share of its own.
    void TakeCreatorShare() noexcept
    {
        if ((FUsers.fetch_or(SCreatorShareTaken, std::memory_order_relaxed) & SCreatorShareTaken) != 0)
            AddUser();
    }

    // The count and the mark of the creator's share taken live in one word, which leaves the
    // instance's size (and what a read's budget charges for it) as it was.
    static constexpr std::int32_t SCreatorShareTaken = std::int32_t(1) << 30;
    static constexpr std::int32_t SUserCountMask = SCreatorShareTaken - 1;

    std::string FId;
    std::atomic<std::int32_t> FUsers{1};
};

// The definitions a read offers a second reading of their objects once it is done (the late
// pass, LateResolveFromJSON), each once, in the order they first came. A definition freed while
// it waits leaves the list as it goes (its destructor tells every list alive on its thread): a
// read may drop what it made, with all that lies below it (a child joint whose id its parent
// holds already goes with its children, the material references of their meshes among them),
// and the pass never meets freed memory. A list is made and ended on one thread, the thread that
// reads.
class TLateResolveList {
public:
    TLateResolveList() noexcept;
    ~TLateResolveList();
    TLateResolveList(const TLateResolveList&) = delete;
    TLateResolveList& operator=(const TLateResolveList&) = delete;

    // Enters the definition with its object; one entered already keeps its place and takes the
    // new object. Nothing is entered while the pass runs.
    void Add(TCustomDef* ADef, TJSONValue AValue);
    // The pass: every definition still entered reads its object once more with AModel, then the
    // list is empty. One freed meanwhile, by the pass too, is passed over.
    void Run(IDefinitionModel* AModel);
    void Clear() noexcept;
    // The definitions waiting.
    std::size_t Count() const noexcept { return FIndex.size(); }
    bool Contains(const TCustomDef* ADef) const noexcept { return FIndex.contains(ADef); }

private:
    friend class TCustomDef;
    static void DefinitionFreed(const TCustomDef* ADef) noexcept;

    // In the order entered; a freed definition's entry keeps its place without definition.
    std::vector<std::pair<TCustomDef*, TJSONValue>> FEntries;
    std::unordered_map<const TCustomDef*, std::size_t> FIndex;
    bool FRunning = false;
    TLateResolveList* FOuter;
};

// One holder's share of a definition that several holders use at once (a mesh and its copies, a
// model and its copies, a package's model asset and the models built from it): copying adds a
// user, destruction lets go, and the last user frees the definition. The count lives in the
// definition, so that a share made from the bare pointer (a copy's, taken from its source's
// field) counts with the others.
template <class TDef>
class TDefShare {
public:
    TDefShare() noexcept = default;
    // Takes over the share of the definition's creator (a new definition has one user). A
    // definition whose creator's share a holder took already (one handed bare to a second
    // holder) is joined instead: it stays while one of its holders keeps it.
    template <class TOther>
    requires std::is_convertible_v<TOther*, TDef*>
    static TDefShare Adopt(std::unique_ptr<TOther> ADef) noexcept
    {
        TDef* def = ADef.release();
        if (def != nullptr)
            def->TakeCreatorShare();
        return Wrap(def);
    }
    // One user more of a definition others hold.
    static TDefShare Join(TDef* ADef) noexcept
    {
        if (ADef != nullptr)
            ADef->AddUser();
        return Wrap(ADef);
    }
    // A new definition, made with the arguments, held by this share alone.
    template <class... TArgs>
    static TDefShare Make(TArgs&&... AArgs)
    {
        return Adopt(std::unique_ptr<TDef>(new TDef(std::forward<TArgs>(AArgs)...)));
    }

    TDefShare(const TDefShare& AOther) noexcept : FDef(Join(AOther.FDef).Detach()) {}
    TDefShare(TDefShare&& AOther) noexcept : FDef(AOther.Detach()) {}
    template <class TOther>
    requires std::is_convertible_v<TOther*, TDef*> TDefShare(TDefShare<TOther>&& AOther)
    noexcept : FDef(AOther.Detach()) {}
    TDefShare& operator=(TDefShare AOther) noexcept
    {
        std::swap(FDef, AOther.FDef);
        return *this;
    }
    ~TDefShare() { Reset(); }

    // Lets go; the last user frees the definition.
    void Reset() noexcept
    {
        if (TDef* def = Detach(); def != nullptr && def->ReleaseUser())
            delete def;
    }
    // True when no other holder shares the definition.
    bool Alone() const noexcept { return FDef != nullptr && FDef->UserCount() <= 1; }

    TDef* Get() const noexcept { return FDef; }
    TDef* operator->() const noexcept { return FDef; }
    TDef& operator*() const noexcept { return *FDef; }
    explicit operator bool() const noexcept { return FDef != nullptr; }

private:
    template <class>
    friend class TDefShare;
    friend void ReleaseModelDefOnDestruction(TDefShare<TModelDef>&) noexcept;

    // The share of a user already counted.
    static TDefShare Wrap(TDef* ADef) noexcept
    {
        TDefShare share;
        share.FDef = ADef;
        return share;
    }
    TDef* Detach() noexcept { return std::exchange(FDef, nullptr); }

    TDef* FDef = nullptr;
};

// Name to typed value, as scene nodes publish their settings. Keys compare exactly; entries
// keep the order they were added in, so the written form is stable.
class TProperties : public fmx::TOrderedDictionary<std::string, fmx::TValue> {
public:
    // Instance size plus 44 bytes per entry.
    std::int64_t GetSize() const;
    // Appends "Properties": [{"Name", "Value"}, ...] to the object.
    void ToJSON(TJSONObjectRef AJSON) const;
    // Replaces the whole content with the object's "Properties"; a repeated name fails with the
    // dictionary's duplicate error, the entries before it staying.
    void FromJSON(TJSONValue AValue);
};

} // namespace zorvane
