#pragma once
// Run-time type information of the framework: type descriptors, the typed value, the set and
// event types, and per class a metaclass with its published properties, fields and methods.
//
// A class takes part by naming itself in its body and declaring what it publishes in its
// source file:
//
//   class TZorvaneCube : public TZorvaneMesh
//   {
//       FMX_CLASS(TZorvaneCube, TZorvaneMesh)
//   public:
//       explicit TZorvaneCube(fmx::TComponent* AOwner);
//       float Width() const;  void SetWidth(float AValue);
//       TMaterialSource* MaterialSource() const;  void SetMaterialSource(TMaterialSource*);
//   };
//
//   FMX_IMPLEMENT_CLASS(TZorvaneCube, "Zorvane.Primitives")
//   {
//       b.Property("Width", &TZorvaneCube::Width, &TZorvaneCube::SetWidth).Default(1.0f);
//       b.Property("MaterialSource", &TZorvaneCube::MaterialSource, &TZorvaneCube::SetMaterialSource);
//   }
//
// Enumerations are described once next to their declaration (FMX_ENUM), sets are TEnumSet<E>,
// events TEventHandler<Args...>; any other value type (records such as TPoint3D) is carried by value.
// Properties without an explicit default take the zero value of their type as default: the
// form writer leaves out a value equal to its default.

#include <any>
#include <array>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "Fmx.Collections.h" // TTextHash, TTextEqual
#include "Fmx.EnumSet.h"
#include "Fmx.Exceptions.h"
#include "Fmx.Streams.h" // EStreamError, EReadError, EWriteError

namespace fmx {

class TObject;
class TComponent;
class TCollection;
class TCollectionItem;
class TMetaClass;
template <class T>
class TComponentRef;
template <class T>
class TOwnedComponent;
class TValue;
template <class C>
class TClassBuilder;

// Errors of reading and writing object trees.
FMX_DECLARE_EXCEPTION(EFilerError, EStreamError);
FMX_DECLARE_EXCEPTION(EClassNotFound, EFilerError);
FMX_DECLARE_EXCEPTION(EPropertyError, Exception);

// Their texts where the class registry, the property paths and the form reader share them.
inline constexpr std::string_view SClassNotFound = "Class %s not found";
inline constexpr std::string_view SPropertyNotFound = "Property %s does not exist";
inline constexpr std::string_view SPropertyReadOnly = "Property %s is read-only";

// Makes an object and runs its AfterConstruction, in which virtual set-up dispatches to the
// most derived class; the object is freed again when that raises. Defined in Fmx.Classes.h.
template <class T, class... TArgs>
T* Create(TArgs&&... args);

// ---------------------------------------------------------------------------------------
// Small helpers

// Valid identifier: a letter or "_" first, then letters, digits and "_" (ASCII).
bool IsValidIdent(std::string_view name) noexcept;
// The readable name of a C++ type, without namespaces ("TPoint3D", "vector<TPoint3D>").
std::string ReadableTypeName(const std::type_info& type);

// ---------------------------------------------------------------------------------------
// Events: a method of an object, or a function, with an identity that compares.

template <class... TArgs>
class TEventHandler {
public:
    TEventHandler() noexcept = default;
    TEventHandler(std::nullptr_t) noexcept {}

    // Binds a method of an object: TNotifyEvent(this, &TForm1::FormCreate).
    template <class C, class B>
    requires std::is_base_of_v<B, C> TEventHandler(C* instance, void (B::*method)(TArgs...))
    noexcept
    {
        static_assert(sizeof(method) <= sizeof(FCode), "method pointer too large");
        if (instance == nullptr || method == nullptr)
            return;
        FData = static_cast<B*>(instance);
        std::memcpy(FCode.data(), &method, sizeof(method));
        FInvoke = &InvokeMethod<B>;
    }

    // Binds a function object; two events compare equal only when copied from one another.
    template <class F>
    requires std::is_invocable_v<F&, TArgs...> &&
        (!std::is_same_v<std::decay_t<F>, TEventHandler>)&&(!std::is_same_v<std::decay_t<F>, std::nullptr_t>)
            TEventHandler(F&& function)
        : FFunction(std::make_shared<std::function<void(TArgs...)>>(std::forward<F>(function))),
          FInvoke(&InvokeFunction)
    {
    }

    explicit operator bool() const noexcept { return FInvoke != nullptr; }
    bool Assigned() const noexcept { return FInvoke != nullptr; }

    void operator()(TArgs... args) const
    {
        if (FInvoke != nullptr)
            FInvoke(*this, args...);
    }

    // The object whose method is bound (none for functions).
    void* Data() const noexcept { return FData; }

    bool operator==(const TEventHandler& other) const noexcept
    {
        return FInvoke == other.FInvoke && FData == other.FData && FCode == other.FCode && FFunction == other.FFunction;
    }

private:
    using TInvoker = void (*)(const TEventHandler&, TArgs...);

    template <class B>
    static void InvokeMethod(const TEventHandler& event, TArgs... args)
    {
        void (B::*method)(TArgs...) = nullptr;
        std::memcpy(&method, event.FCode.data(), sizeof(method));
        (static_cast<B*>(event.FData)->*method)(args...);
    }
    static void InvokeFunction(const TEventHandler& event, TArgs... args)
    {
        // The handler may free the object whose event this is, the event with it: the function
        // lives on until it returns.
        const std::shared_ptr<std::function<void(TArgs...)>> running = event.FFunction;
        (*running)(args...);
    }

    void* FData = nullptr;
    std::array<unsigned char, 2 * sizeof(void*)> FCode{};
    std::shared_ptr<std::function<void(TArgs...)>> FFunction;
    TInvoker FInvoke = nullptr;
};

using TNotifyEvent = TEventHandler<TObject*>;

// ---------------------------------------------------------------------------------------
// Type descriptors

enum class TTypeKind : std::uint8_t {
    tkUnknown,
    tkInteger,
    tkChar,
    tkEnumeration,
    tkFloat,
    tkString,
    tkSet,
    tkClass,
    tkMethod,
    tkWChar,
    tkLString,
    tkWString,
    tkVariant,
    tkArray,
    tkRecord,
    tkInterface,
    tkInt64,
    tkDynArray,
    tkUString,
    tkClassRef,
    tkPointer,
    tkProcedure,
    tkMRecord
};

enum class TOrdType : std::uint8_t { SByte, UByte, SWord, UWord, SLong, ULong, SInt64, UInt64 };
enum class TFloatType : std::uint8_t { Single, Double };

// Named integer constants of an integer type (the named colours, say).
struct TIdentMapper {
    bool (*IntToIdent)(std::int64_t value, std::string& ident) = nullptr;
    bool (*IdentToInt)(std::string_view ident, std::int64_t& value) = nullptr;
};

class TTypeInfo {
public:
    TTypeKind Kind() const noexcept { return FKind; }
    // The type's name: "Integer", "Single", "string", "TMeshWrapMode", "TZorvaneMesh", ...
    std::string Name() const;
    const std::type_info& CppType() const noexcept { return *FCppType; }

