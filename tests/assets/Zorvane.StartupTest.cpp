// The engine's start-up alone, in a process of its own: a form holding one component of every
// class the start-up registers (tests/data/assets/EveryClass.fmx) streams in and writes the
// same text back.

#include "../context/BackendTestSupport.h"
#include "LogCapture.h"
#include "RecordingBackend.h"

#include "Fmx.Classes.h"
#include "Fmx.Platform.h"
#include "Fmx.Resources.h"
#include "Fmx.Rtti.h"
#include "Fmx.Streaming.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.Controller.Passes.Deferred.Composite.h"
#include "Zorvane.Exporter.h"
#include "Zorvane.Loader.h"
#include "Zorvane.Startup.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

using namespace zorvane;

namespace {

// The form's root, handed to the reader: only the engine's classes are looked up by name.
class TStartupForm : public fmx::TFmxObject {
    FMX_CLASS(TStartupForm, fmx::TFmxObject)
public:
    using TFmxObject::TFmxObject;
};

FMX_IMPLEMENT_CLASS(TStartupForm, "StartupTest") {}

// The platform's clock, which a viewport asks for (an application would offer it).
class TClock : public fmx::IFMXTimerService {
public:
    double GetTick() override { return 0.0; }
};

// The class names of the form's components.
std::set<std::string> ClassesIn(std::string_view AText)
{
    std::set<std::string> names;
    for (std::size_t at = AText.find("object "); at != std::string_view::npos; at = AText.find("object ", at + 1)) {
        const std::size_t colon = AText.find(": ", at);
        names.insert(std::string(AText.substr(colon + 2, AText.find('\n', colon) - colon - 2)));
    }
    names.erase(TStartupForm::StaticClass()->ClassName());
    return names;
}

TEST(EngineStartup, FormOfEveryRegisteredClassStreamsInAndWritesBack)
{
    zvtest::RunInOwnProcess([] {
        InitializeZorvane3D();
        {
            zvtest::TLogCapture log;
            InitializeZorvane3D();
            EXPECT_TRUE(log.Lines().empty()) << "the start-up runs once";
        }
        EXPECT_NE(TZorvaneLoader::GetLoaderByExtension(".z3d"), nullptr);
        EXPECT_NE(TZorvaneExporter::GetExporter(".z3d"), nullptr);
        // Classes that cannot stand in a form (abstract ones such as TZorvaneTransform, the
        // assets) are only looked up by name.
        std::set<std::string> creatable;
        for (fmx::TClass aClass : fmx::RegisteredClasses())
            if (aClass->CanCreateComponent())
                creatable.insert(aClass->ClassName());
        const std::string_view text = fmx::GetResource("TSTARTUPFORM");
        EXPECT_EQ(ClassesIn(text), creatable);

        zvtest::TRecordingBackend backend;
        fmx::TPlatformServices::SetTimerService(std::make_shared<TClock>());
        fmx::TObjectPtr<TStartupForm> form(fmx::Create<TStartupForm>(nullptr));
        fmx::ReadComponentFromText(text, form.get());
        EXPECT_EQ(fmx::WriteComponentToText(form.get()), text);
        EXPECT_EQ(SharedContext(), nullptr) << "reading a form touches no GL";

        // The composite pass's published values reach its material through property paths.
        auto* composite = static_cast<TZorvaneRenderPassDeferredComposite*>(form->FindComponent("Composite"));
        EXPECT_EQ(composite->EmissiveBlur(), 3);
        EXPECT_EQ(composite->GlobalIllumPass(), form->FindComponent("Environment"));
        fmx::SetProp(composite, "Saturation", fmx::TPoint3D(0.5f, 1.0f, 2.0f));
        EXPECT_EQ(composite->Material().Saturation(), fmx::TPoint3D(0.5f, 1.0f, 2.0f));
        fmx::SetProp<std::int32_t>(composite, "EmissiveBlur", 20);
        EXPECT_EQ(fmx::GetProp<std::int32_t>(composite, "EmissiveBlur"), 15);
        for (const char* name : {"Albedo", "TranslucentAlbedo", "Alpha", "Position", "Normals", "Emissive"})
            EXPECT_NE(fmx::GetPropInfo(composite, name), nullptr) << name;
        form.reset();
        fmx::TPlatformServices::SetTimerService(nullptr);
    });
}

} // namespace
