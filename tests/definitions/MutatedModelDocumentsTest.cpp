// A whole model's text (one of everything), mutated at random with a fixed seed: every text that
// still parses either reads or raises a framework error, and so does what a loader does next
// with the model (the sanitizers watch for crashes and leaks, also of half-read models).
#include <gtest/gtest.h>

#include <string>

#include "DocumentMutation.h"
#include "FakeAnimatedModel.h"
#include "LogCapture.h"
#include "SampleModel.h"
#include "Zorvane.DefTypes.Model.h"

using namespace zorvane;

TEST(MutatedModelDocumentsTest, ReadOrRaiseFrameworkErrors)
{
    zvtest::TLogCapture log; // failed merges log; keep the output quiet
    const auto readAll = [](TJSONValue object, const auto& read) {
        TModelDef model;
        read([&] { model.FromJSON(object); });
        read([&] { WriteJSON(model.ToJSON().AsValue()); });
        read([&] {
            for (const char* id : {"Body", "Pivot", "Sun", "Eye", "Walk", "SkinCtrl", "Skeleton", "Knee"})
                model.FindDefById(id);
            model.GetSize();
        });
        if (!model.Animations())
            return;
        // Bake what was read over a component without meshes (animations of a sane length: a
        // damaged duration may ask for millions of frames), then merge the stages.
        read([&] {
            auto component = fmx::MakeObject<zvtest::TFakeAnimatedModel>(&model);
            component->AddArmature();
            TAnimationCaching baker(&model, {TAnimationCachingFlag::VertexPosition}, component.get());
            for (const auto& animation : *model.Animations()) {
                animation->PrepareAnimationData();
                if (animation->FrameCount() > 600)
                    continue;
                component->AddAnimation(animation.get());
                animation->Cache(&baker);
            }
        });
        read([&] {
            for (const auto& animation : *model.Animations())
                animation->UnifyInterpolators({}, nullptr);
            WriteJSON(model.ToJSON().AsValue());
        });
    };
    const int parsed =
        zvtest::SweepMutatedDocuments(zvtest::SampleModelDocument(), zvtest::HostileValues, 20261214, 2000, readAll);
    EXPECT_GT(parsed, 200); // the sweep reaches the reader, not only the parser
}