    // Ordinal types (integers, enumerations, Boolean, sets hold their bits in an UInt64).
    TOrdType OrdType() const noexcept { return FOrdType; }
    std::int64_t MinValue() const noexcept { return FMinValue; }
    std::int64_t MaxValue() const noexcept { return FMaxValue; }
    bool IsBoolean() const noexcept { return FIsBoolean; }
    // Integer types: write values without a name in hexadecimal ($AARRGGBB for colours).
    bool HexDisplay() const noexcept { return FHexDisplay; }
    const TIdentMapper& Idents() const noexcept { return FIdents; }

    TFloatType FloatType() const noexcept { return FFloatType; }

    // Enumerations: member names by ordinal, look-up without regard to case (-1: none).
    const std::vector<std::string>& EnumNames() const noexcept { return FEnumNames; }
    std::int64_t EnumValue(std::string_view name) const noexcept;
    std::string EnumName(std::int64_t ordinal) const;

    // Sets and dynamic arrays: their element type.
    const TTypeInfo* ElementType() const;
    // Sets: the members whose bits are on, by name (by number without an element type), in
    // brackets with `separator` between them: "[Left,Top]".
    std::string SetText(std::uint64_t bits, std::string_view separator) const;
    // Classes: the metaclass of the declared class.
    const TMetaClass* ClassType() const;
    // Types carried by value (records, events): equality of two held values (false when the
    // type has none), and for events the unassigned value.
    bool ValuesEqual(const std::any& a, const std::any& b) const;
    TValue EmptyValue() const;

    // Makers used by TypeInfoOf and the FMX_ENUM / FMX_INTEGER_IDENTS macros.
    static const TTypeInfo* NewOrdinal(const std::type_info& type, std::string name, TOrdType ordType,
                                       std::int64_t minValue, std::int64_t maxValue);
    static const TTypeInfo* NewBoolean();
    static const TTypeInfo* NewFloat(const std::type_info& type, std::string name, TFloatType floatType);
    static const TTypeInfo* NewString();
    static const TTypeInfo* NewEnumeration(const std::type_info& type, std::string name,
                                           std::string_view commaSeparatedNames);
    static const TTypeInfo* NewSet(const std::type_info& type, const TTypeInfo* (*elementType)());
    static const TTypeInfo* NewClass(const std::type_info& type, const TMetaClass* (*classType)());
    using TEqualsFn = bool (*)(const std::any&, const std::any&);
    static const TTypeInfo* NewMethod(const std::type_info& type, std::string name, TEqualsFn equals,
                                      TValue (*emptyValue)());
    static const TTypeInfo* NewRecord(const std::type_info& type, std::string name, TEqualsFn equals = nullptr);
    static const TTypeInfo* NewPointer(const std::type_info& type, std::string name, TEqualsFn equals);
    static const TTypeInfo* NewDynArray(const std::type_info& type, const TTypeInfo* (*elementType)());
    // An integer type with named values, distinct from the plain integer of the same width.
    static const TTypeInfo* NewIdentInteger(const std::type_info& type, std::string name, TOrdType ordType,
                                            TIdentMapper idents, bool hexDisplay);

private:
    TTypeInfo() = default;
    static TTypeInfo* Make(TTypeKind kind, const std::type_info& type, std::string name);

