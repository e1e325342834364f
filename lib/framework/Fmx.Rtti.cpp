/*
 * Describes types, values and published members at run time. The built-in type descriptors are
 * made once, on first use, and descriptors are compared by address; a TValue pairs one with its
 * data in a variant. Metaclasses start from their parent's member lists and then add or replace
 * entries, so lookups need no climb through the ancestors. A locked registry maps names to
 * metaclasses. Property paths go from object to object through these metaclasses, and TPropPath
 * remembers its last walk so that a repeated one can skip the name lookups.
 */
#include "Fmx.Rtti.h"
#include "Fmx.LockOrder.h"

#include <algorithm>
#include <cxxabi.h>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "Fmx.Classes.h"
#include "Fmx.Collections.h"
#include "Fmx.Colors.h"
#include "Fmx.Format.h"
#include "Fmx.Numbers.h"

namespace fmx {

// ---------------------------------------------------------------------------------------
// Helpers

namespace {

bool IsIdentStart(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsIdentChar(char c) noexcept
{
    return IsIdentStart(c) || (c >= '0' && c <= '9');
}

} // namespace

// Only ASCII letters, digits and the underscore count, and a digit may not come first: "_x1"
// passes, while "1x", "a.b" and the empty name fail.
bool IsValidIdent(std::string_view name) noexcept
{
    if (name.empty() || !IsIdentStart(name.front()))
        return false;
    return std::all_of(name.begin(), name.end(), IsIdentChar);
}

std::string ReadableTypeName(const std::type_info& type)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string full = (status == 0 && demangled != nullptr) ? demangled : type.name();
    // The demangler allocates its buffer with malloc, so it is released with free once the text
    // has been copied; after a failure the pointer is null, which free accepts.
    std::free(demangled);
    // Drop every qualification ("std::__cxx11::", "fmx::", "zorvane::TFoo::").
    std::string result;
    result.reserve(full.size());
    // Marks where the identifier now being copied begins in the result. A "::" cuts the result
    // back to this point, which drops the qualifier just written. With "std::vector<fmx::TFoo>",
    // "std" is cut at 0, "vector<" moves the mark to 7, "fmx" is cut back to 7, and "vector<TFoo>"
    // remains.
    std::size_t start = 0;
    for (std::size_t i = 0; i < full.size(); ++i) {
        const char c = full[i];
        if (c == ':' && i + 1 < full.size() && full[i + 1] == ':') {
            result.resize(start);
            ++i;
            continue;
        }
        result += c;
        if (!IsIdentChar(c))
            start = result.size();
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// Type descriptors

std::string TTypeInfo::Name() const
{
    // Names of classes, and of sets and arrays without a name of their own, are worked out on each
    // call, because the descriptor holds a function that yields the element or class and not the
    // finished text.
    switch (FKind) {
    case TTypeKind::tkClass: return ClassType() != nullptr ? ClassType()->ClassName() : std::string("TObject");
    case TTypeKind::tkSet: return FName.empty() ? std::string("set of ").append(ElementType()->Name()) : FName;
    case TTypeKind::tkDynArray: return FName.empty() ? std::string("array of ").append(ElementType()->Name()) : FName;
    default: return FName;
    }
}

// The position in the name list is the ordinal, so an enumeration described here counts from 0
// without gaps. An unknown name gives -1, which no listed name can have.
std::int64_t TTypeInfo::EnumValue(std::string_view name) const noexcept
{
    for (std::size_t i = 0; i < FEnumNames.size(); ++i)
        if (SameText(FEnumNames[i], name))
            return static_cast<std::int64_t>(i);
    return -1;
}

// An ordinal without a name comes back as digits: for Boolean, 1 gives "True" and 2 gives "2".
// EnumValue looks at names only and does not read such digits back.
std::string TTypeInfo::EnumName(std::int64_t ordinal) const
{
    if (ordinal >= 0 && ordinal < static_cast<std::int64_t>(FEnumNames.size()))
        return FEnumNames[static_cast<std::size_t>(ordinal)];
    return IntToStr(ordinal);
}

const TTypeInfo* TTypeInfo::ElementType() const
{
    return FElementType != nullptr ? FElementType() : nullptr;
}

// Bit i stands for the element with ordinal i, and elements appear in ascending order. Bits 0 and
// 2 (value 5) with the names a, b, c and a comma as separator give "[a,c]"; no bits give "[]".
// Without an element type the bit numbers are written.
std::string TTypeInfo::SetText(std::uint64_t bits, std::string_view separator) const
{
    const TTypeInfo* element = ElementType();
    std::string text = "[";
    for (int i = 0; i < 64; ++i) {
        if ((bits & (std::uint64_t{1} << i)) == 0)
            continue;
        // The opening bracket alone has length 1, so anything longer means an element has already
        // been written and a separator is due.
        if (text.size() > 1)
            text += separator;
        text += element != nullptr ? element->EnumName(i) : IntToStr(i);
    }
    return text + "]";
}

const TMetaClass* TTypeInfo::ClassType() const
{
    return FClassType != nullptr ? FClassType() : nullptr;
}

// Type descriptors live as long as the process, like the metaclasses that point to them.
TTypeInfo* TTypeInfo::Make(TTypeKind kind, const std::type_info& type, std::string name)
{
    auto* info = new TTypeInfo();
    info->FKind = kind;
    // Keeping the address is enough, since type_info objects last until the program ends.
    info->FCppType = &type;
    info->FName = std::move(name);
    return info;
}

const TTypeInfo* TTypeInfo::NewOrdinal(const std::type_info& type, std::string name, TOrdType ordType,
                                       std::int64_t minValue, std::int64_t maxValue)
{
    // Only the two 64-bit types get the kind tkInt64; the narrower ones share tkInteger and differ
    // by FOrdType and range.
    const bool wide = ordType == TOrdType::SInt64 || ordType == TOrdType::UInt64;
    TTypeInfo* info = Make(wide ? TTypeKind::tkInt64 : TTypeKind::tkInteger, type, std::move(name));
    info->FOrdType = ordType;
    info->FMinValue = minValue;
    info->FMaxValue = maxValue;
    return info;
}

const TTypeInfo* TTypeInfo::NewBoolean()
{
    // Boolean is an enumeration with two names, so its text goes through EnumName like that of
    // other enumerations; FIsBoolean is what sets it apart.
    TTypeInfo* info = Make(TTypeKind::tkEnumeration, typeid(bool), "Boolean");
    info->FOrdType = TOrdType::UByte;
    info->FMinValue = 0;
    info->FMaxValue = 1;
    info->FIsBoolean = true;
    info->FEnumNames = {"False", "True"};
    return info;
}

const TTypeInfo* TTypeInfo::NewFloat(const std::type_info& type, std::string name, TFloatType floatType)
{
    TTypeInfo* info = Make(TTypeKind::tkFloat, type, std::move(name));
    info->FFloatType = floatType;
    return info;
}

const TTypeInfo* TTypeInfo::NewString()
{
    TTypeInfo* info = Make(TTypeKind::tkUString, typeid(std::string), "string");
    return info;
}

const TTypeInfo* TTypeInfo::NewEnumeration(const std::type_info& type, std::string name,
                                           std::string_view commaSeparatedNames)
{
    TTypeInfo* info = Make(TTypeKind::tkEnumeration, type, std::move(name));
    info->FOrdType = TOrdType::UByte;
    // Cuts one name per turn and trims the blanks around it: "a, b" gives "a" and "b". Without a
    // further comma the rest is the last name. A trailing comma leaves nothing to cut, so it adds
    // no empty name.
    while (!commaSeparatedNames.empty()) {
        const std::size_t comma = commaSeparatedNames.find(',');
        info->FEnumNames.emplace_back(TrimBlanks(commaSeparatedNames.substr(0, comma)));
        if (comma == std::string_view::npos)
            break;
        commaSeparatedNames.remove_prefix(comma + 1);
    }
    info->FMinValue = 0;
    // An empty list gives the range 0 to -1, which no ordinal fits.
    info->FMaxValue = static_cast<std::int64_t>(info->FEnumNames.size()) - 1;
    return info;
}

const TTypeInfo* TTypeInfo::NewSet(const std::type_info& type, const TTypeInfo* (*elementType)())
{
    TTypeInfo* info = Make(TTypeKind::tkSet, type, std::string());
    // A set travels as a 64-bit pattern, one bit for each element, which is why SetText looks at
    // 64 bits. The range fields are not filled in here.
    info->FOrdType = TOrdType::UInt64;
    // The element type is passed as a function and asked for when needed, so making this
    // descriptor does not require the element's descriptor first.
    info->FElementType = elementType;
    return info;
}

const TTypeInfo* TTypeInfo::NewClass(const std::type_info& type, const TMetaClass* (*classType)())
{
    TTypeInfo* info = Make(TTypeKind::tkClass, type, std::string());
    info->FClassType = classType;
    return info;
}

// The data of these values sits in a std::any, which cannot be compared by itself, hence the
// comparison function. The other function produces the value that EmptyValue returns for this
// type.
const TTypeInfo* TTypeInfo::NewMethod(const std::type_info& type, std::string name, TEqualsFn equals,
                                      TValue (*emptyValue)())
{
    TTypeInfo* info = Make(TTypeKind::tkMethod, type, std::move(name));
    info->FEquals = equals;
    info->FEmptyValue = emptyValue;
    return info;
}

const TTypeInfo* TTypeInfo::NewRecord(const std::type_info& type, std::string name, TEqualsFn equals)
{
    TTypeInfo* info = Make(TTypeKind::tkRecord, type, std::move(name));
    info->FEquals = equals;
    return info;
}

const TTypeInfo* TTypeInfo::NewPointer(const std::type_info& type, std::string name, TEqualsFn equals)
{
    TTypeInfo* info = Make(TTypeKind::tkPointer, type, std::move(name));
    info->FEquals = equals;
    return info;
}

bool TTypeInfo::ValuesEqual(const std::any& a, const std::any& b) const
{
    // Without a comparison function the answer is false, even for a value compared with itself.
    return FEquals != nullptr && FEquals(a, b);
}

TValue TTypeInfo::EmptyValue() const
{
    // Types that supply no function get a TValue without a type, which ToString shows as
    // "(empty)".
    return FEmptyValue != nullptr ? FEmptyValue() : TValue();
}

const TTypeInfo* TTypeInfo::NewDynArray(const std::type_info& type, const TTypeInfo* (*elementType)())
{
    TTypeInfo* info = Make(TTypeKind::tkDynArray, type, std::string());
    info->FElementType = elementType;
    return info;
}

const TTypeInfo* TTypeInfo::NewIdentInteger(const std::type_info& type, std::string name, TOrdType ordType,
                                            TIdentMapper idents, bool hexDisplay)
{
    // The built-in descriptor with the same ordinal type serves as the pattern. For ULong that
    // brings the kind tkInteger and the range 0 to 4294967295.
    const TTypeInfo* plain = nullptr;
    switch (ordType) {
    case TOrdType::SByte: plain = TypeInfoOf<std::int8_t>(); break;
    case TOrdType::UByte: plain = TypeInfoOf<std::uint8_t>(); break;
    case TOrdType::SWord: plain = TypeInfoOf<std::int16_t>(); break;
    case TOrdType::UWord: plain = TypeInfoOf<std::uint16_t>(); break;
    case TOrdType::SLong: plain = TypeInfoOf<std::int32_t>(); break;
    case TOrdType::ULong: plain = TypeInfoOf<std::uint32_t>(); break;
    case TOrdType::SInt64: plain = TypeInfoOf<std::int64_t>(); break;
    case TOrdType::UInt64: plain = TypeInfoOf<std::uint64_t>(); break;
    }
    // A copy is changed, not the built-in descriptor, which is shared by its other users. The
    // lines below replace the name, the C++ type, the identifier mapping and the display flag;
    // kind, ordinal type and range stay as copied.
    auto* info = new TTypeInfo(*plain);
    info->FName = std::move(name);
    info->FCppType = &type;
    info->FIdents = idents;
    info->FHexDisplay = hexDisplay;
    return info;
}

// Defines the descriptor function of one integer type around a local static, so each type keeps a
// single descriptor, made on the first call. Limits are held as signed 64-bit numbers, so the
// upper one is first clamped as unsigned: UInt64 gets 9223372036854775807, while Byte keeps 255.
#define FMX_ORDINAL_INFO(CppType, Name, Ord)                                                                           \
    const TTypeInfo* FmxTypeInfoOf(CppType*)                                                                           \
    {                                                                                                                  \
        static const TTypeInfo* const info = TTypeInfo::NewOrdinal(                                                    \
            typeid(CppType), Name, TOrdType::Ord, static_cast<std::int64_t>(std::numeric_limits<CppType>::min()),      \
            static_cast<std::int64_t>(                                                                                 \
                std::min<std::uint64_t>(std::numeric_limits<CppType>::max(),                                           \
                                        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))));       \
        return info;                                                                                                   \
    }

FMX_ORDINAL_INFO(std::int8_t, "ShortInt", SByte)
FMX_ORDINAL_INFO(std::uint8_t, "Byte", UByte)
FMX_ORDINAL_INFO(std::int16_t, "SmallInt", SWord)
FMX_ORDINAL_INFO(std::uint16_t, "Word", UWord)
FMX_ORDINAL_INFO(std::int32_t, "Integer", SLong)
FMX_ORDINAL_INFO(std::uint32_t, "Cardinal", ULong)
FMX_ORDINAL_INFO(std::int64_t, "Int64", SInt64)
FMX_ORDINAL_INFO(std::uint64_t, "UInt64", UInt64)
#undef FMX_ORDINAL_INFO

const TTypeInfo* FmxTypeInfoOf(bool*)
{
    static const TTypeInfo* const info = TTypeInfo::NewBoolean();
    return info;
}

const TTypeInfo* FmxTypeInfoOf(float*)
{
    static const TTypeInfo* const info = TTypeInfo::NewFloat(typeid(float), "Single", TFloatType::Single);
    return info;
}

const TTypeInfo* FmxTypeInfoOf(double*)
{
    static const TTypeInfo* const info = TTypeInfo::NewFloat(typeid(double), "Double", TFloatType::Double);
    return info;
}

const TTypeInfo* FmxTypeInfoOf(std::string*)
{
    static const TTypeInfo* const info = TTypeInfo::NewString();
    return info;
}

const TTypeInfo* AlphaColorTypeInfo()
{
    static const TTypeInfo* const info =
        TTypeInfo::NewIdentInteger(typeid(TAlphaColor), "TAlphaColor", TOrdType::ULong,
                                   TIdentMapper{[](std::int64_t value, std::string& ident) {
                                                    const std::string_view name =
                                                        AlphaColorToName(static_cast<TAlphaColor>(value));
                                                    // False tells ToString that this colour has no name,
                                                    // and it then writes the number.
                                                    if (name.empty())
                                                        return false;
                                                    ident.assign("cla").append(name);
                                                    return true;
                                                },
                                                [](std::string_view ident, std::int64_t& value) {
                                                    TAlphaColor color = 0;
                                                    // The prefix is required and something must follow
                                                    // it: "Red" and a bare "cla" are refused before the
                                                    // colour table is asked. The table gets the whole
                                                    // identifier, prefix included.
                                                    if (ident.size() <= 3 || !SameText(ident.substr(0, 3), "cla") ||
                                                        !TryNameToAlphaColor(ident, color))
                                                        return false;
                                                    value = color;
                                                    return true;
                                                }},
                                   true);
    return info;
}

namespace detail {

// Tells whether an ordinal lies in the range of its type: for Byte, 255 fits while 256 and -1 do
// not. A null type, or a kind without an ordinal range such as a set, accepts every value.
bool OrdinalFits(std::int64_t value, const TTypeInfo* type) noexcept
{
    if (type == nullptr)
        return true;
    switch (type->Kind()) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkInt64:
    case TTypeKind::tkEnumeration:
        // UInt64 values travel as their bit pattern.
        if (type->OrdType() == TOrdType::UInt64)
            return true;
        // Reached for the signed and the narrower unsigned types. UInt64 had to leave earlier,
        // because its largest value arrives as -1 and would fail against a minimum of 0.
        return value >= type->MinValue() && value <= type->MaxValue();
    default: return true;
    }
}

void RaiseReadOnly()
{
    throw EPropertyError("Property is read-only");
}

void RaiseNotSettable(const char* what)
{
    throw EPropertyError(Format("Field cannot be %s through type information", what));
}

void RaiseNoSuchProperty(std::string_view className, std::string_view name)
{
    // The shared message has a placeholder of its own for the property, so the prefix adds one in
    // front and the class name must come first in the arguments.
    throw EPropertyError(Format("%s: " + std::string(SPropertyNotFound), className, name));
}

void RaiseDefaultOfAnotherType(std::string_view className, std::string_view name)
{
    throw EPropertyError(Format("%s: the default of property %s is of another type", className, name));
}

} // namespace detail

// ---------------------------------------------------------------------------------------
// TValue

TValue TValue::FromOrdinal(const TTypeInfo* type, std::int64_t value)
{
    // The number is stored as given, without a range check; OrdinalFits is the test for that.
    TValue result;
    result.FType = type;
    result.FData = value;
    return result;
}

TValue TValue::FromFloat(const TTypeInfo* type, double value)
{
    TValue result;
    result.FType = type;
    result.FData = value;
    return result;
}

TValue TValue::FromString(std::string value)
{
    TValue result;
    result.FType = TypeInfoOf<std::string>();
    result.FData = std::move(value);
    return result;
}

TValue TValue::FromObject(const TTypeInfo* type, TObject* value)
{
    TValue result;
    // A null type falls back to TObject. The type stays set even for a null object, so ToString
    // writes "nil" for it and not the "(empty)" of a value without a type.
    result.FType = type != nullptr ? type : TypeInfoOf<TObject*>();
    result.FData = value;
    return result;
}

TValue TValue::FromAny(const TTypeInfo* type, std::any value)
{
    TValue result;
    result.FType = type;
    result.FData = std::move(value);
    return result;
}

// Ends every failed As... conversion. It always throws, which is why those methods can finish on a
// call to it without returning anything. A value without a type is named "(empty)" in the message,
// and a null target "?".
void TValue::CastError(const TTypeInfo* target) const
{
    throw EInvalidCast(Format("%s: %s to %s", SInvalidCast, FType != nullptr ? FType->Name() : std::string("(empty)"),
                              target != nullptr ? target->Name() : std::string("?")));
}

// Goes by the stored data and not by the type, so enumerations, sets and Booleans can be read as
// numbers too. Floats, text and empty values raise EInvalidCast.
std::int64_t TValue::AsOrdinal() const
{
    if (const std::int64_t* value = std::get_if<std::int64_t>(&FData))
        return *value;
    CastError(TypeInfoOf<std::int64_t>());
}

std::int32_t TValue::AsInteger() const
{
    const std::int64_t value = AsOrdinal();
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        // 32-bit unsigned kinds (colours) read as their bit pattern.
        if (FType != nullptr && FType->OrdType() == TOrdType::ULong)
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        CastError(TypeInfoOf<std::int32_t>());
    }
    return static_cast<std::int32_t>(value);
}

