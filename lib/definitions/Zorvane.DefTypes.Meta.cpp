/*
 * Holds typed name-value tags, behaviours, extensions and mesh instances, moves them to and from
 * JSON, and caches bitmaps by file name. Tag setters go through SetTag, which admits four kinds of
 * value; the typed getters fetch through GetTag and convert by the kind they find. A definition's
 * ToJSON extends the object its base class made, and its FromJSON lets the base read the same
 * object before taking its own pairs. Extension lists hold raw pointers and delete them only when
 * FOwnsObjects is set. A bitmap cache entry either owns its picture or borrows one, and KeepCopies
 * turns borrowed pictures into owned ones while their owners still exist.
 */
#include "Zorvane.DefTypes.Meta.h"

#include <algorithm>
#include <cmath>

#include "Fmx.Collections.h"
#include "Fmx.Files.h"
#include "Fmx.Guid.h"
#include "Fmx.Numbers.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Utils.h"

namespace zorvane {

using fmx::TTypeKind;
using fmx::TValue;

// ---------------------------------------------------------------------------------------------
// TMetaDef

namespace {

// The kinds a tag can have. None stands both for a value SetTag refuses and, in the getters, for a
// tag that does not exist.
enum class TTagKind { None, String, Integer, Float, Boolean };

TTagKind KindOfTag(const TValue& AValue)
{
    // Integer and Int64 count as one kind, so callers read both with AsInt64 and no width is lost.
    switch (ClassifyValue(AValue)) {
    case TValueClass::Integer:
    case TValueClass::Int64: return TTagKind::Integer;
    case TValueClass::String: return TTagKind::String;
    case TValueClass::Float: return TTagKind::Float;
    case TValueClass::Boolean: return TTagKind::Boolean;
    default: return TTagKind::None;
    }
}

} // namespace

TValue TMetaDef::GetTag(std::string_view AIndex) const
{
    // A missing name gives an empty TValue instead of an error; the typed getters turn that into
    // their own empty result.
    const TValue* value = FTags.Find(std::string(AIndex));
    return value ? *value : TValue();
}

void TMetaDef::SetTag(std::string_view AIndex, const TValue& AValue)
{
    // The kind is checked before the dictionary is touched, so a refused value leaves an existing
    // tag of that name as it was. An accepted one replaces it, even if the kind differs.
    if (KindOfTag(AValue) == TTagKind::None)
        throw fmx::Exception("TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed");
    FTags.AddOrSetValue(std::string(AIndex), AValue);
}

void TMetaDef::SetTagAsString(std::string_view AIndex, std::string_view AValue)
{
    SetTag(AIndex, TValue::From(std::string(AValue)));
}

void TMetaDef::SetTagAsInt(std::string_view AIndex, std::int64_t AValue)
{
    SetTag(AIndex, TValue::From(AValue));
}

void TMetaDef::SetTagAsFloat(std::string_view AIndex, double AValue)
{
    SetTag(AIndex, TValue::From(AValue));
}

void TMetaDef::SetTagAsBool(std::string_view AIndex, bool AValue)
{
    SetTag(AIndex, TValue::From(AValue));
}

// Tags read as another kind convert as far as that makes sense and give the empty value of the
// asked kind otherwise; they never raise.
std::string TMetaDef::GetTagAsString(std::string_view AIndex) const
{
    const TValue value = GetTag(AIndex);
    switch (KindOfTag(value)) {
    case TTagKind::String: return value.AsString();
    case TTagKind::Integer: return fmx::IntToStr(value.AsInt64());
    case TTagKind::Float: return fmx::FloatToStr(value.AsExtended());
    // GetTagAsBool compares without regard to case, so this text reads back as the same Boolean if
    // it is stored as a string tag.
    case TTagKind::Boolean: return value.AsBoolean() ? "True" : "False";
    case TTagKind::None: break;
    }
    return {};
}

std::int64_t TMetaDef::GetTagAsInt(std::string_view AIndex) const
{
    const TValue value = GetTag(AIndex);
    switch (KindOfTag(value)) {
    case TTagKind::Integer: return value.AsInt64();
    case TTagKind::Boolean: return value.AsBoolean() ? 1 : 0;
    case TTagKind::Float: {
        const double number = value.AsExtended();
        // Converting a double outside the 64-bit range is undefined in C++, so the test stops a
        // little short of the limit of about 9.22e18: 1e19 gives 0. It is written as a negation so
        // that NaN, which fails both comparisons, gives 0 as well.
        if (!(number >= -9.2e18 && number <= 9.2e18))
            return 0;
        // Rounds to the nearest integer instead of cutting off. In the default rounding mode
        // halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4.
        return static_cast<std::int64_t>(std::nearbyint(number));
    }
    case TTagKind::String: return fmx::StrToInt64Def(value.AsString(), 0);
    case TTagKind::None: break;
    }
    return 0;
}

double TMetaDef::GetTagAsFloat(std::string_view AIndex) const
{
    const TValue value = GetTag(AIndex);
    switch (KindOfTag(value)) {
    case TTagKind::Float: return value.AsExtended();
    // A double holds integers exactly only up to 2^53: a tag of 9007199254740993 reads as
    // 9007199254740992. GetTagAsInt returns such counts unchanged.
    case TTagKind::Integer: return static_cast<double>(value.AsInt64());
    case TTagKind::Boolean: return value.AsBoolean() ? 1 : 0;
    case TTagKind::String: return fmx::StrToFloatDef(value.AsString(), 0);
    case TTagKind::None: break;
    }
    return 0;
}

bool TMetaDef::GetTagAsBool(std::string_view AIndex) const
{
    const TValue value = GetTag(AIndex);
    switch (KindOfTag(value)) {
    case TTagKind::Boolean: return value.AsBoolean();
    case TTagKind::Integer: return value.AsInt64() != 0;
    case TTagKind::Float: return value.AsExtended() != 0;
    // Only the word "true", in either case, counts; "1" and "yes" give false, although an integer
    // tag of 1 gives true.
    case TTagKind::String: return fmx::SameText(value.AsString(), "true");
    case TTagKind::None: break;
    }
    return false;
}

TJSONObject TMetaDef::ToJSON() const
{
    // The base pairs have to come before the tags: FromJSON takes the first "Type" and the first
    // "Id" for the definition's own, and a tag of either name survives a round trip only behind
    // them.
    TJSONObject object = TCustomDef::ToJSON();
    for (const auto& [name, value] : FTags) {
        switch (KindOfTag(value)) {
        case TTagKind::Integer:
            // All 64 bits: polygon and vertex counts of big models pass 2^31.
            object.AddPair(name, value.AsInt64());
            break;
        case TTagKind::String: object.AddPair(name, value.AsString()); break;
        case TTagKind::Boolean: object.AddPair(name, value.AsBoolean()); break;
        case TTagKind::Float: object.AddPair(name, value.AsExtended()); break;
        case TTagKind::None: break;
        }
    }
    return object;
}

void TMetaDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    // Tags are dropped before the value is looked at, so input that is no object leaves the
    // definition without tags and its base fields untouched.
    FTags.Clear();
    if (!AValue.IsObject())
        return;
    TCustomDef::FromJSON(AModel, AValue);
    // The writer puts the definition's own "Type" and "Id" first: they are no tags, and kept as
    // tags they would be written a second time by every save of what was read. A later pair of
    // either name is a tag of that name.
    bool typeRead = false, idRead = false;
    for (std::uint32_t i = 0, count = AValue.Count(); i < count; ++i) {
        std::string_view name = AValue.PairName(i);
        if (name == "Type" && !typeRead) {
            typeRead = true;
            continue;
        }
        if (name == "Id" && !idRead) {
            idRead = true;
            continue;
        }
        // A name that carries quotes within itself loses one pair, then the blanks around the
        // rest. The length test spares a name that is a single quote, which is its own front and
        // back and would be cut to nothing. When two names become equal this way, the later pair
        // wins.
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        const std::string tag(fmx::TrimBlanks(name));
        const TJSONValue value = AValue.PairValue(i);
        // Null, arrays and objects match no branch below and leave no tag, since SetTag has no
        // kind for them.
        if (value.IsNumber()) {
            // Exponent forms are floats too: "1E20" is no integer.
            // An integer beyond the signed 64-bit range is a float once parsed; one put into
            // a tree otherwise reads as 0.
            if (value.IsFloatNumber())
                SetTagAsFloat(tag, value.AsDouble());
            else
                SetTagAsInt(tag, value.Node()->IsInt64() ? value.Node()->GetInt64() : 0);
        } else if (value.IsBoolean()) {
            SetTagAsBool(tag, value.IsTrue());
        } else if (value.IsString()) {
            SetTagAsString(tag, value.GetString());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// TBehaviourDef

TBehaviourDef::TBehaviourDef()
{
    SetId(fmx::TGUID::NewGuid().ToString());
}

TJSONObject TBehaviourDef::ToJSON() const
{
    TJSONObject object = TCustomDef::ToJSON();
    object.AddPair("Type", ClassName());
    object.AddPair("PrefabClass", FPrefabClass);
    // The properties go into the same object as the pairs above, not into a nested one, which is
    // why FromJSON hands the whole object to FProperties.
    FProperties.ToJSON(object);
    return object;
}

void TBehaviourDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    // Without the pair the class name becomes empty; a value from before the read does not
    // survive.
    FPrefabClass = ReadJSONString(AValue, "PrefabClass", "");
    FProperties.FromJSON(AValue);
}

// ---------------------------------------------------------------------------------------------
// TExtensionDef

std::int64_t TExtensionDef::GetSize() const
{
    return TCustomDef::GetSize() + FProperties.GetSize();
}

TJSONObject TExtensionDef::ToJSON() const
{
    TJSONObject object = TCustomDef::ToJSON();
    FProperties.ToJSON(object);
    return object;
}

void TExtensionDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    FProperties.FromJSON(AValue);
}

TExtensionDefList::~TExtensionDefList()
{
    Clear();
}

// Takes out the first match. A pointer that is not in the list is neither removed nor deleted.
// With an owning list the caller's pointer is dead after the call.
void TExtensionDefList::Remove(TExtensionDef* AExtension)
{
    auto it = std::find(FItems.begin(), FItems.end(), AExtension);
    if (it == FItems.end())
        return;
    // Erased before the delete, so the list never holds a pointer to a freed extension.
    FItems.erase(it);
    if (FOwnsObjects)
        delete AExtension;
}

void TExtensionDefList::Clear()
{
    // The pointers move to a local vector first: the list is already empty while the extensions
    // are being destroyed, and a second Clear finds nothing to delete twice.
    std::vector<TExtensionDef*> items = std::move(FItems);
    FItems.clear();
    if (FOwnsObjects)
        for (TExtensionDef* item : items)
            delete item;
}

TExtensionDef* TExtensionDefList::FindExtensionById(std::string_view AId) const
{
    for (TExtensionDef* item : FItems)
        if (item->Id() == AId)
            return item;
    return nullptr;
}

TExtensionDef* TExtensionDefList::AddNew(std::string_view AId)
{
    auto extension = std::make_unique<TExtensionDef>();
    extension->SetId(AId);
    // The unique_ptr gives up the extension only after Add has returned, so one that could not be
    // added is still freed. The pointer returned afterwards belongs to the list if that owns its
    // objects.
    Add(extension.get());
    return extension.release();
}

// Makes the list on first use, so a holder without extensions can keep a null pointer. The
// reference is good only as long as AList keeps this list.
TExtensionDefList& MakeExtensionList(std::unique_ptr<TExtensionDefList>& AList)
{
    if (!AList)
        AList = std::make_unique<TExtensionDefList>();
    return *AList;
}

std::int64_t TExtensionDefList::GetSize() const
{
    std::int64_t size = static_cast<std::int64_t>(sizeof(TExtensionDefList));
    for (const TExtensionDef* item : FItems)
        size += item->GetSize();
    return size;
}

TJSONArray TExtensionDefList::ToJSON() const
{
    TJSONArray array;
    array.Reserve(static_cast<std::uint32_t>(FItems.size()));
    for (const TExtensionDef* item : FItems)
        array.Add(item->ToJSON());
    return array;
}

// Adds to what the list holds already; a caller who wants to replace the contents calls Clear
// first.
void TExtensionDefList::AppendFromJSON(IDefinitionModel* AModel, TJSONValue AArray)
{
    for (const TJSONNode& node : AArray.AsArray().Elements()) {
        const TJSONValue element = TJSONValue(&node).AsObject();
        auto extension = std::make_unique<TExtensionDef>();
        // Read before it joins the list: if reading raises, this extension is freed and those
        // added before it stay.
        extension->FromJSON(AModel, element);
        Add(extension.release());
    }
}

// ---------------------------------------------------------------------------------------------
// TMeshInstanceDef

TJSONObject TMeshInstanceDef::ToJSON() const
{
    TJSONObject object = TCustomDef::ToJSON();
    // The mesh is written as its id, not as geometry, and the pair is left out when no mesh is
    // set.
    if (FMeshRef)
        object.AddPair("MeshRef", FMeshRef->Id());
    object.AddPair("Position", Point3DToString(FPosition));
    object.AddPair("Scale", Point3DToString(FScale));
    object.AddPair("RotationAngle", Point3DToString(FRotationAngle));
    object.AddPair("RotationCenter", Point3DToString(FRotationCenter));
    return object;
}

void TMeshInstanceDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    FPosition = ReadJSONPoint3D(AValue, "Position", fmx::TPoint3D());
    FScale = ReadJSONPoint3D(AValue, "Scale", fmx::TPoint3D());
    FRotationAngle = ReadJSONPoint3D(AValue, "RotationAngle", fmx::TPoint3D());
    FRotationCenter = ReadJSONPoint3D(AValue, "RotationCenter", fmx::TPoint3D());
}

