// Definition JSON from model files: parsed, read into the definition of the class its "Type"
// names inside a stand-in model (so owners and references resolve against earlier nodes),
// walked and written back.
#include <cstdlib>
#include <memory>
#include <string_view>

#include "FakeModel.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Meta.h"

using namespace zorvane;

namespace {

void Walk(TTransformDef& root)
{
    root.Traverse(true, [](TTransformDef*, std::int32_t, TTransformDef* node) {
        node->GetModel();
        try {
            node->GetAbsoluteTransformation();
        } catch (const fmx::EInvalidCast&) {
        }
        if (auto* mesh = dynamic_cast<TMeshDef*>(node)) {
            mesh->GetCombinedBoundingBox();
            fmx::TMeshData data;
            mesh->ApplyToMeshData(&data);
        }
        return true;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TJSONObject object;
    try {
        object = TJSONObject::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const EJSONParseError&) {
        return 0;
    }
    zvtest::TFakeModel model;
    try {
        // Read twice into the model: the second reading meets the first one's nodes by id.
        for (int pass = 0; pass < 2; ++pass) {
            std::unique_ptr<TTransformDef> def = CreateChildDef(TCustomDef::ReadJSONString(object.AsValue(), "Type", ""), nullptr);
            TTransformDef* node = def.get();
            model.AddChild(def.release());
            node->FromJSON(&model, object.AsValue());
        }
        model.RunLatePass();
        Walk(model);
        WriteJSON(model.ToJSON().AsValue());
    } catch (const fmx::Exception&) {
    }
    model.Pending.clear();
    try {
        TModelMetaDef meta;
        meta.FromJSON(&model, object.AsValue());
        WriteJSON(meta.ToJSON().AsValue());
    } catch (const fmx::Exception&) {
    }
    return 0;
}