double TValue::AsExtended() const
{
    if (const double* value = std::get_if<double>(&FData))
        return *value;
    // Only plain integers widen to a float; an enumeration, a Boolean or a set is refused although
    // its data is an integer too. Integers beyond 2 to the power of 53 may be rounded.
    if (const std::int64_t* value = std::get_if<std::int64_t>(&FData))
        if (FType == nullptr || FType->Kind() == TTypeKind::tkInteger || FType->Kind() == TTypeKind::tkInt64)
            return static_cast<double>(*value);
    CastError(TypeInfoOf<double>());
}

bool TValue::AsBoolean() const
{
    // Any ordinal other than 0 counts as true, whatever its type.
    if (const std::int64_t* value = std::get_if<std::int64_t>(&FData))
        return *value != 0;
    CastError(TypeInfoOf<bool>());
}

// Converts nothing: a number raises EInvalidCast here, and ToString is the method that turns other
// kinds into text. The reference points into this value and must not be used after the value
// changes or goes.
const std::string& TValue::AsString() const
{
    if (const std::string* value = std::get_if<std::string>(&FData))
        return *value;
    CastError(TypeInfoOf<std::string>());
}

TObject* TValue::AsObject() const
{
    // An empty value reads as no object and does not raise, unlike in the other As... methods.
    if (std::holds_alternative<std::monostate>(FData))
        return nullptr;
    if (TObject* const* value = std::get_if<TObject*>(&FData))
        return *value;
    CastError(TypeInfoOf<TObject*>());
}