// ---------------------------------------------------------------------------------------------
// Bitmap cache

FMX_IMPLEMENT_CLASS(TZorvaneBitmapCacheEntry, "Zorvane.DefTypes")
{
    b.Property("Filename", &TZorvaneBitmapCacheEntry::Filename, &TZorvaneBitmapCacheEntry::SetFilename);
    // Forms carry the picture itself, so a model restores its textures from the form alone.
    b.Property("Bitmap", &TZorvaneBitmapCacheEntry::Bitmap, &TZorvaneBitmapCacheEntry::SetBitmap);
}

// A new entry owns an empty bitmap and FBitmap points at it. Members are initialised in the order
// of their declaration, so FOwnedBitmap has to be declared before FBitmap.
TZorvaneBitmapCacheEntry::TZorvaneBitmapCacheEntry(fmx::TCollection* ACollection)
    : fmx::TCollectionItem(ACollection), FOwnedBitmap(std::make_unique<fmx::TBitmap>()), FBitmap(FOwnedBitmap.get())
{
}

TZorvaneBitmapCacheEntry::~TZorvaneBitmapCacheEntry() = default;

void TZorvaneBitmapCacheEntry::SetBitmap(fmx::TBitmap* AValue)
{
    // A borrowed bitmap belongs to someone else, so it is not overwritten here; KeepCopy makes the
    // entry writable again.
    if (FIsOnlyRef || !FOwnedBitmap)
        return;
    FOwnedBitmap->Assign(AValue);
}

