// A scene built in code right after start-up, before its viewport drew a frame: nothing has made
// the process's GL context yet when the first object that needs the GPU is made (a cube pushes
// its mesh to a GL buffer as it is made). Each case runs in a process of its own, where no test
// made a context first and where an abort in the GL loader ends only that process.

#include "../context/BackendTestSupport.h"

#include "Fmx.Classes.h"
#include "Fmx.Controls3D.h"
#include "Fmx.Forms.h"
#include "Fmx.Platform.h"
#include "Zorvane.Cube.h"
#include "Zorvane.Startup.h"
#include "Zorvane.Viewport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

class TClock : public fmx::IFMXTimerService {
public:
    double GetTick() override { return 0.0; }
};

// A form of 64 x 48 with a viewport filling it, shown or not.
fmx::TObjectPtr<fmx::TForm> NewForm(bool AShown, zorvane::TZorvaneViewport*& AViewport)
{
    fmx::TObjectPtr<fmx::TForm> form(fmx::Create<fmx::TForm>(nullptr));
    form->SetClientWidth(64);
    form->SetClientHeight(48);
    AViewport = fmx::Create<zorvane::TZorvaneViewport>(form.get());
    AViewport->SetParent(form.get());
    AViewport->SetUseFixedFrameRate(false);
    if (AShown)
        form->Show();
    return form;
}

std::uint32_t Pixel(fmx::TBitmap& ABitmap, int AX, int AY)
{
    fmx::TBitmapData data;
    if (!ABitmap.Map(fmx::TMapAccess::Read, data))
        return 0;
    const std::uint32_t pixel = data.GetPixel(AX, AY);
    ABitmap.Unmap(data);
    return pixel;
}

// One object of every class the start-up registers is made on a form with a viewport (the 3D
// ones in the viewport), then a cube on another; the cube's viewport then draws its first frame,
// which shows the cube (lit grey) in the middle of the black background.
TEST(SceneInCodeGL, ObjectsMadeBeforeTheFirstFrameMakeTheGLContextAndTheFrameShowsThem)
{
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "form shown" : "form not shown");
        zvtest::RunInOwnProcess([shown] {
            zorvane::InitializeZorvane3D();
            fmx::Application().Initialize();
            fmx::TPlatformServices::SetTimerService(std::make_shared<TClock>());
            {
                zorvane::TZorvaneViewport* viewport = nullptr;
                fmx::TObjectPtr<fmx::TForm> every = NewForm(shown, viewport);
                for (fmx::TClass aClass : fmx::RegisteredClasses()) {
                    if (!aClass->CanCreateComponent())
                        continue;
                    SCOPED_TRACE(aClass->ClassName());
                    fmx::TComponent* made = aClass->CreateComponent(every.get());
                    if (auto* control = dynamic_cast<fmx::TControl3D*>(made))
                        control->SetParent(viewport);
                }

                zorvane::TZorvaneViewport* cubeViewport = nullptr;
                fmx::TObjectPtr<fmx::TForm> form = NewForm(shown, cubeViewport);
                fmx::Create<zorvane::TZorvaneCube>(form.get())->SetParent(cubeViewport);
                cubeViewport->SetWidth(64);
                cubeViewport->SetHeight(48);
                cubeViewport->ForceUpdateEffects();
                cubeViewport->DoOnFixedInterval(nullptr);
                fmx::TBitmap* frame = cubeViewport->FrameBitmap();
                ASSERT_NE(frame, nullptr);
                ASSERT_EQ(frame->Width(), 64);
                const std::uint32_t middle = Pixel(*frame, 32, 24), corner = Pixel(*frame, 1, 1);
                EXPECT_EQ(corner, 0xFF000000u) << std::hex << corner;
                EXPECT_GT(middle & 0xFF, 0x60u) << std::hex << middle;
                EXPECT_EQ(middle & 0xFF, (middle >> 8) & 0xFF) << std::hex << middle;
            }
            fmx::TPlatformServices::SetTimerService(nullptr);
        });
    }
}

} // namespace