const std::any& TValue::AsAny() const
{
    if (const std::any* value = std::get_if<std::any>(&FData))
        return *value;
    // There is no single target type to name, so the message shows "?".
    CastError(nullptr);
}

std::string TValue::ToString() const
{
    if (FType == nullptr)
        return "(empty)";
    switch (FType->Kind()) {
    case TTypeKind::tkEnumeration: return FType->EnumName(AsOrdinal());
    case TTypeKind::tkSet: return FType->SetText(static_cast<std::uint64_t>(AsOrdinal()), ",");
    case TTypeKind::tkInteger:
    case TTypeKind::tkInt64: {
        const std::int64_t value = AsOrdinal();
        std::string ident;
        // A named constant goes before the number. A mapper that does not know the value returns
        // false, and the digits are written.
        if (FType->Idents().IntToIdent != nullptr && FType->Idents().IntToIdent(value, ident))
            return ident;
        // Stored as a signed pattern, the largest UInt64 is -1; the cast back makes it print as
        // 18446744073709551615.
        if (FType->OrdType() == TOrdType::UInt64)
            return std::to_string(static_cast<std::uint64_t>(value));
        return IntToStr(value);
    }
    case TTypeKind::tkFloat: return FloatToStr(AsExtended());
    case TTypeKind::tkUString: return AsString();
    case TTypeKind::tkClass: {
        const TObject* object = AsObject();
        return object == nullptr ? std::string("nil") : Format("(%s @ %p)", object->ClassName(), object);
    }
    // Methods, records, pointers and arrays show only their type, for example "(array of
    // Integer)".
    default: return std::string("(").append(FType->Name()).append(")");
    }
}

