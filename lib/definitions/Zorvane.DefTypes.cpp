/*
 * Gives definitions their common behaviour: allocation charged to a read budget, reading and
 * writing JSON, and a second pass that resolves what the first could not. A definition entered in
 * a late-resolve list is called back by Run with the JSON value stored for it; its destructor
 * strikes it from the lists through a chain kept per thread, so a list never calls a freed
 * definition of its own thread. Typed values go out through one classifying writer and come back
 * through JSONToRttiValue, which relies on the record names and element counts the writer uses.
 * Property sets are stored with that pair.
 */
#include "Zorvane.DefTypes.h"

#include <array>
#include <cmath>
#include <span>

#include "Fmx.Format.h"
#include "Fmx.ScopeGuard.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.DefTypes.Utils.h"

namespace zorvane {

using fmx::TTypeKind;
using fmx::TValue;

// ---------------------------------------------------------------------------------------------
// TCustomDef's allocation

void* TCustomDef::operator new(std::size_t ASize)
{
    // Counted before it is taken: a refused charge makes nothing.
    TReadBudget::ChargeDefinition(ASize);
    // The qualified name reaches the global allocator; an unqualified call would find this member
    // again and recurse.
    return ::operator new(ASize);
}

// Out of line beside its operator new: the optimiser then sees one matched pair, not a class
// allocation released through the global operator delete.
void TCustomDef::operator delete(void* APointer) noexcept
{
    ::operator delete(APointer);
}

TCustomDef::TCustomDef() = default;

// ---------------------------------------------------------------------------------------------
// Late-resolve lists

namespace {

// The lists alive on this thread, the latest first.
thread_local TLateResolveList* tInnermostLateResolveList = nullptr;

} // namespace

TCustomDef::~TCustomDef()
{
    // With no list alive nothing can refer to the definition, so the search is skipped. The chain
    // is per thread, so a definition held in a list has to be freed on the thread that created the
    // list.
    if (tInnermostLateResolveList)
        TLateResolveList::DefinitionFreed(this);
}

// Puts the list at the head of the thread's chain. FOuter takes the old head before the body
// replaces it, which keeps the outer lists reachable.
TLateResolveList::TLateResolveList() noexcept : FOuter(tInnermostLateResolveList)
{
    tInnermostLateResolveList = this;
}

// Unlinks the list wherever it stands, so lists need not die in reverse order of creation. With A
// made before B the chain is B, A; destroying A first finds it through B's FOuter and sets that to
// A's own FOuter, leaving B at the head. The list must be destroyed on the thread that created it,
// since only that chain is searched.
TLateResolveList::~TLateResolveList()
{
    for (TLateResolveList** link = &tInnermostLateResolveList; *link; link = &(*link)->FOuter)
        if (*link == this) {
            *link = FOuter;
            break;
        }
}

// Notes a definition and the JSON value to resolve it from. FIndex maps each definition to its
// position in FEntries, so the two must change together.
void TLateResolveList::Add(TCustomDef* ADef, TJSONValue AValue)
{
    // Additions made while Run is under way are dropped, so the pass covers just the entries
    // present when it began.
    if (!ADef || FRunning)
        return;
    // The current size is the position the new entry will get. If the definition is already
    // listed, try_emplace changes nothing and returns the existing position.
    const auto [entry, added] = FIndex.try_emplace(ADef, FEntries.size());
    if (!added) {
        // A repeat keeps its place in the order but takes the newer value: adding a with v1, b
        // with v2 and a with v3 resolves a from v3 first, then b from v2.
        FEntries[entry->second].second = AValue;
        return;
    }
    try {
        FEntries.emplace_back(ADef, AValue);
    } catch (...) {
        // Without this the index would name a position that was never filled, and a later lookup
        // would reach past the end of FEntries or hit another definition's entry.
        FIndex.erase(entry);
        throw;
    }
}

// Calls each listed definition once, in the order first added, then empties the list. The result
// of LateResolveFromJSON is not looked at; only an exception stops the pass.
void TLateResolveList::Run(IDefinitionModel* AModel)
{
    FRunning = true;
    // Runs on every way out, exceptions included. A pass that is cut short drops its remaining
    // entries, and the list accepts additions again.
    const fmx::TFinally end([this] {
        FRunning = false;
        Clear();
    });
    // By index: a definition the pass frees leaves its entry empty, and the entries stay where
    // they are.
    for (std::size_t i = 0; i < FEntries.size(); ++i)
        if (TCustomDef* def = FEntries[i].first)
            def->LateResolveFromJSON(AModel, FEntries[i].second);
}

// Both containers go together, because the positions in FIndex mean nothing without the entries
// they point to.
void TLateResolveList::Clear() noexcept
{
    FEntries.clear();
    FIndex.clear();
}

// Goes through the whole chain, since a definition can be listed in several nested lists at once.
void TLateResolveList::DefinitionFreed(const TCustomDef* ADef) noexcept
{
    for (TLateResolveList* list = tInnermostLateResolveList; list; list = list->FOuter)
        if (const auto found = list->FIndex.find(ADef); found != list->FIndex.end()) {
            // The entry is emptied and not erased: erasing would shift the later entries, making
            // their positions in FIndex wrong and letting a running pass skip one.
            list->FEntries[found->second].first = nullptr;
            // The address may be reused by a new definition. If the index still held it, adding
            // that definition would count as a repeat and only update the value of an entry whose
            // pointer is null, so it would never be resolved.
            list->FIndex.erase(found);
        }
}

// ---------------------------------------------------------------------------------------------
// IDefinitionModel

void IDefinitionModel::AddMaterial(std::string_view /*AId*/, TMaterialDef* /*AMaterial*/)
{
    // Raises because returning quietly would lose the material unnoticed. ExtractMaterial below
    // can answer false instead, as its result tells the caller that nothing was done.
    throw fmx::EAbstractError();
}

bool IDefinitionModel::ExtractMaterial(TMaterialDef* /*AMaterial*/)
{
    return false;
}

TBehaviourDef* IDefinitionModel::FindBehaviourById(std::string_view /*AId*/)
{
    return nullptr;
}

bool IDefinitionModel::RegisterTextureAsset(IZorvaneAsset* /*AAsset*/)
{
    return false;
}

IZorvaneAsset* IDefinitionModel::TryGetTextureAsset(IZorvaneAsset* /*AAsset*/)
{
    return nullptr;
}

IZorvaneAssetsPackage* IDefinitionModel::Package() const noexcept
{
    return nullptr;
}

IZorvaneAsset* IDefinitionModel::Asset() const noexcept
{
    return nullptr;
}

const std::string& IDefinitionModel::Filename() const noexcept
{
    // A reference is returned, so the string has to outlive the call; a static one does, and it is
    // shared by all callers.
    static const std::string none;
    return none;
}

void IDefinitionModel::AddLight(TLightDef* /*ALight*/)
{
    throw fmx::EAbstractError();
}

void IDefinitionModel::AddCamera(TCameraDef* /*ACamera*/)
{
    throw fmx::EAbstractError();
}

bool IDefinitionModel::ExtractLight(TLightDef* /*ALight*/)
{
    return false;
}

bool IDefinitionModel::ExtractCamera(TCameraDef* /*ACamera*/)
{
    return false;
}

TJointDef* IDefinitionModel::FindJointById(std::string_view /*AId*/)
{
    return nullptr;
}

TControllerDef* IDefinitionModel::FindControllerById(std::string_view AName, bool AThrowException)
{
    // The flag chooses how a miss is reported: an exception that names the id, or a null pointer
    // the caller has to test.
    if (AThrowException)
        throw fmx::Exception(fmx::Format("controller with id \"%s\" not found", AName));
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// TCustomDef

std::string TCustomDef::QualifiedClassName() const
{
    std::string name(DefTypesUnitName);
    name += '.';
    name += ClassName();
    return name;
}

std::int64_t TCustomDef::GetSize() const
{
    // Counts the instance and the text of its id. Anything else a derived definition holds on the
    // heap has to be added by that class.
    return static_cast<std::int64_t>(InstanceSize()) + StringByteSize(FId);
}

IZorvaneAssetsPackage* TCustomDef::GetAssetsPackage()
{
    throw fmx::Exception(fmx::Format("TODO: override TCustomDef.GetAssetsPackage() in %s", ClassName()));
}

TJSONObject TCustomDef::ToJSON() const
{
    TJSONObject object;
    // The qualified name records which class wrote the object. FromJSON of this class does not
    // read it back.
    object.AddPair("Type", QualifiedClassName());
    object.AddPair("Id", FId);
    return object;
}

void TCustomDef::FromJSON(IDefinitionModel* /*AModel*/, TJSONValue AValue)
{
    // The present id serves as the default, so an object without a usable "Id" leaves it
    // unchanged.
    FId = ReadJSONString(AValue, "Id", FId);
}

// Has nothing to resolve at this level and reports success. Derived definitions that refer to
// others do their lookup here, once Run calls them.
bool TCustomDef::LateResolveFromJSON(IDefinitionModel* /*AModel*/, TJSONValue /*AValue*/)
{
    return true;
}

// ---------------------------------------------------------------------------------------------
// Readers

std::string TCustomDef::ReadJSONText(TJSONValue AObject, std::string_view AKey, std::string_view ADefault)
{
    const TJSONValue value = AObject.Get(AKey);
    // Only a missing value gives the default. A value of another kind is still turned into text,
    // whereas ReadJSONString tests the kind first.
    if (!value)
        return std::string(ADefault);
    return value.Text();
}

std::string TCustomDef::ReadJSONString(TJSONValue AObject, std::string_view AKey, std::string_view ADefault)
{
    const TJSONValue value = AObject.Get(AKey);
    if (!value.IsStringValue())
        return std::string(ADefault);
    return value.StringValue();
}

double TCustomDef::ReadJSONFloat(TJSONValue AObject, std::string_view AKey, double ADefault)
{
    const TJSONValue value = AObject.Get(AKey);
    if (!value.IsNumber())
        return ADefault;
    return value.AsDouble();
}

std::int32_t TCustomDef::ReadJSONInteger(TJSONValue AObject, std::string_view AKey, std::int32_t ADefault)
{
    const TJSONValue value = AObject.Get(AKey);
    if (!value.IsNumber())
        return ADefault;
    return JSONNumberToInteger(value);
}

// Reads an enumeration's ordinal, accepting 0 to ACount - 1 after rounding. With ACount 3, 2.4 and
// 2.5 both give 2, while 2.6 rounds to 3 and gives ADefault. ADefault itself is not checked
// against the range.
std::int32_t TCustomDef::ReadJSONOrdinal(TJSONValue AObject, std::string_view AKey, std::int32_t ACount,
                                         std::int32_t ADefault)
{
    const TJSONValue value = AObject.Get(AKey);
    if (!value.IsNumber())
        return ADefault;
    const double number = value.AsDouble();
    // Ties to even, as integer reading rounds; NaN fails both comparisons.
    const double ordinal = std::nearbyint(number);
    // The range is tested while the number is still a double, because converting one that does not
    // fit in 32 bits is undefined behaviour. The negated form also sends NaN to the default.
    if (!(ordinal >= 0 && ordinal < ACount))
        return ADefault;
    return static_cast<std::int32_t>(ordinal);
}

bool TCustomDef::ReadJSONBoolean(TJSONValue AObject, std::string_view AKey, bool ADefault)
{
    const TJSONValue value = AObject.Get(AKey);
    if (!value.IsBoolean())
        return ADefault;
    return value.IsTrue();
}

fmx::TPoint3D TCustomDef::ReadJSONPoint3D(TJSONValue AObject, std::string_view AKey, const fmx::TPoint3D& ADefault)
{
    const std::string text = ReadJSONText(AObject, AKey, "");
    // Empty text counts as a missing key, so the parser is not called for it. The matrix, colour
    // and GUID readers below follow the same rule.
    return text.empty() ? ADefault : StringToPoint3D(text);
}

fmx::TMatrix3D TCustomDef::ReadJSONMatrix3D(TJSONValue AObject, std::string_view AKey, const fmx::TMatrix3D& ADefault)
{
    const std::string text = ReadJSONText(AObject, AKey, "");
    return text.empty() ? ADefault : StringToMatrix3D(text);
}

fmx::TAlphaColorF TCustomDef::ReadJSONColorF(TJSONValue AObject, std::string_view AKey,
                                             const fmx::TAlphaColorF& ADefault)
{
    const std::string text = ReadJSONText(AObject, AKey, "");
    return text.empty() ? ADefault : StringToAlphaColorF(text);
}

fmx::TGUID TCustomDef::ReadJSONGUID(TJSONValue AObject, std::string_view AKey, const fmx::TGUID& ADefault)
{
    const std::string text = ReadJSONText(AObject, AKey, "");
    return text.empty() ? ADefault : fmx::StringToGUID(text);
}

bool TCustomDef::HasJSONKey(TJSONValue AObject, std::string_view AKey)
{
    return AObject.Get(AKey).Assigned();
}

bool TCustomDef::HasJSONKeyOfKind(TJSONValue AObject, std::string_view AKey, TJSONKind AKind)
{
    const TJSONValue value = AObject.Get(AKey);
    // There is no default case, so compilers that check switches can point out a kind added later.
    // The return after the switch serves values outside the enumeration.
    switch (AKind) {
    case TJSONKind::Null: return value.IsNull();
    case TJSONKind::Boolean: return value.IsBoolean();
    case TJSONKind::Number: return value.IsNumber();
    case TJSONKind::String: return value.IsStringValue();
    case TJSONKind::Array: return value.IsArray();
    case TJSONKind::Object: return value.IsObject();
    }
    return false;
}

// The single conversion to 32 bits for plain fields, record elements and uniform fields, so that
// all of them treat fractions and large numbers alike.
std::int32_t TCustomDef::JSONNumberToInteger(TJSONValue ANumber)
{
    return ANumber.AsInteger();
}

// ---------------------------------------------------------------------------------------------
// Typed values
//
//   kind                                   JSON value
//   32-bit integers (TAlphaColor too)      number, read as a signed 32-bit integer
//   64-bit integer                         number
//   Boolean, LongBool                      true / false
//   other enumerations                     the member's name
//   float                                  number
//   characters and strings                 string
//   record of a type below                 {"RecordType": name, "Value": [numbers]}
//   any other kind                         the value's display text
//   empty                                  null
//
// Records: "TPoint" 2 integers, "TPointF" 2, "TPoint3D" 3, "TVector3D" 4, "TMatrix" 9 and
// "TMatrix3D" 16 numbers row by row, "TAlphaColorF" R, G, B, A; "TAlphaColor" (read only) 4
// integers of which the low byte counts; "TUBOUniformDef" with its named fields.

TValueClass ClassifyValue(const TValue& AValue) noexcept
{
    switch (AValue.Kind()) {
    case TTypeKind::tkUnknown: return TValueClass::Empty;
    case TTypeKind::tkInteger: return TValueClass::Integer;
    case TTypeKind::tkInt64: return TValueClass::Int64;
    case TTypeKind::tkEnumeration:
        // Booleans are enumerations in the platform's type information. Without this split they
        // would be written as member names and come back as strings.
        return AValue.TypeInfo() && AValue.TypeInfo()->IsBoolean() ? TValueClass::Boolean : TValueClass::Enumeration;
    case TTypeKind::tkFloat: return TValueClass::Float;
    case TTypeKind::tkChar:
    case TTypeKind::tkWChar:
    case TTypeKind::tkString:
    case TTypeKind::tkLString:
    case TTypeKind::tkWString:
    case TTypeKind::tkUString: return TValueClass::String;
    case TTypeKind::tkRecord: return TValueClass::Record;
    default: return TValueClass::Other;
    }
}

namespace {

constexpr std::string_view DefClassName = "TCustomDef";

// Holds the type switch once for both destinations: the target decides whether a value becomes a
// named pair or an array element. Each path adds exactly one value to the target, so an array
// gains one element per call.
template <typename Target>
void WriteRttiValue(const TValue& AValue, Target&& AAdd)
{
    switch (ClassifyValue(AValue)) {
    case TValueClass::Integer:
        // Going through the unsigned type keeps the low 32 bits and reads them as signed. A colour
        // of 4278190080 (0xFF000000) is written as -16777216, which fits in 32 bits, so
        // JSONToRttiValue returns it as a 32-bit integer and not as a 64-bit one.
        AAdd.Number(static_cast<std::int32_t>(static_cast<std::uint32_t>(AValue.AsInt64())));
        return;
    case TValueClass::Int64: AAdd.Number(AValue.AsInt64()); return;
    case TValueClass::Boolean: AAdd.Boolean(AValue.AsBoolean()); return;
    case TValueClass::Enumeration: AAdd.String(AValue.ToString()); return;
    case TValueClass::Float: AAdd.Float(AValue.AsExtended()); return;
    case TValueClass::String: AAdd.String(AValue.AsString()); return;
    case TValueClass::Record: {
        // Without type information the name is empty, matches no branch below, and the value is
        // written as display text.
        const std::string type = AValue.TypeInfo() ? AValue.TypeInfo()->Name() : std::string();
        // Any range of numbers: integers stay integers, floats are written as floats.
        auto numbers = [&](const auto& values) {
            // The object is made only when a known record calls the lambda. Making it earlier
            // would leave the display-text branch adding a second value.
            TJSONObjectRef object = AAdd.Object();
            object.AddPair("RecordType", type);
            TJSONArrayRef array = object.AddArray("Value", static_cast<std::uint32_t>(std::size(values)));
            for (const auto v : values)
                array.Add(v);
        };
        if (type == "TPoint") {
            const auto p = AValue.template AsType<fmx::TPoint>();
            numbers(std::array{p.X, p.Y});
        } else if (type == "TPointF") {
            const auto p = AValue.template AsType<fmx::TPointF>();
            numbers(std::array{p.X, p.Y});
        } else if (type == "TPoint3D") {
            const auto p = AValue.template AsType<fmx::TPoint3D>();
            numbers(std::array{p.X, p.Y, p.Z});
        } else if (type == "TVector3D") {
            const auto v = AValue.template AsType<fmx::TVector3D>();
            numbers(std::array{v.X, v.Y, v.Z, v.W});
        } else if (type == "TMatrix") {
            const auto m = AValue.template AsType<fmx::TMatrix>();
            numbers(std::array{m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33});
        } else if (type == "TMatrix3D") {
            const auto m = AValue.template AsType<fmx::TMatrix3D>();
            // Takes the 16 floats in storage order. RecordFromJSON fills Data() in the same order,
            // so both sides have to change together.
            numbers(std::span<const float>(m.Data(), 16));
        } else if (type == "TAlphaColorF") {
            const auto c = AValue.template AsType<fmx::TAlphaColorF>();
            numbers(std::array{c.R, c.G, c.B, c.A});
        } else if (type == "TUBOUniformDef") {
            const auto u = AValue.template AsType<TUBOUniformDef>();
            // The fields stand directly beside "RecordType", with no "Value" array, so reading
            // this record does not go through RecordValues.
            TJSONObjectRef object = AAdd.Object();
            object.AddPair("RecordType", type);
            object.AddPair("Name", u.Name);
            object.AddPair("DataType", u.DataType);
            object.AddPair("Layout", u.Layout);
            object.AddPair("ArrayLength", u.ArrayLength);
            object.AddPair("ValueAsString", u.ValueAsString);
        } else {
            AAdd.String(AValue.ToString());
        }
        return;
    }
    case TValueClass::Empty: AAdd.Null(); return;
    case TValueClass::Other: AAdd.String(AValue.ToString()); return;
    }
}

// Writes a value as a pair of an object. Name is only a view, so its text must last until the
// write is done; RttiValueToJSON builds the target for a single call.
struct TPairTarget {
    TJSONObjectRef Object_;
    std::string_view Name;
    template <typename T>
    void Number(T v)
    {
        Object_.AddPair(Name, v);
    }
    void Float(double v) { Object_.AddPair(Name, v); }
    void Boolean(bool v) { Object_.AddPair(Name, v); }
    void String(const std::string& v) { Object_.AddPair(Name, v); }
    void Null() { Object_.AddNull(Name); }
    TJSONObjectRef Object() { return Object_.AddObject(Name); }
};

// The same set of calls for an array, where elements have no name. A call added to one target is
// needed in the other too, as the writer is instantiated with both.
struct TElementTarget {
    TJSONArrayRef Array;
    template <typename T>
    void Number(T v)
    {
        Array.Add(v);
    }
    void Float(double v) { Array.Add(v); }
    void Boolean(bool v) { Array.Add(v); }
    void String(const std::string& v) { Array.Add(v); }
    void Null() { Array.AddNull(); }
    TJSONObjectRef Object() { return Array.AddObject(); }
};

// The format must contain two %s: the first takes the record type, the second the class name.
[[noreturn]] void RaiseRecordError(std::string_view format, std::string_view recordType)
{
    throw fmx::Exception(fmx::Format(format, recordType, DefClassName));
}

// The "Value" array of a record object, checked for presence, kind and element count.
TJSONValue RecordValues(TJSONValue AObject, std::string_view ARecordType, std::uint32_t ACount)
{
    const TJSONValue values = AObject.Get("Value");
    if (!values)
        RaiseRecordError("Missing value in RecordType \"%s\" in JSONToRttiValue of %s", ARecordType);
    // The count must match exactly, so a "TPoint3D" with two or four numbers is refused and the
    // callers can use fixed indices without checking them.
    if (!values.IsArray() || values.Count() != ACount)
        RaiseRecordError("Unexpected value type in RecordType \"%s\" found in JSONToRttiValue of %s", ARecordType);
    return values;
}

// Elements that must be numbers; the named records report the whole array, the others raise
// the platform's invalid cast.
std::int32_t CheckedInteger(TJSONValue AValues, std::uint32_t AIndex, std::string_view ARecordType)
{
    // Used for "TPoint" and "TAlphaColor" only. The error quotes the whole array, which shows the
    // bad element in its place.
    const TJSONValue item = AValues.Item(AIndex);
    if (!item.IsNumber())
        throw fmx::Exception(fmx::Format("TCustomDef.JSONToRttiValue(%s) - unexpected value found \"%s\"", ARecordType,
                                         AValues.ToJSON()));
    return TCustomDef::JSONNumberToInteger(item);
}

float Single(TJSONValue AValues, std::uint32_t AIndex)
{
    return static_cast<float>(AValues.Item(AIndex).AsDouble());
}

// Turns a record object back into a typed value. Names are compared exactly, case included, and
// have to match those the writer puts in "RecordType".
TValue RecordFromJSON(TJSONValue AObject, std::string_view ARecordType)
{
    if (ARecordType == "TPoint") {
        const TJSONValue v = RecordValues(AObject, ARecordType, 2);
        return TValue::From(fmx::TPoint(CheckedInteger(v, 0, ARecordType), CheckedInteger(v, 1, ARecordType)));
    }
    if (ARecordType == "TPointF") {
        const TJSONValue v = RecordValues(AObject, ARecordType, 2);
        return TValue::From(fmx::TPointF(Single(v, 0), Single(v, 1)));
    }
    if (ARecordType == "TPoint3D") {
        const TJSONValue v = RecordValues(AObject, ARecordType, 3);
        return TValue::From(fmx::TPoint3D(Single(v, 0), Single(v, 1), Single(v, 2)));
    }
    if (ARecordType == "TVector3D") {
        const TJSONValue v = RecordValues(AObject, ARecordType, 4);
        return TValue::From(fmx::TVector3D(Single(v, 0), Single(v, 1), Single(v, 2), Single(v, 3)));
    }
    if (ARecordType == "TMatrix") {
        const TJSONValue v = RecordValues(AObject, ARecordType, 9);
        return TValue::From(fmx::TMatrix(Single(v, 0), Single(v, 1), Single(v, 2), Single(v, 3), Single(v, 4),
                                         Single(v, 5), Single(v, 6), Single(v, 7), Single(v, 8)));
    }
    if (ARecordType == "TMatrix3D") {
        const TJSONValue v = RecordValues(AObject, ARecordType, 16);
        fmx::TMatrix3D m;
        for (std::uint32_t k = 0; k < 16; ++k)
            m.Data()[k] = Single(v, k);
        return TValue::From(m);
    }
    if (ARecordType == "TAlphaColor") {
        const TJSONValue v = RecordValues(AObject, ARecordType, 4);
        // The cast keeps the low byte and does not clamp: 300 becomes 44 and -1 becomes 255.
        const auto byte = [&](std::uint32_t i) { return static_cast<std::uint8_t>(CheckedInteger(v, i, ARecordType)); };
        const fmx::TAlphaColor color = fmx::MakeColor(byte(0), byte(1), byte(2), byte(3));
        return TValue::From(color);
    }
    if (ARecordType == "TAlphaColorF") {
        const TJSONValue v = RecordValues(AObject, ARecordType, 4);
        fmx::TAlphaColorF color;
        color.R = Single(v, 0);
        color.G = Single(v, 1);
        color.B = Single(v, 2);
        color.A = Single(v, 3);
        return TValue::From(color);
    }
    if (ARecordType == "TUBOUniformDef") {
        // Each field is optional here: one that is missing or of the wrong kind keeps the value
        // the new record starts with, and nothing is raised.
        TUBOUniformDef uniform;
        // Strings as everywhere in the model: a number answers its text.
        if (const TJSONValue name = AObject.Get("Name"); name.IsStringValue())
            uniform.Name = name.StringValue();
        if (const TJSONValue text = AObject.Get("ValueAsString"); text.IsStringValue())
            uniform.ValueAsString = text.StringValue();
        if (const TJSONValue n = AObject.Get("DataType"); n.IsNumber())
            uniform.DataType = TCustomDef::JSONNumberToInteger(n);
        if (const TJSONValue n = AObject.Get("Layout"); n.IsNumber())
            uniform.Layout = TCustomDef::JSONNumberToInteger(n);
        if (const TJSONValue n = AObject.Get("ArrayLength"); n.IsNumber())
            uniform.ArrayLength = TCustomDef::JSONNumberToInteger(n);
        return TValue::From(uniform);
    }
    // An unknown name raises, whereas an object with no "RecordType" string never gets here and is
    // kept as JSON text. The function ends without a return because the call does not come back.
    RaiseRecordError("Unsupported RecordType \"%s\" found in JSONToRttiValue of %s", ARecordType);
}

} // namespace

void TCustomDef::RttiValueToJSON(const TValue& AValue, TJSONObjectRef AObject, std::string_view AName)
{
    WriteRttiValue(AValue, TPairTarget{AObject, AName});
}

void TCustomDef::RttiValueToJSON(const TValue& AValue, TJSONArrayRef AArray)
{
    WriteRttiValue(AValue, TElementTarget{AArray});
}

// Rebuilds a value from its JSON kind. Only records carry a type name, so other types are not
// restored exactly: an enumeration member comes back as a string and a single-precision float as a
// double.
TValue TCustomDef::JSONToRttiValue(TJSONValue AValue)
{
    if (AValue.IsNumber()) {
        if (AValue.IsFloatNumber())
            return TValue::From(AValue.AsDouble());
        // Integers beyond 32 bits (written from 64-bit values) come back as 64-bit values.
        const std::int64_t value = AValue.AsInt64();
        // The size of the number decides the type: 2147483647 gives a 32-bit value and 2147483648
        // a 64-bit one. A small number written from a 64-bit value therefore comes back as 32-bit.
        if (value >= INT32_MIN && value <= INT32_MAX)
            return TValue::From(static_cast<std::int32_t>(value));
        return TValue::From(value);
    }
    if (AValue.IsBoolean())
        return TValue::From(AValue.IsTrue());
    if (AValue.IsArray())
        return TValue::From(AValue.ToJSON());
    if (AValue.IsObject()) {
        const TJSONValue recordType = AValue.Get("RecordType");
        // An object that names no record type is kept whole as its JSON text, as arrays are above.
        if (!recordType.IsStringValue())
            return TValue::From(AValue.ToJSON());
        return RecordFromJSON(AValue, recordType.StringValue());
    }
    if (AValue.IsString())
        return TValue::From(std::string(AValue.GetString()));
    return TValue::From(std::string("null"));
}

// ---------------------------------------------------------------------------------------------
// TProperties

std::int64_t TProperties::GetSize() const
{
    // An estimate that grows by a fixed 44 bytes per entry, so ten entries add 440. Long names and
    // string values do not raise it.
    return static_cast<std::int64_t>(sizeof(TProperties)) + 44 * static_cast<std::int64_t>(Count());
}

void TProperties::ToJSON(TJSONObjectRef AJSON) const
{
    // Each property becomes an object with "Name" and "Value" inside an array, the layout FromJSON
    // looks for.
    TJSONArrayRef array = AJSON.AddArray("Properties", static_cast<std::uint32_t>(Count()));
    for (const auto& [name, value] : *this) {
        TJSONObjectRef entry = array.AddObject();
        entry.AddPair("Name", name);
        TCustomDef::RttiValueToJSON(value, entry, "Value");
    }
}

void TProperties::FromJSON(TJSONValue AValue)
{
    // Cleared before anything is checked, so input without a "Properties" array leaves the set
    // empty and not with its former entries.
    Clear();
    const TJSONValue list = AValue.Get("Properties");
    if (!list.IsArray())
        return;
    for (const TJSONNode& node : list.Elements()) {
        const TJSONValue element(&node);
        // A malformed element is skipped by itself and the rest are still read. An exception from
        // converting a value does leave the loop, and the entries added before it stay.
        if (!element.IsObject())
            continue;
        const TJSONValue name = element.Get("Name");
        if (!name.IsStringValue())
            continue;
        const TJSONValue value = element.Get("Value");
        if (!value)
            continue;
        // Blanks around the name are removed before it becomes the key, so names that differ only
        // in those blanks give the same key.
        std::string key(fmx::TrimBlanks(name.StringValue()));
        // A short name lives in its string; a string value's text on the heap.
        const std::size_t keyHeap = key.size() < sizeof(std::string) / 2 ? 0 : key.size() + 1;
        // Charged before the value is converted and added, so a refused charge adds no entry.
        // Where std::string takes 32 bytes, a key of 15 characters counts nothing extra and one of
        // 16 counts 17, its terminator included.
        TReadBudget::ChargeDictionaryEntry(sizeof(TPair), keyHeap,
                                           value.IsStringValue() ? value.StringValue().size() + 1 : 0);
        Add(key, TCustomDef::JSONToRttiValue(value));
    }
}

} // namespace zorvane
