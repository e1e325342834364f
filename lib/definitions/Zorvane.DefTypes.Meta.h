#pragma once
// Small definitions a model carries besides its tree: metadata tags, behaviours (a prefab class
// with settings), extensions (a named bag of typed properties) and mesh instances; and the
// bitmap cache with which a model component keeps texture bitmaps across a reload.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Fmx.Classes.h"
#include "Fmx.Graphics.h"
#include "Zorvane.DefTypes.h"

namespace zorvane {

class TCustomMeshDef;

// Named tags of four kinds: string, integer (32 or 64 bits), float, Boolean.
class TMetaDef : public TCustomDef {
    ZV_DEFINITION_CLASS(TMetaDef)

public:
    TMetaDef() = default;

    void Clear() { FTags.Clear(); }
    std::size_t TagCount() const noexcept { return FTags.Count(); }
    // The tag's value; the empty value when there is no such tag.
    fmx::TValue GetTag(std::string_view AIndex) const;
    // Adds the tag or replaces its value; a value of any other kind raises.
    void SetTag(std::string_view AIndex, const fmx::TValue& AValue);
    void SetTagAsString(std::string_view AIndex, std::string_view AValue);
    void SetTagAsInt(std::string_view AIndex, std::int64_t AValue);
    void SetTagAsFloat(std::string_view AIndex, double AValue);
    void SetTagAsBool(std::string_view AIndex, bool AValue);
    // A missing tag gives "", 0, 0 or false. Integers keep their 64 bits.
    std::string GetTagAsString(std::string_view AIndex) const;
    std::int64_t GetTagAsInt(std::string_view AIndex) const;
    double GetTagAsFloat(std::string_view AIndex) const;
    bool GetTagAsBool(std::string_view AIndex) const;

    // The base keys, then one pair per tag in the order the tags were set.
    TJSONObject ToJSON() const override;
    // Every pair becomes a tag, the base keys too: a number with "." (or an exponent) a float,
    // any other number an integer, a Boolean a Boolean, a string a string; other kinds are
    // skipped and a later pair replaces an earlier one of the same name.
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

private:
    fmx::TOrderedDictionary<std::string, fmx::TValue> FTags;
};

class TModelMetaDef : public TMetaDef {
    ZV_DEFINITION_CLASS(TModelMetaDef)

public:
    std::string Title() const { return GetTagAsString("Title"); }
    void SetTitle(std::string_view AValue) { SetTagAsString("Title", AValue); }
    std::string Descr() const { return GetTagAsString("Descr"); }
    void SetDescr(std::string_view AValue) { SetTagAsString("Descr", AValue); }
    std::string Author() const { return GetTagAsString("Author"); }
    void SetAuthor(std::string_view AValue) { SetTagAsString("Author", AValue); }
    std::string License() const { return GetTagAsString("License"); }
    void SetLicense(std::string_view AValue) { SetTagAsString("License", AValue); }
    std::int64_t Polygons() const { return GetTagAsInt("Polygons"); }
    void SetPolygons(std::int64_t AValue) { SetTagAsInt("Polygons", AValue); }
    std::int64_t Vertices() const { return GetTagAsInt("Vertices"); }
    void SetVertices(std::int64_t AValue) { SetTagAsInt("Vertices", AValue); }
    bool MobileSuitable() const { return GetTagAsBool("MobileSuitable"); }
    void SetMobileSuitable(bool AValue) { SetTagAsBool("MobileSuitable", AValue); }
};

// A behaviour: a prefab class with its settings. Materials refer to behaviours by id.
class TBehaviourDef : public TCustomDef {
    ZV_DEFINITION_CLASS(TBehaviourDef)

public:
    // The id is a new GUID in its braced text form.
    TBehaviourDef();

    const std::string& PrefabClass() const noexcept { return FPrefabClass; }
    void SetPrefabClass(std::string_view AValue) { FPrefabClass = AValue; }
    TProperties& Properties() noexcept { return FProperties; }
    const TProperties& Properties() const noexcept { return FProperties; }

    // The base keys, "Type" again with the short class name, "PrefabClass", "Properties".
    TJSONObject ToJSON() const override;
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

private:
    std::string FPrefabClass;
    TProperties FProperties;
};

// The one behaviour class a model file may hold.
class TMaterialBehaviourDef : public TBehaviourDef {
    ZV_DEFINITION_CLASS(TMaterialBehaviourDef)
};

// A named bag of typed properties that materials and textures carry.
class TExtensionDef : public TCustomDef {
    ZV_DEFINITION_CLASS(TExtensionDef)

public:
    TExtensionDef() = default;

    TProperties& Properties() noexcept { return FProperties; }
    const TProperties& Properties() const noexcept { return FProperties; }

    std::int64_t GetSize() const override;
    TJSONObject ToJSON() const override;
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

private:
    TProperties FProperties;
};

// A list of extensions; whether it owns them is its creator's choice.
class TExtensionDefList {
public:
    explicit TExtensionDefList(bool AOwnsObjects = true) : FOwnsObjects(AOwnsObjects) {}
    ~TExtensionDefList();
    TExtensionDefList(const TExtensionDefList&) = delete;
    TExtensionDefList& operator=(const TExtensionDefList&) = delete;