bool TValue::operator==(const TValue& other) const
{
    // Types are compared by address, so an Integer 5 and an Int64 5 are not equal. The index test
    // guarantees that both variants hold the same alternative, without which std::get below would
    // throw.
    if (FType != other.FType || FData.index() != other.FData.index())
        return false;
    return std::visit(
        [this, &other](const auto& mine) -> bool {
            using T = std::decay_t<decltype(mine)>;
            if constexpr (std::is_same_v<T, std::any>)
                return FType->ValuesEqual(mine, std::get<std::any>(other.FData));
            else
                return mine == std::get<T>(other.FData);
        },
        FData);
}

// ---------------------------------------------------------------------------------------
// Published members

bool TPropInfo::IsStored(const TObject* instance) const
{
    // The flag comes first: when it is off, the function is not asked. With the flag on and no
    // function, the property counts as stored.
    if (!FStored)
        return false;
    return FStoredFn == nullptr || FStoredFn(instance);
}

// ---------------------------------------------------------------------------------------
// Metaclasses

TMetaClass::TMetaClass(std::string className, std::string unitName, const TMetaClass* parent,
                       const std::type_info& cppType)
    : FClassName(std::move(className)), FUnitName(std::move(unitName)), FParent(parent), FCppType(&cppType)
{
    // The lists are copied, so a parent needs its members added before a child is made; later
    // additions do not reach the child. The entries themselves stay owned by the parent, which
    // must therefore outlive the child.
    if (parent != nullptr) {
        FProperties = parent->FProperties;
        FPropertyIndex = parent->FPropertyIndex;
        FFields = parent->FFields;
        FMethods = parent->FMethods;
    }
}

