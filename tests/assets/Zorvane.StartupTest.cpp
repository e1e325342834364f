// The engine's start-up alone, in a process of its own: a form holding one component of every
// class the start-up registers (tests/data/assets/EveryClass.fmx) streams in and writes the
// same text back.

#include "../context/BackendTestSupport.h"
#include "LogCapture.h"
#include "RecordingBackend.h"
#include "XInput.h"

#include "Fmx.Ani.h"
#include "Fmx.Classes.h"
#include "Fmx.Controls3D.h"
#include "Fmx.Forms.h"
#include "Fmx.Platform.h"
#include "Fmx.Resources.h"
#include "Fmx.Rtti.h"
#include "Fmx.Streaming.h"
#include "Fmx.Timers.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.Controller.Passes.Deferred.Composite.h"
#include "Zorvane.Exporter.h"
#include "Zorvane.Loader.h"
#include "Zorvane.Startup.h"

#include <X11/Xlib.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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

// Numbers, members, sets and strings: the values a form holds as written.
bool IsPlainValue(const fmx::TPropInfo* AProperty)
{
    switch (AProperty->Kind()) {
    case fmx::TTypeKind::tkInteger:
    case fmx::TTypeKind::tkInt64:
    case fmx::TTypeKind::tkEnumeration:
    case fmx::TTypeKind::tkSet:
    case fmx::TTypeKind::tkFloat:
    case fmx::TTypeKind::tkUString: return true;
    default: return false;
    }
}

