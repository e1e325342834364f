// Form text, read into components of every property kind and into the framework's 3D objects
// and animations (with a component that frees what a line names while the form is read, and one
// that builds parts of its own as it is read and loaded, which references name by their paths;
// a global component "Sun" stands beside them, named as a part a root may build), and written
// back.
#include "Fmx.Ani.h"
#include "Fmx.Controls3D.h"
#include "FormFuzzing.h"
#include "StreamingClasses.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace streamtest;
    static const bool registered = [] {
        fmx::RegisterClasses({TTestForm::StaticClass(), TTestNode::StaticClass(), TTestSource::StaticClass(),
                              TTestItem::StaticClass(), TTestMaterial::StaticClass(), TTestPane::StaticClass(),
                              TTestPanel::StaticClass(), TTestSweeper::StaticClass(), TTestBuilder::StaticClass(),
                              fmx::TDummy::StaticClass(), fmx::TCamera::StaticClass(), fmx::TLight::StaticClass(),
                              fmx::TProxyObject::StaticClass(), fmx::TFloatAnimation::StaticClass()});
        // No line of a form reaches it to free it: a sweeper frees its owner's components only.
        auto* sun = fmx::Create<TTestSource>(nullptr);
        sun->SetName("Sun");
        fmx::RegisterGlobalComponent(sun);
        return true;
    }();
    (void)registered;
    ReadAndWriteForm(data, size);
    return 0;
}