std::string TMetaClass::QualifiedClassName() const
{
    return FUnitName.empty() ? FClassName : FUnitName + "." + FClassName;
}

bool TMetaClass::InheritsFrom(const TMetaClass* other) const noexcept
{
    // The walk starts with this class, so a class inherits from itself. A null argument gives
    // false, because the loop ends before it could compare a null class.
    for (const TMetaClass* c = this; c != nullptr; c = c->FParent)
        if (c == other)
            return true;
    return false;
}

bool TMetaClass::IsComponentClass() const noexcept
{
    return FComponentClass;
}

TComponent* TMetaClass::CreateComponent(TComponent* owner) const
{
    // A class that cannot be made this way has no factory function, and asking for it raises an
    // error with its name. CreateItem and CreateInstance follow the same rule with factories of
    // their own.
    if (FNewComponent == nullptr)
        throw EInvalidOperation(Format("Class %s cannot be created as a component", FClassName));
    return FNewComponent(owner);
}

TCollectionItem* TMetaClass::CreateItem(TCollection* collection) const
{
    if (FNewItem == nullptr)
        throw EInvalidOperation(Format("Class %s cannot be created as a collection item", FClassName));
    return FNewItem(collection);
}

TObject* TMetaClass::CreateInstance() const
{
    if (FNewObject == nullptr)
        throw EInvalidOperation(Format("Class %s cannot be created without arguments", FClassName));
    return FNewObject();
}