// "Name.Path = value" of every value the form's components publish, through their own objects
// (Position.X) and their collections' items (Bitmaps[0].Name).
std::vector<std::string> PublishedValues(const fmx::TComponent& AForm)
{
    std::vector<std::string> values;
    const auto add = [&](auto& self, const fmx::TObject& AObject, const std::string& APath) -> void {
        for (const fmx::TPropInfo* property : AObject.ClassType()->Properties()) {
            const std::string path = APath + property->Name();
            if (property->Kind() == fmx::TTypeKind::tkClass) {
                fmx::TObject* held = property->GetValue(&AObject).AsObject();
                auto* component = dynamic_cast<fmx::TComponent*>(held);
                if (auto* collection = dynamic_cast<fmx::TCollection*>(held)) {
                    for (int i = 0; i < collection->Count(); ++i)
                        self(self, *collection->Items(i), path + "[" + std::to_string(i) + "].");
                } else if (held != nullptr && (component == nullptr || component->Owner() == &AObject)) {
                    self(self, *held, path + ".");
                } else {
                    values.push_back(path + " = " + (component != nullptr ? component->Name() : "nil"));
                }
                continue;
            }
            if (IsPlainValue(property))
                values.push_back(path + " = " + fmx::GetPropText(&AObject, property->Name()));
        }
    };
    for (const fmx::TComponent* component : AForm.Components())
        add(add, *component, component->Name() + ".");
    return values;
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
        // The text is the previous writer's, which wrote every value a constructor sets away
        // from the parent's default: the form read from it writes the same values, and that
        // text reads back into the same values and writes itself again.
        fmx::TObjectPtr<TStartupForm> form(fmx::Create<TStartupForm>(nullptr));
        fmx::ReadComponentFromText(text, form.get());
        const std::string written = fmx::WriteComponentToText(form.get());
        fmx::TObjectPtr<TStartupForm> again(fmx::Create<TStartupForm>(nullptr));
        fmx::ReadComponentFromText(written, again.get());
        EXPECT_EQ(fmx::WriteComponentToText(again.get()), written);
        const std::vector<std::string> values = PublishedValues(*form);
        EXPECT_GT(values.size(), 2000u);
        EXPECT_EQ(PublishedValues(*again), values);
        again.reset();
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

// A form owned by another form: its constructor and its OnCreate count their runs.
class TOwnedForm : public fmx::TForm {
    FMX_CLASS(TOwnedForm, fmx::TForm)
public:
    explicit TOwnedForm(fmx::TComponent* AOwner) : TForm(AOwner)
    {
        ++Made;
        SetOnCreate(fmx::TNotifyEvent(this, &TOwnedForm::FormCreate));
    }
    void FormCreate(fmx::TObject*) { ++Created; }
    static inline int Made = 0;
    static inline int Created = 0;
};

FMX_IMPLEMENT_CLASS(TOwnedForm, "StartupTest") {}

// The GL names made while a counter is installed: every call that makes names (the backend's
// glGen* and glCreate*) is counted, then passed on.
namespace glcount {
int Names = 0;

inline int NamesMade(GLsizei count, GLuint*)
{
    return count;
}
inline int NamesMade(auto...)
{
    return 1;
}

template <auto& Make, class F = std::remove_reference_t<decltype(Make)>>
struct THook;
template <auto& Make, class R, class... A>
struct THook<Make, R (*)(A...)> {
    static inline R (*Real)(A...) = nullptr;
    static R Call(A... args)
    {
        Names += NamesMade(args...);
        return Real(args...);
    }
    static void Install() { Real = std::exchange(Make, &Call); }
    static void Remove() { Make = Real; }
};

template <auto&... Makes>
class THooks {
public:
    THooks()
    {
        Names = 0;
        (THook<Makes>::Install(), ...);
    }
    ~THooks() { (THook<Makes>::Remove(), ...); }
    THooks(const THooks&) = delete;
    THooks& operator=(const THooks&) = delete;
};

using TCounter =
    THooks<epoxy_glGenTextures, epoxy_glGenRenderbuffers, epoxy_glCreateBuffers, epoxy_glCreateFramebuffers,
           epoxy_glCreateVertexArrays, epoxy_glCreateProgram, epoxy_glCreateShader>;
} // namespace glcount

// The top-level windows made on the display while the watch is on.
class TWindowWatch {
public:
    TWindowWatch() : FDisplay(XOpenDisplay(nullptr))
    {
        if (FDisplay == nullptr)
            return;
        XSelectInput(FDisplay, DefaultRootWindow(FDisplay), SubstructureNotifyMask);
        XSync(FDisplay, False);
    }
    ~TWindowWatch()
    {
        if (FDisplay != nullptr)
            XCloseDisplay(FDisplay);
    }
    TWindowWatch(const TWindowWatch&) = delete;
    TWindowWatch& operator=(const TWindowWatch&) = delete;
    bool Watching() const { return FDisplay != nullptr; }
    int Made()
    {
        XSync(FDisplay, False);
        int made = 0;
        while (XPending(FDisplay) > 0) {
            XEvent event;
            XNextEvent(FDisplay, &event);
            made += event.type == CreateNotify ? 1 : 0;
        }
        return made;
    }

private:
    Display* FDisplay;
};

// Writing a form looks at what it writes and makes nothing: with the shared GL context
// current, writing the form of every class and a form that owns another form makes no GL name,
// no window and no log line, and runs no constructor or OnCreate of the classes written.
// The test below counts the windows the server makes: it runs in a process of its own on a
// server of its own, where no other test process (a copy of this one, say) makes windows.
TEST(EngineStartupGLServer, TheWindowCountPassesOnAServerOfItsOwn)
{
    zvtest::ExpectPassOnInputServer("EngineStartupGL.WritingFormsMakesNoGLNameWindowOrLogLineAndRunsNoUserCode");
}

TEST(EngineStartupGL, WritingFormsMakesNoGLNameWindowOrLogLineAndRunsNoUserCode)
{
    if (!zvtest::OnInputServer())
        GTEST_SKIP() << "counts the server's windows: runs on a server of its own (EngineStartupGLServer)";
    zvtest::RunInOwnProcess([] {
        InitializeZorvane3D();
        ASSERT_TRUE(ContextOpenGLWindowsClass()->Valid()) << "no shared GL context";
        fmx::TPlatformServices::SetTimerService(std::make_shared<TClock>());
        fmx::TObjectPtr<TStartupForm> every(fmx::Create<TStartupForm>(nullptr));
        fmx::ReadComponentFromText(fmx::GetResource("TSTARTUPFORM"), every.get());
        fmx::TObjectPtr<fmx::TForm> owner(fmx::Create<fmx::TForm>(nullptr));
        owner->SetName("Owner");
        fmx::Create<TOwnedForm>(owner.get())->SetName("Owned");
        ASSERT_EQ(TOwnedForm::Made, 1);
        ASSERT_EQ(TOwnedForm::Created, 1);

        TWindowWatch windows;
        ASSERT_TRUE(windows.Watching()) << "no X display to watch";
        windows.Made();
        std::vector<std::string> written;
        {
            zvtest::TLogCapture log;
            glcount::TCounter names;
            written = {fmx::WriteComponentToText(every.get()), fmx::WriteComponentToText(owner.get())};
            EXPECT_EQ(glcount::Names, 0) << "GL names made";
            EXPECT_EQ(log.Lines(), std::vector<std::string>());
        }
        EXPECT_EQ(windows.Made(), 0) << "windows made";
        EXPECT_EQ(TOwnedForm::Made, 1) << "constructors run";
        EXPECT_EQ(TOwnedForm::Created, 1) << "OnCreate run";
        EXPECT_NE(written[0].find("object Cube: TZorvaneCube"), std::string::npos) << written[0];
        EXPECT_NE(written[1].find("  object Owned: TOwnedForm\n"), std::string::npos) << written[1];

        // The counters count: a texture's name and a form's window.
        {
            glcount::TCounter names;
            GLuint texture = 0;
            glGenTextures(1, &texture);
            glDeleteTextures(1, &texture);
            EXPECT_EQ(glcount::Names, 1);
        }
        fmx::TObjectPtr<fmx::TForm> seen(fmx::Create<fmx::TForm>(nullptr));
        EXPECT_EQ(windows.Made(), 1);
        seen.reset();
        owner.reset();
        every.reset();
        fmx::TPlatformServices::SetTimerService(nullptr);
    });
}

// The writer leaves out a value equal to its property's declared default, so a class whose
// constructor makes another value declares that one: a component as made writes nothing of
// it, and every other value (the parent's default too) is written. Each class the start-up
// registers, and the framework's own that forms name, is made as a form's reader makes it (its
// owner the form), in both designing states, and with a window's form as its owner.
TEST(EngineStartup, DeclaredDefaultsAreWhatTheConstructorsMake)
{
    zvtest::RunInOwnProcess([] {
        InitializeZorvane3D();
        zvtest::TRecordingBackend backend;
        fmx::TPlatformServices::SetTimerService(std::make_shared<TClock>());
        std::vector<fmx::TClass> classes = fmx::RegisteredClasses();
        classes.insert(classes.end(),
                       {fmx::TForm::StaticClass(), fmx::TDummy::StaticClass(), fmx::TCamera::StaticClass(),
                        fmx::TLight::StaticClass(), fmx::TFloatAnimation::StaticClass(), fmx::TTimer::StaticClass(),
                        fmx::TPopupMenu::StaticClass()});
        int checked = 0;
        for (const auto& [root, designing] :
             {std::pair{TStartupForm::StaticClass(), false}, std::pair{TStartupForm::StaticClass(), true},
              std::pair{fmx::TForm::StaticClass(), false}}) {
            fmx::TObjectPtr<fmx::TComponent> form(root->CreateComponent(nullptr));
            form->SetDesigning(designing);
            for (fmx::TClass aClass : classes) {
                if (!aClass->CanCreateComponent())
                    continue;
                SCOPED_TRACE(aClass->ClassName() + " in a " + root->ClassName() + (designing ? ", designing" : ""));
                const fmx::TComponent* made = aClass->CreateComponent(form.get());
                for (const fmx::TPropInfo* property : aClass->Properties()) {
                    if (!IsPlainValue(property) || !property->HasDefault() || !property->IsWritable() ||
                        !property->IsStored(made))
                        continue;
                    ++checked;
                    EXPECT_TRUE(property->GetValue(made) == property->Default())
                        << property->Name() << " is made " << fmx::GetPropText(made, property->Name());
                }
            }
        }
        EXPECT_GT(checked, 1000);
        fmx::TPlatformServices::SetTimerService(nullptr);
    });
}

} // namespace
