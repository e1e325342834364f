/*
 * Keeps one exporter for each extension in a map that is built on first use, so registering works
 * during the set-up of globals too. Registering a class makes an instance of it and hands that to
 * the overload that stores exporters. GetExporter only lends its pointer, which is good until the
 * entry is replaced or removed.
 */
#include "Zorvane.Exporter.h"

#include <map>

#include "Fmx.Exceptions.h"

namespace zorvane {

namespace {

std::map<std::string, fmx::TObjectPtr<TZorvaneExporter>, std::less<>>& Exporters()
{
    static std::map<std::string, fmx::TObjectPtr<TZorvaneExporter>, std::less<>> exporters;
    return exporters;
}

} // namespace

FMX_IMPLEMENT_CLASS(TZorvaneExporter, "Zorvane.Exporter") {}

TZorvaneExporter* TZorvaneExporter::GetExporter(std::string_view AExt)
{
    const auto found = Exporters().find(AExt);
    return found != Exporters().end() ? found->second.get() : nullptr;
}

void TZorvaneExporter::RegisterExporter(std::string_view AExt, fmx::TObjectPtr<TZorvaneExporter> AExporter)
{
    // The old exporter is freed when its pointer is replaced.
    Exporters().insert_or_assign(std::string(AExt), std::move(AExporter));
}

void TZorvaneExporter::RegisterExporter(std::string_view AExt, TZorvaneExporterClass AExporter)
{
    if (!AExporter || !AExporter->InheritsFrom(StaticClass()))
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    fmx::TObjectPtr<fmx::TObject> instance(AExporter->CreateInstance());
    fmx::TObjectPtr<TZorvaneExporter> exporter(dynamic_cast<TZorvaneExporter*>(instance.get()));
    if (!exporter)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    // From the cast on both pointers own the object, so one lets go before anything else can
    // throw.
    instance.release();
    RegisterExporter(AExt, std::move(exporter));
}

void TZorvaneExporter::UnregisterExporter(std::string_view AExt, TZorvaneExporter*)
{
    const auto found = Exporters().find(AExt);
    if (found != Exporters().end())
        Exporters().erase(found);
}

} // namespace zorvane