void TZorvaneBitmapCacheEntry::SetBitmapReference(std::string_view AFilename, fmx::TBitmap* AReference)
{
    // From here the entry only borrows: AReference has to stay alive until KeepCopy has run or the
    // entry no longer uses it, and it must not be the entry's own bitmap, which is freed here.
    FOwnedBitmap.reset();
    FIsOnlyRef = true;
    FBitmap = AReference;
    FFilename = AFilename;
}

void TZorvaneBitmapCacheEntry::KeepCopy()
{
    if (!FIsOnlyRef)
        return;
    // The copy is finished before any member changes, so a failing Assign leaves the entry
    // borrowing as before. A null reference becomes an empty owned bitmap.
    auto copy = std::make_unique<fmx::TBitmap>();
    if (FBitmap)
        copy->Assign(FBitmap);
    FOwnedBitmap = std::move(copy);
    FBitmap = FOwnedBitmap.get();
    FIsOnlyRef = false;
}

void TZorvaneBitmapCacheEntry::AssignTo(fmx::TPersistent* ADest)
{
    if (auto* entry = dynamic_cast<TZorvaneBitmapCacheEntry*>(ADest)) {
        // The destination copies the picture into its own bitmap and shares nothing with this
        // entry; one that only borrows ignores the call.
        entry->SetBitmap(FBitmap);
        return;
    }
    fmx::TCollectionItem::AssignTo(ADest);
}