const TPropInfo* TMetaClass::FindProperty(std::string_view name) const noexcept
{
    // The index also covers inherited properties, with redeclared ones already replaced, so a
    // single lookup gives the most derived declaration.
    const auto found = FPropertyIndex.find(name);
    return found != FPropertyIndex.end() ? found->second : nullptr;
}

// AddField leaves inherited fields of the same name in the list, which is why this search runs
// from the back. Names are compared with ==, so case counts, unlike in FindMethod.
const TFieldInfo* TMetaClass::FindField(std::string_view name) const noexcept
{
    // The most derived declaration wins.
    for (auto it = FFields.rbegin(); it != FFields.rend(); ++it)
        if ((*it)->Name() == name)
            return *it;
    return nullptr;
}

const TMethodInfo* TMetaClass::FindMethod(std::string_view name) const noexcept
{
    // The order does not matter here: AddMethod replaces a method of the same name, so at most one
    // entry can match.
    for (const TMethodInfo* method : FMethods)
        if (SameText(method->Name(), name))
            return method;
    return nullptr;
}

void TMetaClass::AddProperty(std::unique_ptr<TPropInfo> property)
{
    property->FDeclaringClass = this;
    // Taken before ownership moves to the list below. The object stays at its address, so the
    // pointer can go into the combined list and the index.
    const TPropInfo* added = property.get();
    FOwnProperties.push_back(std::move(property));
    // A redeclared property takes the place of the inherited one.
    if (const auto found = FPropertyIndex.find(added->Name()); found != FPropertyIndex.end()) {
        // The new declaration takes over the old position. If the inherited property has index 3
        // among 10, the new one gets 3 and the count stays 10; a new name would get 10. The parent
        // has its own list and still shows its own declaration.
        const int index = found->second->Index();
        const_cast<TPropInfo*>(added)->FIndex = index;
        FProperties[static_cast<std::size_t>(index)] = added;
        // Erased and then added again, so that the key too comes from the new property; assigning
        // to the entry would keep the old key.
        FPropertyIndex.erase(found);
    } else {
        const_cast<TPropInfo*>(added)->FIndex = static_cast<int>(FProperties.size());
        FProperties.push_back(added);
    }
    FPropertyIndex.emplace(added->Name(), added);
}

void TMetaClass::AddField(std::unique_ptr<TFieldInfo> field)
{
    field->FDeclaringClass = this;
    // The bare pointer must be stored first, because the next line empties the unique_ptr. Nothing
    // is replaced: a redeclared field stands behind the inherited one.
    FFields.push_back(field.get());
    FOwnFields.push_back(std::move(field));
}

void TMetaClass::AddMethod(std::unique_ptr<TMethodInfo> method)
{
    const TMethodInfo* added = method.get();
    FOwnMethods.push_back(std::move(method));
    // The loop variable refers to the slot in the list, so the assignment swaps the entry in place
    // and the order of methods stays. The replaced method is still owned by the class that
    // declared it.
    for (const TMethodInfo*& existing : FMethods) {
        if (SameText(existing->Name(), added->Name())) {
            existing = added;
            return;
        }
    }
    FMethods.push_back(added);
}

// ---------------------------------------------------------------------------------------
// Class registry

namespace {

// Both tables change under one lock. ByName decides whether a class may be registered;
// ByQualifiedName offers a second way to find it, by unit and class name.
struct TClassRegistry {
    TRankedMutex Lock{TLockRank::Registry};
    std::unordered_map<std::string, TClass, TTextHash, TTextEqual> ByName;
    std::unordered_map<std::string, TClass, TTextHash, TTextEqual> ByQualifiedName;
};

TClassRegistry& ClassRegistry()
{
    // Allocated once and not freed, so classes can still be looked up or unregistered while static
    // objects are being destroyed.
    static TClassRegistry* const registry = new TClassRegistry();
    return *registry;
}

} // namespace

void RegisterClass(TClass aClass)
{
    if (aClass == nullptr)
        return;
    TClassRegistry& registry = ClassRegistry();
    std::lock_guard lock(registry.Lock);
    // Registering the same class again does nothing. A different class with the same short name is
    // refused even when its unit differs, and the exception leaves before either table has
    // changed.
    if (auto it = registry.ByName.find(aClass->ClassName()); it != registry.ByName.end()) {
        if (it->second == aClass)
            return;
        throw EFilerError(Format("A class named %s already exists", aClass->ClassName()));
    }
    registry.ByName.emplace(aClass->ClassName(), aClass);
    registry.ByQualifiedName.insert_or_assign(aClass->QualifiedClassName(), aClass);
}

