#pragma once
// The exception hierarchy of the framework. Every error the engine raises derives from
// fmx::Exception, so "catch the base exception class" catches exactly our errors while
// allocation failures and other std::exceptions pass through.

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace fmx {

class Exception : public std::exception {
public:
    Exception() = default;
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    explicit Exception(std::string_view message) : FMessage(message) {}
    explicit Exception(const char* message) : FMessage(message ? message : "") {}
    ~Exception() override = default;

    // The class name as messages show it ("EConvertError", ...).
    virtual const char* ClassName() const noexcept { return "Exception"; }

    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string message) { FMessage = std::move(message); }

    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

} // namespace fmx

// Declares a subclass of an exception class in one line, inheriting its constructors and
// answering its own class name:  FMX_DECLARE_EXCEPTION(EMyError, fmx::Exception);
#define FMX_DECLARE_EXCEPTION(Name, Base)                                                                              \
    class Name : public Base {                                                                                         \
        using TInherited = Base;                                                                                       \
                                                                                                                       \
    public:                                                                                                            \
        using TInherited::TInherited;                                                                                  \
        const char* ClassName() const noexcept override { return #Name; }                                              \
    }

namespace fmx {

FMX_DECLARE_EXCEPTION(EContext3DException, Exception);
FMX_DECLARE_EXCEPTION(EInvalidCast, Exception);
FMX_DECLARE_EXCEPTION(EConvertError, Exception);
FMX_DECLARE_EXCEPTION(EArgumentException, Exception);
FMX_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
FMX_DECLARE_EXCEPTION(EListError, Exception);
FMX_DECLARE_EXCEPTION(EInvalidOperation, Exception);
FMX_DECLARE_EXCEPTION(ENotSupportedException, Exception);
FMX_DECLARE_EXCEPTION(EInvalidOp, Exception);
FMX_DECLARE_EXCEPTION(EThread, Exception);
// A failed internal consistency check (an index a caller must never pass, ...).
FMX_DECLARE_EXCEPTION(EAssertionFailed, Exception);

// Default texts for the errors that are usually raised without one.
inline constexpr std::string_view SOperationAborted = "Operation aborted";
inline constexpr std::string_view SAbstractError = "Abstract Error";
inline constexpr std::string_view SInvalidCast = "Invalid class typecast";
inline constexpr std::string_view SInvalidFloatOp = "Invalid floating point operation";
inline constexpr std::string_view SDuplicatesNotAllowed = "Duplicates not allowed";
inline constexpr std::string_view SListIndexError = "List index out of bounds (%d)";

// The silent exception: used to leave an operation without an error report of its own.
class EAbort : public Exception {
public:
    EAbort() : Exception(SOperationAborted) {}
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EAbort"; }
};

// Raised by operations a base class declares but a subclass must provide.
class EAbstractError : public Exception {
public:
    EAbstractError() : Exception(SAbstractError) {}
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EAbstractError"; }
};

// An operating-system failure with its error code.
class EOSError : public Exception {
public:
    EOSError(int errorCode, std::string message) : Exception(std::move(message)), FErrorCode(errorCode) {}
    const char* ClassName() const noexcept override { return "EOSError"; }
    int ErrorCode() const noexcept { return FErrorCode; }

private:
    int FErrorCode = 0;
};

[[noreturn]] void Abort();
// Raises EOSError for the given errno value (the calling thread's errno when omitted).
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseOSError(int errorCode);
// The system's text for an errno value.
std::string SysErrorMessage(int errorCode);

} // namespace fmx