FMX_IMPLEMENT_CLASS(TZorvaneBitmapCache, "Zorvane.DefTypes") {}

TZorvaneBitmapCache::TZorvaneBitmapCache(fmx::TPersistent* AOwner)
    : fmx::TOwnedCollection(AOwner, TZorvaneBitmapCacheEntry::StaticClass())
{
}

void TZorvaneBitmapCache::KeepCopies()
{
    for (int i = 0; i < Count(); ++i)
        Entries(i)->KeepCopy();
}

TZorvaneBitmapCacheEntry* TZorvaneBitmapCache::FindBitmap(std::string_view AFilename) const
{
    // Two passes over all entries, so that an exact path beats an equal file name further up. With
    // "a/wood.png" and "b/wood.png" cached, "b/wood.png" finds the second entry, while
    // "c/wood.png" matches no path and gets the first entry named "wood.png". The caller may
    // therefore receive a picture from another folder.
    for (int i = 0; i < Count(); ++i)
        if (Entries(i)->Filename() == AFilename)
            return Entries(i);
    const std::string_view name = fmx::ExtractFileName(AFilename);
    for (int i = 0; i < Count(); ++i)
        if (fmx::ExtractFileName(Entries(i)->Filename()) == name)
            return Entries(i);
    return nullptr;
}

} // namespace zorvane
