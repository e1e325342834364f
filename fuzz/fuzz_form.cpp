// Form text, read into components of every property kind, and written back.
#include "Fmx.Streaming.h"
#include "StreamingClasses.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace streamtest;
    static const bool registered = [] {
        fmx::RegisterClasses({TTestForm::StaticClass(), TTestNode::StaticClass(), TTestSource::StaticClass(),
                              TTestItem::StaticClass(), TTestMaterial::StaticClass()});
        return true;
    }();
    (void)registered;
    try {
        fmx::TObjectPtr<fmx::TComponent> root(
            fmx::ReadComponentFromText(std::string_view(reinterpret_cast<const char*>(data), size)));
        if (root)
            fmx::WriteComponentToText(root.get());
    } catch (const fmx::Exception&) {
    }
    return 0;
}
