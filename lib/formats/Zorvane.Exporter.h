#pragma once
// Model exporters and the process-wide registry that picks one by file extension.
//
// The registry owns its exporters: replacing or removing an entry frees the exporter it held.
// Keys compare exactly (no case folding). It is filled at start-up and only read afterwards; it
// takes no lock.

#include <string>
#include <string_view>

#include "Fmx.Classes.h"
#include "Fmx.Streams.h"
#include "Zorvane.DefTypes.Model.h"

namespace zorvane {

class TZorvaneExporter;
// A class reference: the metaclass of a TZorvaneExporter class, made through its constructor.
using TZorvaneExporterClass = fmx::TClass;

class TZorvaneExporter : public fmx::TObject {
    FMX_CLASS(TZorvaneExporter, fmx::TObject)

public:
    TZorvaneExporter() = default;

    // The exporter registered under exactly AExt; none when there is none.
    static TZorvaneExporter* GetExporter(std::string_view AExt);
    // Adds or replaces the entry (a replaced exporter is freed); the registry takes AExporter.
    static void RegisterExporter(std::string_view AExt, fmx::TObjectPtr<TZorvaneExporter> AExporter);
    // The same with a new instance of the class (EInvalidCast for a class that is no exporter).
    static void RegisterExporter(std::string_view AExt, TZorvaneExporterClass AExporter);
    // Removes and frees the exporter of AExt; the second argument is not consulted.
    static void UnregisterExporter(std::string_view AExt, TZorvaneExporter* AExporter = nullptr);

    // Writes the model to a file or stream of the format.
    virtual void SaveToFile(TModelDef* AModel, const std::string& AFileName) = 0;
    virtual void SaveToStream(TModelDef* AModel, fmx::TStream& AStream) = 0;
};

} // namespace zorvane