    bool OwnsObjects() const noexcept { return FOwnsObjects; }
    std::size_t Count() const noexcept { return FItems.size(); }
    TExtensionDef* Items(std::size_t AIndex) const { return FItems.at(AIndex); }
    void Add(TExtensionDef* AExtension) { FItems.push_back(AExtension); }
    // Appends a new extension with that id and answers it.
    TExtensionDef* AddNew(std::string_view AId);
    // Takes the extension out of the list (freeing it when the list owns it).
    void Remove(TExtensionDef* AExtension);
    void Clear();
    // The first extension whose id equals AId exactly; none when there is none.
    TExtensionDef* FindExtensionById(std::string_view AId) const;
    // The list's instance size and every extension's size.
    std::int64_t GetSize() const;
    // An array of the extensions' objects, in list order.
    TJSONArray ToJSON() const;
    // Appends one new extension per element; the value must be an array of objects (EInvalidCast
    // otherwise, the extensions read before staying).
    void AppendFromJSON(IDefinitionModel* AModel, TJSONValue AArray);
    auto begin() const noexcept { return FItems.begin(); }
    auto end() const noexcept { return FItems.end(); }

private:
    bool FOwnsObjects;
    std::vector<TExtensionDef*> FItems;
};

// The list, made (owning its extensions) when there is none yet.
TExtensionDefList& MakeExtensionList(std::unique_ptr<TExtensionDefList>& AList);

// One placed copy of a mesh, owned by the mesh that draws it several times.
class TMeshInstanceDef : public TCustomDef {
    ZV_DEFINITION_CLASS(TMeshInstanceDef)

public:
    explicit TMeshInstanceDef(TCustomMeshDef* AOwner) : FMeshRef(AOwner) {}

    TCustomMeshDef* MeshRef() const noexcept { return FMeshRef; }
    const fmx::TPoint3D& Position() const noexcept { return FPosition; }
    void SetPosition(const fmx::TPoint3D& AValue) { FPosition = AValue; }
    const fmx::TPoint3D& Scale() const noexcept { return FScale; }
    void SetScale(const fmx::TPoint3D& AValue) { FScale = AValue; }
    const fmx::TPoint3D& RotationAngle() const noexcept { return FRotationAngle; }
    void SetRotationAngle(const fmx::TPoint3D& AValue) { FRotationAngle = AValue; }
    const fmx::TPoint3D& RotationCenter() const noexcept { return FRotationCenter; }
    void SetRotationCenter(const fmx::TPoint3D& AValue) { FRotationCenter = AValue; }

    // "MeshRef" (the mesh's id, only with a mesh) and the four points.
    TJSONObject ToJSON() const override;
    // Points missing from the object read (0, 0, 0); "MeshRef" is not read.
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

private:
    TCustomMeshDef* FMeshRef = nullptr;
    fmx::TPoint3D FPosition;
    fmx::TPoint3D FScale;
    fmx::TPoint3D FRotationAngle;
    fmx::TPoint3D FRotationCenter;
};

// One bitmap by file name. The entry owns its bitmap unless it only refers to one that belongs
// to someone else (a texture asset).
class TZorvaneBitmapCacheEntry : public fmx::TCollectionItem {
    FMX_CLASS(TZorvaneBitmapCacheEntry, fmx::TCollectionItem)

public:
    explicit TZorvaneBitmapCacheEntry(fmx::TCollection* ACollection);
    ~TZorvaneBitmapCacheEntry() override;

    const std::string& Filename() const noexcept { return FFilename; }
    void SetFilename(std::string_view AValue) { FFilename = AValue; }
    bool IsOnlyRef() const noexcept { return FIsOnlyRef; }
    fmx::TBitmap* Bitmap() const noexcept { return FBitmap; }
    // Copies the given bitmap into the entry's own; ignored while the entry only refers.
    void SetBitmap(fmx::TBitmap* AValue);
    // Frees the entry's own bitmap and refers to the given one without owning it.
    void SetBitmapReference(std::string_view AFilename, fmx::TBitmap* AReference);
    // An entry that only refers to a bitmap takes a copy of its own, so that it outlives the
    // bitmap's owner.
    void KeepCopy();

protected:
    // Into another entry: that entry's bitmap receives a copy of this one (name and flag stay).
    void AssignTo(fmx::TPersistent* ADest) override;

private:
    std::string FFilename;
    bool FIsOnlyRef = false;
    std::unique_ptr<fmx::TBitmap> FOwnedBitmap;
    fmx::TBitmap* FBitmap = nullptr;
};

class TZorvaneBitmapCache : public fmx::TOwnedCollection {
    FMX_CLASS(TZorvaneBitmapCache, fmx::TOwnedCollection)

public:
    explicit TZorvaneBitmapCache(fmx::TPersistent* AOwner);

    TZorvaneBitmapCacheEntry* AddEntry() { return static_cast<TZorvaneBitmapCacheEntry*>(Add()); }
    TZorvaneBitmapCacheEntry* Entries(int AIndex) const { return ItemAs<TZorvaneBitmapCacheEntry>(AIndex); }
    // Every entry keeps a copy of the bitmap it refers to.
    void KeepCopies();
    // The first entry of exactly this name; else the first whose file-name part (after the last
    // "/" or "\") equals the name's; else none.
    TZorvaneBitmapCacheEntry* FindBitmap(std::string_view AFilename) const;
};

} // namespace zorvane
