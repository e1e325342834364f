#pragma once
// The registry of the extension names the GPU driver reports. The backend asks it whether an
// extension is present (direct state access, texture compression). The platform-neutral class
// only keeps the names; the OpenGL class (Zorvane.Context.Extension.OpenGL) reads them.

#include "Fmx.Collections.h"

#include <memory>
#include <string>
#include <string_view>

namespace zorvane {

class TExtensions;

// The class of an extension registry (what a class reference to TExtensions designates).
class TExtensionsClass {
public:
    virtual ~TExtensionsClass() = default;
    virtual const char* ClassName() const noexcept { return "TExtensions"; }
    // A new registry, filled (FillExtensions runs once the object is whole).
    std::unique_ptr<TExtensions> Create() const;

protected:
    virtual std::unique_ptr<TExtensions> NewInstance() const;
};

class TExtensions {
public:
    virtual ~TExtensions() = default;
    TExtensions(const TExtensions&) = delete;
    TExtensions& operator=(const TExtensions&) = delete;

    // True when the name is present, compared without regard to case.
    bool GetExtension(std::string_view AName) const;
    bool Extension(std::string_view AName) const { return GetExtension(AName); }
    // The GL renderer string in upper case ("" when the names could not be read).
    const std::string& Renderer() const { return FRenderer; }

    // Fills Extensions and the renderer; the base class has no driver to ask.
    virtual void FillExtensions();

    // The names: case-insensitive, sorted once filled.
    fmx::TStringList Extensions{false, false};

protected:
    TExtensions() = default;
    friend class TExtensionsClass;

    // Adds the blank-separated names of AText: every piece before a blank (an empty one too,
    // for two blanks in a row) and a non-empty rest; then sorts the list.
    void AddExtensionNames(std::string_view AText);

    std::string FRenderer;
};

// TExtensions' own class until the OpenGL unit starts.
const TExtensionsClass* ExtensionsBaseClass() noexcept;
extern const TExtensionsClass* ExtensionsClass;

} // namespace zorvane