    TTypeKind FKind = TTypeKind::tkUnknown;
    std::string FName;
    const std::type_info* FCppType = &typeid(void);
    TOrdType FOrdType = TOrdType::SLong;
    std::int64_t FMinValue = 0;
    std::int64_t FMaxValue = 0;
    bool FIsBoolean = false;
    bool FHexDisplay = false;
    TIdentMapper FIdents;
    TFloatType FFloatType = TFloatType::Double;
    std::vector<std::string> FEnumNames;
    const TTypeInfo* (*FElementType)() = nullptr;
    const TMetaClass* (*FClassType)() = nullptr;
    TEqualsFn FEquals = nullptr;
    TValue (*FEmptyValue)() = nullptr;
};

// Type descriptors of the built-in types. A type of its own is described by an overload of
// FmxTypeInfoOf(T*) in T's namespace (found by argument-dependent look-up).
const TTypeInfo* FmxTypeInfoOf(std::int8_t*);
const TTypeInfo* FmxTypeInfoOf(std::uint8_t*);
const TTypeInfo* FmxTypeInfoOf(std::int16_t*);
const TTypeInfo* FmxTypeInfoOf(std::uint16_t*);
const TTypeInfo* FmxTypeInfoOf(std::int32_t*);
const TTypeInfo* FmxTypeInfoOf(std::uint32_t*);
const TTypeInfo* FmxTypeInfoOf(std::int64_t*);
const TTypeInfo* FmxTypeInfoOf(std::uint64_t*);
const TTypeInfo* FmxTypeInfoOf(bool*);
const TTypeInfo* FmxTypeInfoOf(float*);
const TTypeInfo* FmxTypeInfoOf(double*);
const TTypeInfo* FmxTypeInfoOf(std::string*);

template <class T>
const TTypeInfo* TypeInfoOf();

// The framework colour (TAlphaColor, a Cardinal): written as a colour name ("claWhite") or as
// $AARRGGBB. Properties of that type name it: .Type(AlphaColorTypeInfo()).
const TTypeInfo* AlphaColorTypeInfo();

template <class E>
const TTypeInfo* FmxTypeInfoOf(TEnumSet<E>*)
{
    static const TTypeInfo* const info = TTypeInfo::NewSet(typeid(TEnumSet<E>), &TypeInfoOf<E>);
    return info;
}

namespace detail {
template <class T>
bool AnyEquals(const std::any& a, const std::any& b)
{
    const T* x = std::any_cast<T>(&a);
    const T* y = std::any_cast<T>(&b);
    return x != nullptr && y != nullptr && *x == *y;
}
template <class T>
constexpr TTypeInfo::TEqualsFn EqualsOf() noexcept
{
    if constexpr (std::equality_comparable<T>)
        return &AnyEquals<T>;
    else
        return nullptr;
}
template <class T>
TValue EmptyValueOf();
} // namespace detail

template <class... TArgs>
const TTypeInfo* FmxTypeInfoOf(TEventHandler<TArgs...>*)
{
    using E = TEventHandler<TArgs...>;
    static const TTypeInfo* const info =
        TTypeInfo::NewMethod(typeid(E), "TEventHandler", detail::EqualsOf<E>(), &detail::EmptyValueOf<E>);
    return info;
}

template <class T>
const TTypeInfo* FmxTypeInfoOf(std::vector<T>*)
{
    static const TTypeInfo* const info = TTypeInfo::NewDynArray(typeid(std::vector<T>), &TypeInfoOf<T>);
    return info;
}

// Any other class or struct is a record carried by value.
template <class T>
const TTypeInfo* FmxTypeInfoOf(T*)
{
    static_assert(!std::is_enum_v<T>, "describe the enumeration with FMX_ENUM next to its declaration");
    static_assert(std::is_class_v<T>, "no type information for this type");
    static_assert(std::is_copy_constructible_v<T>, "records are carried by value");
    static const TTypeInfo* const info =
        TTypeInfo::NewRecord(typeid(T), ReadableTypeName(typeid(T)), detail::EqualsOf<T>());
    return info;
}

namespace detail {
template <class T>
const TMetaClass* StaticClassOf()
{
    return T::StaticClass();
}

// A pointer to an object of the framework's class tree (one with a metaclass).
template <class U>
concept ObjectPointer = std::is_pointer_v<U> && requires
{
    std::remove_cv_t<std::remove_pointer_t<U>>::StaticClass();
};
} // namespace detail

template <class T>
const TTypeInfo* TypeInfoOf()
{
    using U = std::remove_cvref_t<T>;
    if constexpr (detail::ObjectPointer<U>) {
        using C = std::remove_cv_t<std::remove_pointer_t<U>>;
        static const TTypeInfo* const info = TTypeInfo::NewClass(typeid(C*), &detail::StaticClassOf<C>);
        return info;
    } else if constexpr (std::is_pointer_v<U>) {
        // Any other pointer is carried as it is.
        static const TTypeInfo* const info =
            TTypeInfo::NewPointer(typeid(U), ReadableTypeName(typeid(U)), &detail::AnyEquals<U>);
        return info;
    } else {
        return FmxTypeInfoOf(static_cast<U*>(nullptr));
    }
}

// Describes an enumeration whose members run from 0 in declaration order. Place it in the
// enumeration's namespace:  FMX_ENUM(TMeshWrapMode, Original, Fit, Stretch, Resize)
#define FMX_ENUM(Type, ...)                                                                                            \
    [[maybe_unused]] inline const ::fmx::TTypeInfo* FmxTypeInfoOf(Type*)                                               \
    {                                                                                                                  \
        static const ::fmx::TTypeInfo* const info =                                                                    \
            ::fmx::TTypeInfo::NewEnumeration(typeid(Type), #Type, #__VA_ARGS__);                                       \
        return info;                                                                                                   \
    }

// Declares an enumeration class and describes it in one go.
#define FMX_DEFINE_ENUM(Type, ...)                                                                                     \
    enum class Type : std::uint8_t { __VA_ARGS__ };                                                                    \
    FMX_ENUM(Type, __VA_ARGS__)

// ---------------------------------------------------------------------------------------
// The typed value

class TValue {
public:
    TValue() noexcept = default;

    template <class T>
    static TValue From(const T& value);
    // The value under another type of the same representation (a colour held in a Cardinal).
    template <class T>
    static TValue From(const T& value, const TTypeInfo* type)
    {
        TValue result = From<T>(value);
        if (type != nullptr)
            result.FType = type;
        return result;
    }

    static TValue FromOrdinal(const TTypeInfo* type, std::int64_t value);
    static TValue FromFloat(const TTypeInfo* type, double value);
    static TValue FromString(std::string value);
    static TValue FromObject(const TTypeInfo* type, TObject* value);
    static TValue FromAny(const TTypeInfo* type, std::any value);

    bool IsEmpty() const noexcept { return FType == nullptr; }
    const TTypeInfo* TypeInfo() const noexcept { return FType; }
    TTypeKind Kind() const noexcept { return FType != nullptr ? FType->Kind() : TTypeKind::tkUnknown; }
    bool IsOrdinal() const noexcept { return std::holds_alternative<std::int64_t>(FData); }
    bool IsObject() const noexcept { return std::holds_alternative<TObject*>(FData); }

    // Conversions raise EInvalidCast when the value holds another kind.
    std::int64_t AsOrdinal() const;
    std::int32_t AsInteger() const;
    std::int64_t AsInt64() const { return AsOrdinal(); }
    double AsExtended() const;
    bool AsBoolean() const;
    const std::string& AsString() const;
    TObject* AsObject() const;
    const std::any& AsAny() const;

    template <class T>
    T AsType() const;
    template <class T>
    bool TryAsType(T& value) const;

    // Display text: numbers, member names, "[a,b]" for sets, class names for objects.
    std::string ToString() const;

    bool operator==(const TValue& other) const;

private:
    [[noreturn]] void CastError(const TTypeInfo* target) const;

    const TTypeInfo* FType = nullptr;
    std::variant<std::monostate, std::int64_t, double, std::string, TObject*, std::any> FData;
};

namespace detail {
template <class T>
inline constexpr bool IsSet = false;
template <class E>
inline constexpr bool IsSet<TEnumSet<E>> = true;

bool OrdinalFits(std::int64_t value, const TTypeInfo* type) noexcept;
} // namespace detail

template <class T>
TValue TValue::From(const T& value)
{
    using U = std::remove_cvref_t<T>;
    const TTypeInfo* type = TypeInfoOf<U>();
    if constexpr (std::is_same_v<U, bool> || std::is_integral_v<U> || std::is_enum_v<U>)
        return FromOrdinal(type, static_cast<std::int64_t>(value));
    else if constexpr (detail::IsSet<U>)
        return FromOrdinal(type, static_cast<std::int64_t>(value.Bits()));
    else if constexpr (std::is_floating_point_v<U>)
        return FromFloat(type, static_cast<double>(value));
    else if constexpr (std::is_same_v<U, std::string>)
        return FromString(value);
    else if constexpr (detail::ObjectPointer<U>)
        return FromObject(type, const_cast<TObject*>(static_cast<const TObject*>(value)));
    else
        return FromAny(type, std::any(value));
}

template <class T>
bool TValue::TryAsType(T& value) const
{
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        if (!IsOrdinal())
            return false;
        value = std::get<std::int64_t>(FData) != 0;
        return true;
    } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
        if (!IsOrdinal())
            return false;
        const std::int64_t ordinal = std::get<std::int64_t>(FData);
        const TTypeInfo* target = TypeInfoOf<U>();
        if constexpr (std::is_enum_v<U>) {
            if (FType != target && FType != nullptr && FType->Kind() == TTypeKind::tkEnumeration)
                return false;
        }
        if (!detail::OrdinalFits(ordinal, target))
            return false;
        value = static_cast<U>(ordinal);
        return true;
    } else if constexpr (detail::IsSet<U>) {
        if (!IsOrdinal() || (FType != nullptr && FType->Kind() == TTypeKind::tkSet && FType != TypeInfoOf<U>()))
            return false;
        value = U::FromBits(static_cast<std::uint64_t>(std::get<std::int64_t>(FData)));
        return true;
    } else if constexpr (std::is_floating_point_v<U>) {
        if (const double* d = std::get_if<double>(&FData)) {
            value = static_cast<U>(*d);
            return true;
        }
        if (IsOrdinal() &&
            (FType == nullptr || FType->Kind() == TTypeKind::tkInteger || FType->Kind() == TTypeKind::tkInt64)) {
            value = static_cast<U>(std::get<std::int64_t>(FData));
            return true;
        }
        return false;
    } else if constexpr (std::is_same_v<U, std::string>) {
        if (const std::string* s = std::get_if<std::string>(&FData)) {
            value = *s;
            return true;
        }
        return false;
    } else if constexpr (detail::ObjectPointer<U>) {
        if (std::holds_alternative<std::monostate>(FData)) {
            value = nullptr;
            return true;
        }
        TObject* const* object = std::get_if<TObject*>(&FData);
        if (object == nullptr)
            return false;
        if (*object == nullptr) {
            value = nullptr;
            return true;
        }
        auto* cast = dynamic_cast<U>(*object);
        if (cast == nullptr)
            return false;
        value = cast;
        return true;
    } else {
        const std::any* any = std::get_if<std::any>(&FData);
        if (any == nullptr)
            return false;
        const U* held = std::any_cast<U>(any);
        if (held == nullptr)
            return false;
        value = *held;
        return true;
    }
}