void RegisterClasses(std::initializer_list<TClass> classes)
{
    // Each class is registered on its own, with the lock taken anew. If one is refused, those
    // before it stay registered and those after it are not reached.
    for (TClass aClass : classes)
        RegisterClass(aClass);
}

void UnRegisterClass(TClass aClass)
{
    if (aClass == nullptr)
        return;
    TClassRegistry& registry = ClassRegistry();
    std::lock_guard lock(registry.Lock);
    // The entry goes only if it belongs to this very class. Unregistering a class that was refused
    // for its name thus leaves the one that holds the name in place.
    if (auto it = registry.ByName.find(aClass->ClassName()); it != registry.ByName.end() && it->second == aClass)
        registry.ByName.erase(it);
    if (auto it = registry.ByQualifiedName.find(aClass->QualifiedClassName());
        it != registry.ByQualifiedName.end() && it->second == aClass)
        registry.ByQualifiedName.erase(it);
}

void UnRegisterClasses(std::initializer_list<TClass> classes)
{
    for (TClass aClass : classes)
        UnRegisterClass(aClass);
}

// Tries the short name first and then the name with its unit, so both "TMyForm" and
// "MyUnit.TMyForm" can find a class. An unknown name gives null; FindClass turns that into an
// exception.
TClass GetClass(std::string_view name) noexcept
{
    TClassRegistry& registry = ClassRegistry();
    std::lock_guard lock(registry.Lock);
    if (auto it = registry.ByName.find(name); it != registry.ByName.end())
        return it->second;
    if (auto it = registry.ByQualifiedName.find(name); it != registry.ByQualifiedName.end())
        return it->second;
    return nullptr;
}

TClass FindClass(std::string_view name)
{
    TClass found = GetClass(name);
    if (found == nullptr)
        throw EClassNotFound(Format(SClassNotFound, name));
    return found;
}

TClass FindClass(std::string_view name, TClass base)
{
    TClass found = FindClass(name);
    // The base class itself passes, since InheritsFrom accepts equality, and a null base skips the
    // test. A class of the wrong ancestry raises the same exception type as an unknown name.
    if (base != nullptr && !found->InheritsFrom(base))
        throw EClassNotFound(Format("Class %s is not a %s", name, base->ClassName()));
    return found;
}

std::vector<TClass> RegisteredClasses()
{
    std::vector<TClass> classes;
    {
        // The lock covers only the copying; the sorting below works on a private list. Reading the
        // short-name table alone lists each class once.
        TClassRegistry& registry = ClassRegistry();
        std::lock_guard lock(registry.Lock);
        classes.reserve(registry.ByName.size());
        for (const auto& [name, aClass] : registry.ByName)
            classes.push_back(aClass);
    }
    // The hash table has no useful order, so sorting by name makes the result repeatable.
    std::sort(classes.begin(), classes.end(), [](TClass a, TClass b) { return a->ClassName() < b->ClassName(); });
    return classes;
}

// ---------------------------------------------------------------------------------------
// Properties by path

TObject* TPropAccessor::GetObject(const TObject* instance) const
{
    // An empty value gives null here, while a value that is not an object raises EInvalidCast.
    return GetValue(instance).AsObject();
}

const TPropInfo* GetPropInfo(const TObject* instance, std::string_view name) noexcept
{
    return instance != nullptr ? instance->ClassType()->FindProperty(name) : nullptr;
}

namespace {

// Walks a dotted path from `instance`; `visit` sees each object on the way with the property
// its segment names.
template <class F>
bool WalkPropPath(const TObject* instance, std::string_view path, TObject*& holder, const TPropInfo*& property, F visit)
{
    TObject* current = const_cast<TObject*>(instance);
    while (current != nullptr) {
        // Each turn handles one segment. For "Font.Color" the dot is at 4, "Font" is looked up and
        // its object becomes current; then "Color" has no dot, so it is the last segment and the
        // holder is the font object, not the starting one. A null object on the way ends the loop
        // with false.
        const std::size_t dot = path.find('.');
        const TPropInfo* found = current->ClassType()->FindProperty(path.substr(0, dot));
        if (found == nullptr)
            return false;
        // Called before it is known whether the path leads to its end, so a caller that collects
        // steps must drop them after a failure. What it throws is not caught here.
        visit(current, found);
        if (dot == std::string_view::npos) {
            holder = current;
            property = found;
            return true;
        }
        if (found->Kind() != TTypeKind::tkClass)
            return false;
        try {
            current = found->Accessor().GetObject(current);
        } catch (...) {
            // A getter that raises counts as a path that cannot be followed. The holder and the
            // property are still untouched then, as they are set only at the last segment.
            return false;
        }
        path.remove_prefix(dot + 1);
    }
    return false;
}

} // namespace

bool FindPropPath(const TObject* instance, std::string_view path, TObject*& holder, const TPropInfo*& property) noexcept
{
    return WalkPropPath(instance, path, holder, property, [](TObject*, const TPropInfo*) {});
}

void TPropPath::SetPath(std::string path)
{
    FPath = std::move(path);
    // The steps belong to the old path. With none left, the next Walk looks the new text up from
    // the start; nothing is checked here.
    FSteps.clear();
    FObjectsKept = FDirect = false;
}

