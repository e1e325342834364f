// Light and camera definitions: their exact JSON, reading with the model's lists and late pass,
// and lights and cameras met under a node's "Children".
#include <gtest/gtest.h>

#include <string>

#include "FakeModel.h"
#include "Zorvane.DefTypes.LightCamera.h"

using namespace zorvane;

namespace {

// Both classes write these keys between their Id and their own values: a null owner, an empty
// property list and the sixteen numbers of an identity matrix. The space ending the first literal
// separates two of those numbers.
constexpr const char* TransformKeys =
    R"("Owner":null,"Properties":[],"Transform":"1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 )"
    R"(0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000",)";

// Comparing the serialized string rather than parsed values makes key order, number format and
// repeated keys part of what is checked.
std::string Text(const TCustomDef& ADef)
{
    return WriteJSON(ADef.ToJSON().AsValue());
}

TEST(LightCameraDefinitionTest, NewLightAndCameraWriteTheirDefaults)
{
    TLightDef light(nullptr);
    // The text holds "Owner" twice, null from the shared keys and then an empty string.
    // 0.100000001490116 is the single 0.1 widened to double and written with fifteen significant
    // digits.
    EXPECT_EQ(Text(light),
              std::string(R"({"Type":"Zorvane.DefTypes.TLightDef","Id":"",)") + TransformKeys +
                  R"("Owner":"","LightType":"Point","Direction":"0.0000000 1.0000000 0.0000000",)"
                  R"("Diffuse":"1.0000 1.0000 1.0000 1.0000","Ambient":"0.0000 0.0000 0.0000 1.0000",)"
                  R"("Specular":"1.0000 1.0000 1.0000 1.0000","Intensity":100,"ConstantAttenuation":1,)"
                  R"("LinearAttenuation":0,"QuadraticAttenuation":0,"ScatteringIntensity":0.100000001490116,)"
                  R"("ScatteringExposure":0.00340000004507601,"ScatteringDecay":1,)"
                  R"("ScatteringDensity":0.839999973773956,"SpotCutOff":180,"SpotExponent":0})");

    TCameraDef camera(nullptr);
    // A camera writes "Type" twice: the class name comes first and the projection after the shared
    // keys. Reading depends on that order.
    EXPECT_EQ(Text(camera), std::string(R"({"Type":"Zorvane.DefTypes.TCameraDef","Id":"",)") + TransformKeys +
                                R"("Owner":"","Type":"Perspective","Target":"","FOV":45,)"
                                R"("AspectRatio":1.77777779102325,"NearPlane":1,"FarPlane":1000})");

    // Without an id the name is a prefix with some further text, so just the prefix and a length
    // above its six characters are checked. With an id the name is that id, its space turned into
    // an underscore.
    EXPECT_EQ(light.GetQualifiedComponentName().rfind("Light_", 0), 0u);
    EXPECT_GT(light.GetQualifiedComponentName().size(), 6u);
    camera.SetId("Main Cam");
    EXPECT_EQ(camera.GetQualifiedComponentName(), "Main_Cam");
}

TEST(LightCameraDefinitionTest, ModelListsAndTheLatePass)
{
    zvtest::TFakeModel model;
    auto* node = new TTransformDef(&model);
    node->SetId("Rig");
    model.AddChild(node);

    auto* light = new TLightDef(&model);
    auto* camera = new TCameraDef(node);
    ASSERT_EQ(model.Lights.size(), 1u);
    ASSERT_EQ(model.Cameras.size(), 1u) << "an owner inside a model puts it in the model's list";
    EXPECT_EQ(light->Model(), &model);

    // "spot" is no light type name: names compare exactly. Missing values keep a new light's.
    light->FromJSON(&model,
                    TJSONObject::Parse(R"({"LightType":"spot","Owner":"Rig","Diffuse":"0.5 0.5 0.5"})").AsValue());
    EXPECT_EQ(light->LightType(), fmx::TLightType::Point);
    EXPECT_EQ(light->Intensity(), 100.0f);
    // Three numbers leave alpha at 0, not at the 1 of a new light's diffuse colour.
    EXPECT_EQ(light->Diffuse(), fmx::TAlphaColorF(0.5f, 0.5f, 0.5f, 0));
    EXPECT_EQ(light->Owner(), &model) << "a light keeps the model as owner";

    // Each value moves away from a new camera's, so a key lost in writing or reading shows up in
    // the final text comparison.
    camera->SetType(TCameraType::OrthographicCamera);
    camera->SetFOV(30);
    camera->SetAspectRatio(0.75f);
    camera->SetNearPlane(0.5f);
    camera->SetFarPlane(50);
    camera->SetTarget("Rig");
    const TJSONObject json = camera->ToJSON();
    auto* read = new TCameraDef(&model);
    read->FromJSON(&model, json.AsValue());
    EXPECT_EQ(read->Owner(), nullptr) << "a camera of the model's list takes its owner in the late pass";
    EXPECT_EQ(read->OwnerId(), "Rig");
    // Queuing the camera with its JSON lets the late pass turn the id "Rig" into the node; before
    // that only OwnerId carries the link.
    model.Pending.Add(read, json.AsValue());
    model.RunLatePass();
    EXPECT_EQ(read->Owner(), node);
    EXPECT_EQ(Text(*read), Text(*camera));

    TCameraDef perspective(nullptr);
    // Starting from orthographic shows that the missing second "Type" resets the projection
    // instead of leaving it alone.
    perspective.SetType(TCameraType::OrthographicCamera);
    perspective.FromJSON(nullptr, TJSONObject::Parse(R"({"Type":"Zorvane.DefTypes.TCameraDef"})").AsValue());
    EXPECT_EQ(perspective.Type(), TCameraType::PerspectiveCamera) << "a single \"Type\" is the class name";
}

TEST(LightCameraDefinitionTest, ChildrenStartFromZeroValuesAndKeepTheirNode)
{
    zvtest::TFakeModel model;
    TTransformDef root(&model);
    root.SetId("root");
    root.FromJSON(&model, TJSONObject::Parse(R"({"Children":[)"
                                             R"({"Type":"Zorvane.DefTypes.TLightDef","Id":"lamp","LightType":"Spot"},)"
                                             R"({"Type":"Zorvane.DefTypes.TCameraDef","Id":"eye","Owner":"root",)"
                                             R"("Type":"Orthographic"}]})")
                              .AsValue());
    ASSERT_NE(root.Children(), nullptr);
    ASSERT_EQ(root.Children()->size(), 2u);
    auto* light = dynamic_cast<TLightDef*>((*root.Children())[0].get());
    auto* camera = dynamic_cast<TCameraDef*>((*root.Children())[1].get());
    ASSERT_NE(light, nullptr);
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(model.Lights.empty() && model.Cameras.empty()) << "their node owns them";
    // A constructed light has intensity 100 and a camera a field of view of 45, yet both read 0
    // here because keys missing from a child do not fall back to those values.
    EXPECT_EQ(light->Intensity(), 0.0f);
    EXPECT_EQ(light->LightType(), fmx::TLightType::Spot);
    EXPECT_EQ(camera->FOV(), 0.0f);
    EXPECT_EQ(camera->Type(), TCameraType::OrthographicCamera);
    // No late pass reaches children: a camera keeps the node it was read under.
    EXPECT_EQ(camera->Owner(), &root);
    EXPECT_EQ(camera->Model(), &model);
}

} // namespace