template <class T>
TValue detail::EmptyValueOf()
{
    return TValue::From<T>(T());
}

template <class T>
T TValue::AsType() const
{
    std::remove_cvref_t<T> value{};
    if (!TryAsType(value))
        CastError(TypeInfoOf<std::remove_cvref_t<T>>());
    return value;
}

// ---------------------------------------------------------------------------------------
// Published properties, fields and methods

class TPropAccessor {
public:
    virtual ~TPropAccessor() = default;
    virtual TValue GetValue(const TObject* instance) const = 0;
    // Raises EInvalidCast for a value of another type, EPropertyError for a read-only property.
    virtual void SetValue(TObject* instance, const TValue& value) const = 0;
    virtual bool IsWritable() const noexcept = 0;
    // Copies the value from one instance to another of the same class (fields only).
    virtual void CopyValue(TObject* target, const TObject* source) const = 0;
    // The object a property of class type holds; accessors that know their type answer it
    // without a TValue (paths walk through such properties). Raises EInvalidCast for others.
    virtual TObject* GetObject(const TObject* instance) const;
};

// The typed side of an accessor: callers that know the type read and write without a TValue.
template <class T>
class TTypedAccessor : public TPropAccessor {
public:
    virtual T Get(const TObject* instance) const = 0;
    // Numbers, enumerations and pointers are passed in registers, other values by reference.
    using TArg = std::conditional_t<std::is_scalar_v<T>, T, const T&>;
    virtual void Set(TObject* instance, TArg value) const = 0;

    TValue GetValue(const TObject* instance) const override { return TValue::From<T>(Get(instance), FType); }
    void SetValue(TObject* instance, const TValue& value) const override { Set(instance, value.AsType<T>()); }

    // The type values are reported under (set once while the class is declared).
    void SetTypeInfo(const TTypeInfo* type) noexcept { FType = type; }

private:
    const TTypeInfo* FType = nullptr;
};

class TPropInfo {
public:
    const std::string& Name() const noexcept { return FName; }
    const TTypeInfo* PropType() const noexcept { return FType; }
    TTypeKind Kind() const noexcept { return FType->Kind(); }
    const TMetaClass* DeclaringClass() const noexcept { return FDeclaringClass; }
    const TPropAccessor& Accessor() const noexcept { return *FAccessor; }
    // Position among the properties of the class, inherited ones first.
    int Index() const noexcept { return FIndex; }

    bool IsWritable() const noexcept { return FAccessor->IsWritable(); }
    // The property holds an object that belongs to the instance (TPropertyBuilder::Owned).
    bool IsOwnedObject() const noexcept { return FOwned; }
    TValue GetValue(const TObject* instance) const { return FAccessor->GetValue(instance); }
    void SetValue(TObject* instance, const TValue& value) const { FAccessor->SetValue(instance, value); }

    // Typed access without a TValue; nullptr when T is not the property's type.
    template <class T>
    const TTypedAccessor<T>* Typed() const noexcept
    {
        return dynamic_cast<const TTypedAccessor<T>*>(FAccessor.get());
    }

    // The value the form writer leaves out (empty: the value is always written).
    const TValue& Default() const noexcept { return FDefault; }
    bool HasDefault() const noexcept { return !FDefault.IsEmpty(); }
    // Whether the form writer writes the property of this instance at all.
    bool IsStored(const TObject* instance) const;

private:
    friend class TMetaClass;
    template <class C>
    friend class TClassBuilder;
    template <class C, class T>
    friend class TPropertyBuilder;

    std::string FName;
    const TTypeInfo* FType = nullptr;
    const TMetaClass* FDeclaringClass = nullptr;
    // Shared with the redeclarations that only give the property another default.
    std::shared_ptr<TPropAccessor> FAccessor;
    TValue FDefault;
    bool FStored = true;
    bool FOwned = false;
    std::function<bool(const TObject*)> FStoredFn;
    int FIndex = 0;
};

enum class TFieldAttribute : std::uint8_t { Unsafe, Weak, Ref, Volatile };
FMX_ENUM(TFieldAttribute, Unsafe, Weak, Ref, Volatile)
using TFieldAttributes = TEnumSet<TFieldAttribute>;