// Tries the cheapest way first: the same objects as last time, then the same classes with other
// objects, and finally a lookup of the path by name. The last two are in WalkAgain. Any failure
// gives false, exceptions included.
bool TPropPath::Walk(const TObject* instance, TObject*& holder, const TPropInfo*& property) noexcept
{
    // The objects of the last walk met again, none destroyed in between: no class tests.
    if (FObjectsKept && FDestroyed == TObject::DestroyedCount()) {
        TObject* current = const_cast<TObject*>(instance);
        try {
            // The index stays within the steps because the last one returns, and kept objects
            // imply at least one step. An object that differs from the remembered one ends the
            // loop and leads to WalkAgain. The count of destroyed objects guards against a new
            // object at an old address.
            for (std::size_t i = 0; current == FSteps[i].Object; ++i) {
                if (i + 1 == FSteps.size()) {
                    holder = current;
                    property = FSteps[i].Property;
                    return true;
                }
                const TPropInfo* step = FSteps[i].Property;
                // For an owned object the remembered pointer stands in for the getter call, so the
                // comparison on the next turn holds by itself. For other properties the getter is
                // asked, as the reference may have changed.
                current = step->IsOwnedObject() ? FSteps[i + 1].Object : step->Accessor().GetObject(current);
            }
        } catch (...) {
            return false;
        }
    }
    return WalkAgain(instance, holder, property);
}

// Call it only after a complete walk, with at least one step: the range below stops before the
// last one. The last step needs no getter to find the holder, so it is left out; a path of one
// segment has an empty range and makes FDirect true.
void TPropPath::KeepObjects(std::uint64_t destroyed) noexcept
{
    FDestroyed = destroyed;
    FObjectsKept = true;
    FDirect =
        std::all_of(FSteps.begin(), FSteps.end() - 1, [](const TStep& step) { return step.Property->IsOwnedObject(); });
}

bool TPropPath::WalkAgain(const TObject* instance, TObject*& holder, const TPropInfo*& property) noexcept
{
    // The objects are kept again only from a walk that reaches the end.
    FObjectsKept = FDirect = false;
    // Read before the first getter runs. If a getter destroys an object during the walk, the kept
    // count is already out of date and the next Walk does not trust the remembered objects.
    const std::uint64_t destroyed = TObject::DestroyedCount();
    TObject* current = const_cast<TObject*>(instance);
    for (std::size_t i = 0; i < FSteps.size() && current != nullptr; ++i) {
        TStep& step = FSteps[i];
        // A property found by name holds for every object of the same class, so an equal class
        // makes a new lookup needless. A different one breaks out of the loop instead of
        // returning, because its own properties may still fit the path.
        if (current->ClassType() != step.Class)
            break; // another class on the way: look the path up again
        // Updated along the way so that the next Walk can compare against it. A walk that stops
        // early may leave old and new objects mixed, which does no harm because FObjectsKept is
        // already false.
        step.Object = current;
        if (i + 1 == FSteps.size()) {
            holder = current;
            property = step.Property;
            KeepObjects(destroyed);
            return true;
        }
        try {
            current = step.Property->Accessor().GetObject(current);
        } catch (...) {
            return false;
        }
        // The steps stay: their classes still hold, and once the reference is set again the walk
        // can go on without name lookups.
        if (current == nullptr)
            return false;
    }
    // Reached without any steps yet, with another class on the way or with a null instance. The
    // steps are collected anew, each with the class it is valid for.
    FSteps.clear();
    try {
        const bool found =
            WalkPropPath(instance, FPath, holder, property, [this](TObject* object, const TPropInfo* step) {
                FSteps.push_back({object->ClassType(), step, object});
            });
        // After a failed lookup the collected steps cover only part of the path and would make the
        // loop above stop too early with a wrong holder, so they are dropped.
        if (found)
            KeepObjects(destroyed);
        else
            FSteps.clear();
        return found;
    } catch (...) {
        FSteps.clear(); // out of memory for the steps
        return false;
    }
}

TValue GetPropValue(const TObject* instance, std::string_view path)
{
    TObject* holder = nullptr;
    const TPropInfo* property = nullptr;
    // One message covers a missing name, a null object on the way and a getter on the way that
    // raised, since the walk reports them all as false.
    if (!FindPropPath(instance, path, holder, property))
        throw EPropertyError(Format(SPropertyNotFound, path));
    // This getter runs outside the walk, so what it raises reaches the caller.
    return property->GetValue(holder);
}

void SetPropValue(TObject* instance, std::string_view path, const TValue& value)
{
    TObject* holder = nullptr;
    const TPropInfo* property = nullptr;
    if (!FindPropPath(instance, path, holder, property))
        throw EPropertyError(Format(SPropertyNotFound, path));
    // Only the last property must be writable; those before it are merely read. Setting
    // "Font.Color" therefore works with a read-only Font, and the value is set on the font object,
    // not on the instance.
    if (!property->IsWritable())
        throw EPropertyError(Format(SPropertyReadOnly, path));
    property->SetValue(holder, value);
}

} // namespace fmx