// A data member of a class, for code that copies objects field by field. Published fields
// of a root component (the form) are set to the owned components of the same name.
class TFieldInfo {
public:
    const std::string& Name() const noexcept { return FName; }
    const TTypeInfo* FieldType() const noexcept { return FType; }
    TTypeKind Kind() const noexcept { return FType->Kind(); }
    // The C++ type's readable name ("vector<TPoint3D>"); parameterised types show "<". For an
    // object the instance owns through a unique_ptr, the object's type.
    const std::string& TypeName() const noexcept { return FTypeName; }
    TFieldAttributes Attributes() const noexcept { return FAttributes; }
    bool IsPublished() const noexcept { return FPublished; }
    const TMetaClass* DeclaringClass() const noexcept { return FDeclaringClass; }

    TValue GetValue(const TObject* instance) const { return FAccessor->GetValue(instance); }
    void SetValue(TObject* instance, const TValue& value) const { FAccessor->SetValue(instance, value); }
    // Copies by value (no effect for types that cannot be copied).
    void CopyValue(TObject* target, const TObject* source) const { FAccessor->CopyValue(target, source); }
    // False for an object the instance owns (it is never replaced) and for opaque fields.
    bool IsWritable() const noexcept { return FAccessor->IsWritable(); }

private:
    template <class C>
    friend class TClassBuilder;
    friend class TMetaClass;
    friend class TFieldBuilder;

    std::string FName;
    const TTypeInfo* FType = nullptr;
    std::string FTypeName;
    TFieldAttributes FAttributes;
    bool FPublished = false;
    const TMetaClass* FDeclaringClass = nullptr;
    std::unique_ptr<TPropAccessor> FAccessor;
};

// A published method, bindable by name to an event of the same type (form event handlers).
class TMethodInfo {
public:
    const std::string& Name() const noexcept { return FName; }
    const TTypeInfo* EventType() const noexcept { return FEventType; }
    // The event bound to this method of the instance (a TValue holding the TEventHandler).
    TValue Bind(TObject* instance) const { return FBind(instance); }

private:
    template <class C>
    friend class TClassBuilder;

    std::string FName;
    const TTypeInfo* FEventType = nullptr;
    std::function<TValue(TObject*)> FBind;
};

// ---------------------------------------------------------------------------------------
// Metaclasses

class TMetaClass {
public:
    const std::string& ClassName() const noexcept { return FClassName; }
    const std::string& UnitName() const noexcept { return FUnitName; }
    // "Zorvane.DefTypes.TMeshDef"; the short name when the class names no unit.
    std::string QualifiedClassName() const;
    const TMetaClass* ClassParent() const noexcept { return FParent; }
    bool InheritsFrom(const TMetaClass* other) const noexcept;
    const std::type_info& CppType() const noexcept { return *FCppType; }

    // Virtual construction. Raise EInvalidOperation for a class that cannot be made that way.
    bool IsComponentClass() const noexcept;
    bool CanCreateComponent() const noexcept { return FNewComponent != nullptr; }
    TComponent* CreateComponent(TComponent* owner) const;
    bool CanCreateItem() const noexcept { return FNewItem != nullptr; }
    TCollectionItem* CreateItem(TCollection* collection) const;
    bool CanCreateInstance() const noexcept { return FNewObject != nullptr; }
    TObject* CreateInstance() const;

    // Published properties, inherited ones first; look-up ignores case (through a hash of the
    // names: forms and animations look properties up by name all the time).
    const std::vector<const TPropInfo*>& Properties() const noexcept { return FProperties; }
    const TPropInfo* FindProperty(std::string_view name) const noexcept;
    // Fields, inherited ones first.
    const std::vector<const TFieldInfo*>& Fields() const noexcept { return FFields; }
    const TFieldInfo* FindField(std::string_view name) const noexcept;
    // Published methods, inherited ones included.
    const std::vector<const TMethodInfo*>& Methods() const noexcept { return FMethods; }
    const TMethodInfo* FindMethod(std::string_view name) const noexcept;

    template <class C>
    static const TMetaClass* Make(const char* className, const char* unitName, void (*declare)(TClassBuilder<C>&));

private:
    template <class C>
    friend class TClassBuilder;

    TMetaClass(std::string className, std::string unitName, const TMetaClass* parent, const std::type_info& cppType);
    void AddProperty(std::unique_ptr<TPropInfo> property);
    void AddField(std::unique_ptr<TFieldInfo> field);
    void AddMethod(std::unique_ptr<TMethodInfo> method);

    std::string FClassName;
    std::string FUnitName;
    const TMetaClass* FParent = nullptr;
    const std::type_info* FCppType = nullptr;
    TComponent* (*FNewComponent)(TComponent*) = nullptr;
    TCollectionItem* (*FNewItem)(TCollection*) = nullptr;
    TObject* (*FNewObject)() = nullptr;
    bool FComponentClass = false;
    std::vector<std::unique_ptr<TPropInfo>> FOwnProperties;
    std::vector<const TPropInfo*> FProperties;
    // Name -> property of FProperties; the keys are the properties' own names.
    std::unordered_map<std::string_view, const TPropInfo*, TTextHash, TTextEqual> FPropertyIndex;
    std::vector<std::unique_ptr<TFieldInfo>> FOwnFields;
    std::vector<const TFieldInfo*> FFields;
    std::vector<std::unique_ptr<TMethodInfo>> FOwnMethods;
    std::vector<const TMethodInfo*> FMethods;
};

using TClass = const TMetaClass*;

// Declares the class's metaclass. Put it first in the class body (it leaves the access at
// private, the default of a class).
#define FMX_CLASS(Class, Parent)                                                                                       \
public:                                                                                                                \
    using inherited = Parent;                                                                                          \
    static const ::fmx::TMetaClass* StaticClass();                                                                     \
    const ::fmx::TMetaClass* ClassType() const override                                                                \
    {                                                                                                                  \
        return StaticClass();                                                                                          \
    }                                                                                                                  \
    static void DeclareClass(::fmx::TClassBuilder<Class>& b);                                                          \
                                                                                                                       \
private:

// Defines the metaclass; the block that follows declares the class's published members
// through the builder `b`.
#define FMX_IMPLEMENT_CLASS(Class, Unit)                                                                               \
    const ::fmx::TMetaClass* Class::StaticClass()                                                                      \
    {                                                                                                                  \
        static const ::fmx::TMetaClass* const meta =                                                                   \
            ::fmx::TMetaClass::Make<Class>(#Class, Unit, &Class::DeclareClass);                                        \
        return meta;                                                                                                   \
    }                                                                                                                  \
    void Class::DeclareClass([[maybe_unused]] ::fmx::TClassBuilder<Class>& b)

// ---------------------------------------------------------------------------------------
// Declaring published members

namespace detail {

[[noreturn]] void RaiseReadOnly();
[[noreturn]] void RaiseNotSettable(const char* what);
// A class declares a default for a property its parent does not publish, or of another type.
[[noreturn]] void RaiseNoSuchProperty(std::string_view className, std::string_view name);
[[noreturn]] void RaiseDefaultOfAnotherType(std::string_view className, std::string_view name);

template <class T>
inline constexpr bool IsUniquePtr = false;
template <class U, class D>
inline constexpr bool IsUniquePtr<std::unique_ptr<U, D>> = true;

template <class T>
inline constexpr bool IsComponentRef = false;
template <class U>
inline constexpr bool IsComponentRef<TComponentRef<U>> = true;

template <class T>
inline constexpr bool IsOwnedComponent = false;
template <class U>
inline constexpr bool IsOwnedComponent<TOwnedComponent<U>> = true;

// A reference to a component the instance does not own (TComponentRef): read as the plain
// pointer, written through the reference so that it links itself.
template <class C, class U>
class TComponentRefAccessor final : public TTypedAccessor<U*> {
public:
    explicit TComponentRefAccessor(TComponentRef<U> C::*field) : FField(field) {}
    U* Get(const TObject* instance) const override { return (static_cast<const C*>(instance)->*FField).Get(); }
    void Set(TObject* instance, U* value) const override { (static_cast<C*>(instance)->*FField).Set(value); }
    bool IsWritable() const noexcept override { return true; }
    TObject* GetObject(const TObject* instance) const override { return Get(instance); }
    void CopyValue(TObject* target, const TObject* source) const override
    {
        if (target != source)
            Set(target, Get(source));
    }

private:
    TComponentRef<U> C::*FField;
};

// A component the instance made for itself and owns (TOwnedComponent): read as the plain
// pointer, never replaced (a copy keeps the part its own constructor made).
template <class C, class U>
class TOwnedComponentAccessor final : public TTypedAccessor<U*> {
public:
    explicit TOwnedComponentAccessor(TOwnedComponent<U> C::*field) : FField(field) {}
    U* Get(const TObject* instance) const override { return (static_cast<const C*>(instance)->*FField).get(); }
    void Set(TObject*, U*) const override { RaiseNotSettable("replaced"); }
    bool IsWritable() const noexcept override { return false; }
    TObject* GetObject(const TObject* instance) const override { return Get(instance); }
    void CopyValue(TObject*, const TObject*) const override {}

private:
    TOwnedComponent<U> C::*FField;
};

// Reads through a getter (member function, data member or callable on C&), writes through a
// setter (member function, data member, callable on (C&, value)) or not at all (nullptr).
template <class C, class T, class G, class S>
class TMemberAccessor final : public TTypedAccessor<T> {
public:
    TMemberAccessor(G getter, S setter) : FGetter(std::move(getter)), FSetter(std::move(setter)) {}

    T Get(const TObject* instance) const override
    {
        C& object = *const_cast<C*>(static_cast<const C*>(instance));
        return static_cast<T>(std::invoke(FGetter, object));
    }

    void Set(TObject* instance, typename TTypedAccessor<T>::TArg value) const override
    {
        if constexpr (std::is_same_v<S, std::nullptr_t>) {
            RaiseReadOnly();
        } else {
            C& object = *static_cast<C*>(instance);
            if constexpr (std::is_member_object_pointer_v<S>)
                object.*FSetter = value;
            else
                std::invoke(FSetter, object, value);
        }
    }

    bool IsWritable() const noexcept override { return !std::is_same_v<S, std::nullptr_t>; }

    TObject* GetObject(const TObject* instance) const override
    {
        if constexpr (ObjectPointer<T>)
            return const_cast<TObject*>(static_cast<const TObject*>(TMemberAccessor::Get(instance)));
        else
            return TTypedAccessor<T>::GetObject(instance);
    }

    void CopyValue(TObject* target, const TObject* source) const override
    {
        if constexpr (std::is_member_object_pointer_v<G> && std::is_copy_assignable_v<T>) {
            if (target != source)
                static_cast<C*>(target)->*FGetter = static_cast<const C*>(source)->*FGetter;
        }
    }

private:
    G FGetter;
    S FSetter;
};

// A data member the type system cannot carry (a mutex, a container of owned objects): listed
// with its name and type name only.
template <class C>
class TOpaqueAccessor final : public TPropAccessor {
public:
    TValue GetValue(const TObject*) const override { RaiseNotSettable("read"); }
    void SetValue(TObject*, const TValue&) const override { RaiseNotSettable("written"); }
    bool IsWritable() const noexcept override { return false; }
    void CopyValue(TObject*, const TObject*) const override {}
};

// An owned object held by std::unique_ptr: read as the plain pointer, never replaced.
template <class C, class U, class D>
class TOwnedObjectAccessor final : public TTypedAccessor<U*> {
public:
    explicit TOwnedObjectAccessor(std::unique_ptr<U, D> C::*field) : FField(field) {}
    U* Get(const TObject* instance) const override { return (static_cast<const C*>(instance)->*FField).get(); }
    void Set(TObject*, U*) const override { RaiseNotSettable("replaced"); }
    bool IsWritable() const noexcept override { return false; }
    void CopyValue(TObject*, const TObject*) const override {}

private:
    std::unique_ptr<U, D> C::*FField;
};

template <class T>
TValue ZeroValue(const TTypeInfo* type)
{
    switch (type->Kind()) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkInt64:
    case TTypeKind::tkEnumeration:
    case TTypeKind::tkSet: return TValue::FromOrdinal(type, 0);
    case TTypeKind::tkFloat: return TValue::FromFloat(type, 0.0);
    case TTypeKind::tkUString: return TValue::FromString(std::string());
    case TTypeKind::tkClass: return TValue::FromObject(type, nullptr);
    default: return TValue();
    }
}

} // namespace detail

template <class C, class T>
class TPropertyBuilder {
public:
    explicit TPropertyBuilder(TPropInfo& info) : FInfo(info) {}

    // The value the constructor gives; the form writer leaves it out.
    TPropertyBuilder& Default(const T& value)
    {
        FInfo.FDefault = TValue::From<T>(value, FInfo.FType);
        return *this;
    }
    // Always written.
    TPropertyBuilder& NoDefault()
    {
        FInfo.FDefault = TValue();
        return *this;
    }
    // Never written (false), or written when the predicate on the instance holds.
    TPropertyBuilder& Stored(bool stored)
    {
        FInfo.FStored = stored;
        FInfo.FStoredFn = nullptr;
        return *this;
    }
    template <class F>
    requires std::is_invocable_r_v<bool, F&, const C&> TPropertyBuilder& Stored(F predicate)
    {
        FInfo.FStored = true;
        FInfo.FStoredFn = [predicate](const TObject* instance) {
            return static_cast<bool>(std::invoke(predicate, *static_cast<const C*>(instance)));
        };
        return *this;
    }
    // A property of class type whose object belongs to the instance: the getter answers the
    // same object for as long as that object lives (Position, Scale), never another one in
    // its place. Kept paths then walk through it without calling the getter.
    TPropertyBuilder& Owned()
    {
        static_assert(detail::ObjectPointer<T>, "only objects are owned");
        FInfo.FOwned = true;
        return *this;
    }
    // A type of the same representation with its own text form (colours held in a Cardinal).
    TPropertyBuilder& Type(const TTypeInfo* type)
    {
        FInfo.FType = type;
        static_cast<TTypedAccessor<T>*>(FInfo.FAccessor.get())->SetTypeInfo(type);
        if (!FInfo.FDefault.IsEmpty())
            FInfo.FDefault = TValue::From<T>(FInfo.FDefault.template AsType<T>(), type);
        return *this;
    }

private:
    TPropInfo& FInfo;
};

class TFieldBuilder {
public:
    explicit TFieldBuilder(TFieldInfo& info) : FInfo(info) {}
    // Published fields of a root component take the owned component of their name.
    TFieldBuilder& Published()
    {
        FInfo.FPublished = true;
        return *this;
    }
    TFieldBuilder& Attributes(TFieldAttributes attributes)
    {
        FInfo.FAttributes = attributes;
        return *this;
    }

private:
    TFieldInfo& FInfo;
};

template <class C>
class TClassBuilder {
public:
    explicit TClassBuilder(TMetaClass& meta) : FMeta(meta) {}

    // A read-write property. The getter is a const member function, a data member or a
    // callable taking const C&; the setter a member function, a data member or a callable
    // taking (C&, value). Declaring a name again replaces the inherited property in place.
    template <class G, class S>
    auto Property(std::string_view name, G getter, S setter)
    {
        using T = std::remove_cvref_t<std::invoke_result_t<G&, C&>>;
        auto info = std::make_unique<TPropInfo>();
        info->FName = std::string(name);
        info->FType = TypeInfoOf<T>();
        auto accessor = std::make_unique<detail::TMemberAccessor<C, T, G, S>>(std::move(getter), std::move(setter));
        accessor->SetTypeInfo(info->FType);
        info->FAccessor = std::move(accessor);
        info->FDefault = detail::ZeroValue<T>(info->FType);
        TPropInfo& added = *info;
        FMeta.AddProperty(std::move(info));
        return TPropertyBuilder<C, T>(added);
    }

    // A read-only property (persistent sub-objects such as Position are read-only: the form
    // sets their own properties).
    template <class G>
    auto Property(std::string_view name, G getter)
    {
        return Property(name, std::move(getter), nullptr);
    }

    // An inherited property declared again with the value this class's constructor gives it
    // as its default, as the parent declares it otherwise (a viewport fills its parent's
    // client area: "Align" defaults to Client). The form writer leaves out a value equal to
    // the class's default, so a value the constructor makes is not written, and one set back
    // to the parent's default is. Raises EPropertyError for a name the parent does not
    // publish or a value of another type.
    template <class T>
    void Default(std::string_view name, const T& value)
    {
        const TPropInfo* inherited = FMeta.FindProperty(name);
        if (inherited == nullptr)
            detail::RaiseNoSuchProperty(FMeta.ClassName(), name);
        if (inherited->template Typed<T>() == nullptr)
            detail::RaiseDefaultOfAnotherType(FMeta.ClassName(), name);
        auto info = std::make_unique<TPropInfo>();
        info->FName = inherited->FName;
        info->FType = inherited->FType;
        info->FAccessor = inherited->FAccessor;
        info->FDefault = TValue::From<T>(value, inherited->FType);
        info->FStored = inherited->FStored;
        info->FOwned = inherited->FOwned;
        info->FStoredFn = inherited->FStoredFn;
        FMeta.AddProperty(std::move(info));
    }

    // A data member, for code that copies objects field by field.
    template <class F, class B>
    requires std::is_base_of_v<B, C> TFieldBuilder Field(std::string_view name, F B::*field)
    {
        auto info = std::make_unique<TFieldInfo>();
        info->FName = std::string(name);
        info->FTypeName = ReadableTypeName(typeid(F));
        F C::*member = field;
        if constexpr (detail::IsUniquePtr<F>) {
            using U = typename F::element_type;
            // An owned object shows the type of the object, not of its holder.
            info->FTypeName = ReadableTypeName(typeid(U));
            info->FType = TypeInfoOf<U*>();
            info->FAccessor = std::make_unique<detail::TOwnedObjectAccessor<C, U, typename F::deleter_type>>(member);
        } else if constexpr (detail::IsComponentRef<F> || detail::IsOwnedComponent<F>) {
            using U = typename F::element_type;
            // A reference, or a part the instance owns, shows the type of the component, as a plain
            // pointer would.
            info->FTypeName = ReadableTypeName(typeid(U*));
            info->FType = TypeInfoOf<U*>();
            using TAccessor = std::conditional_t<detail::IsComponentRef<F>, detail::TComponentRefAccessor<C, U>,
                                                 detail::TOwnedComponentAccessor<C, U>>;
            auto accessor = std::make_unique<TAccessor>(member);
            accessor->SetTypeInfo(info->FType);
            info->FAccessor = std::move(accessor);
        } else if constexpr (std::is_copy_constructible_v<F> && std::is_copy_assignable_v<F> &&
                             (std::is_class_v<F> || std::is_pointer_v<F> || std::is_arithmetic_v<F> ||
                              std::is_enum_v<F>)) {
            info->FType = TypeInfoOf<F>();
            auto accessor = std::make_unique<detail::TMemberAccessor<C, F, F C::*, F C::*>>(member, member);
            accessor->SetTypeInfo(info->FType);
            info->FAccessor = std::move(accessor);
        } else {
            static const TTypeInfo* const opaque = TTypeInfo::NewRecord(typeid(F), ReadableTypeName(typeid(F)));
            info->FType = opaque;
            info->FAccessor = std::make_unique<detail::TOpaqueAccessor<C>>();
        }
        TFieldInfo& added = *info;
        FMeta.AddField(std::move(info));
        return TFieldBuilder(added);
    }

    // A published method that events of the same type can be bound to by name.
    template <class B, class... TArgs>
    requires std::is_base_of_v<B, C>
    void Method(std::string_view name, void (B::*method)(TArgs...))
    {
        auto info = std::make_unique<TMethodInfo>();
        info->FName = std::string(name);
        info->FEventType = TypeInfoOf<TEventHandler<TArgs...>>();
        info->FBind = [method](TObject* instance) {
            return TValue::From(TEventHandler<TArgs...>(static_cast<C*>(instance), method));
        };
        FMeta.AddMethod(std::move(info));
    }

private:
    TMetaClass& FMeta;
};

template <class C>
const TMetaClass* TMetaClass::Make(const char* className, const char* unitName, void (*declare)(TClassBuilder<C>&))
{
    const TMetaClass* parent = nullptr;
    if constexpr (!std::is_same_v<C, TObject>)
        parent = C::inherited::StaticClass();
    // Metaclasses live as long as the process: nothing may outlive them.
    auto* meta = new TMetaClass(className, unitName, parent, typeid(C));
    meta->FComponentClass = std::is_base_of_v<TComponent, C>;
    if constexpr (!std::is_abstract_v<C>) {
        if constexpr (std::is_base_of_v<TComponent, C> && std::is_constructible_v<C, TComponent*>)
            meta->FNewComponent = [](TComponent* owner) -> TComponent* { return Create<C>(owner); };
        else if constexpr (std::is_base_of_v<TCollectionItem, C> && std::is_constructible_v<C, TCollection*>)
            meta->FNewItem = [](TCollection* collection) -> TCollectionItem* { return Create<C>(collection); };
        else if constexpr (std::is_default_constructible_v<C>)
            meta->FNewObject = []() -> TObject* { return Create<C>(); };
    }
    if (declare != nullptr) {
        TClassBuilder<C> builder(*meta);
        declare(builder);
    }
    return meta;
}

// ---------------------------------------------------------------------------------------
// The class registry: classes that text (forms, files) may name.

void RegisterClass(TClass aClass);
void RegisterClasses(std::initializer_list<TClass> classes);
void UnRegisterClass(TClass aClass);
void UnRegisterClasses(std::initializer_list<TClass> classes);
// By short ("TMeshDef") or unit-qualified ("Zorvane.DefTypes.TMeshDef") name, ignoring case;
// nullptr when none is registered.
TClass GetClass(std::string_view name) noexcept;
// As GetClass, raising EClassNotFound "Class %s not found".
TClass FindClass(std::string_view name);
// As FindClass, and the class must be or derive from `base` (EClassNotFound otherwise).
TClass FindClass(std::string_view name, TClass base);
// Every registered class, ordered by name.
std::vector<TClass> RegisteredClasses();

// ---------------------------------------------------------------------------------------
// Properties by name and by dotted path ("Position.Y"): every segment but the last names a
// property holding an object.

namespace detail {
// Objects destroyed since the process started (TObject::DestroyedCount).
extern std::atomic<std::uint64_t> DestroyedObjects;
} // namespace detail

const TPropInfo* GetPropInfo(const TObject* instance, std::string_view name) noexcept;
// Walks the path; false when a segment does not exist or an object on the way is nil.
bool FindPropPath(const TObject* instance, std::string_view path, TObject*& holder,
                  const TPropInfo*& property) noexcept;

// A path looked up by name once and kept, for code that reaches the same property again and
// again (an animation writes its property every frame). A later Find calls the getters of the
// objects on the way and answers the kept property, with no name look-up, as long as every
// object on the way is of the class the path was looked up on; else it looks the path up again.
// It also keeps the objects it met: while no object has been destroyed since, meeting the same
// ones again needs no class test, and the getter of a property that holds an owned sub-object
// (see TPropertyBuilder::Owned) is not even called.
class TPropPath {
public:
    TPropPath() = default;
    explicit TPropPath(std::string path) : FPath(std::move(path)) {}

    const std::string& Path() const noexcept { return FPath; }
    void SetPath(std::string path);
    // As FindPropPath.
    bool Find(const TObject* instance, TObject*& holder, const TPropInfo*& property) noexcept
    {
        if (TObject* kept = Kept(instance, property)) {
            holder = kept;
            return true;
        }
        return Walk(instance, holder, property);
    }
    // The end of the last walk when it is certainly the end of a walk from `instance` now: the
    // way runs through owned sub-objects only, from the same instance, and no object has been
    // destroyed since. Else nullptr (Find walks the path then).
    TObject* Kept(const TObject* instance, const TPropInfo*& property) const noexcept
    {
        if (!FDirect || instance != FSteps.front().Object ||
            FDestroyed != detail::DestroyedObjects.load(std::memory_order_relaxed))
            return nullptr;
        property = FSteps.back().Property;
        return FSteps.back().Object;
    }

private:
    bool Walk(const TObject* instance, TObject*& holder, const TPropInfo*& property) noexcept;
    bool WalkAgain(const TObject* instance, TObject*& holder, const TPropInfo*& property) noexcept;
    // A walk reached the end: its objects are kept.
    void KeepObjects(std::uint64_t destroyed) noexcept;

    struct TStep {
        const TMetaClass* Class;
        const TPropInfo* Property;
        // The object met here on the last walk: compared, never used, unless that walk
        // reached the end and no object has been destroyed since.
        TObject* Object;
    };
    std::string FPath;
    std::vector<TStep> FSteps; // one per segment; empty until the path was found
    bool FObjectsKept = false;
    // The objects are kept and every step but the last holds an owned sub-object.
    bool FDirect = false;
    std::uint64_t FDestroyed = 0; // TObject::DestroyedCount() at that walk
};
// These raise EPropertyError "Property %s does not exist" for an unknown path.
TValue GetPropValue(const TObject* instance, std::string_view path);
void SetPropValue(TObject* instance, std::string_view path, const TValue& value);

template <class T>
T GetProp(const TObject* instance, std::string_view path)
{
    return GetPropValue(instance, path).AsType<T>();
}

template <class T>
void SetProp(TObject* instance, std::string_view path, const T& value)
{
    SetPropValue(instance, path, TValue::From<T>(value));
}

} // namespace fmx
