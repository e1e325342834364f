#include "AssetTestSupport.h"

#include "Zorvane.Assets.Startup.h"
#include "Zorvane.Utils.Dialogs.h"
#include "Zorvane.DefTypes.Material.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Model.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.Materials.Startup.h"
#include "Zorvane.Scene.Startup.h"
#include "Zorvane.Z3D.Exporter.h"

namespace zvtest {

FMX_IMPLEMENT_CLASS(TAssetTestForm, "AssetTestSupport") {}

// Both setters hand back the previous setting, which is kept for the destructor. The handler holds
// AMessages by reference, so the list must outlive this object.
TAnsweredWindows::TAnsweredWindows(std::vector<std::string>& AMessages)
    : FOldDelay(zorvane::TProgressForm::SetStartDelay(0)),
      FOldBox(fmx::SetMessageBoxHandler([&AMessages](const std::string& AText) { AMessages.push_back(AText); }))
{
}

// Puts back what the constructor found, so nested instances must end in reverse order of creation.
TAnsweredWindows::~TAnsweredWindows()
{
    zorvane::TProgressForm::SetStartDelay(FOldDelay);
    fmx::SetMessageBoxHandler(std::move(FOldBox));
}

void RegisterModelLayers()
{
    zorvane::RegisterSceneLayer();
    zorvane::RegisterMaterialsLayer();
    zorvane::RegisterFormatsLayer();
    zorvane::RegisterAssetsLayer();
    fmx::RegisterClass(TAssetTestForm::StaticClass());
}

std::string WriteTexturedQuadModel(const std::string& ADir, const std::string& AStem, const std::string& AId,
                                   zorvane::TZorvaneZ3DFormat AFormat)
{
    using namespace zorvane;
    TModelDef def;
    def.SetId(AId);
    auto* mesh = new TMeshDef(&def);
    mesh->SetId("Face");
    fmx::TVertexBuffer vertices(
        fmx::TVertexFormats{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal, fmx::TVertexFormat::TexCoord0}, 4);
    const fmx::TPointF corners[4] = {{-4, -4}, {4, -4}, {4, 4}, {-4, 4}};
    for (int i = 0; i < 4; ++i) {
        vertices.SetVertices(i, {corners[i].X, corners[i].Y, 0});
        vertices.SetNormals(i, {0, 0, -1});
        // The sign of each coordinate picks the texture edge: corner (4, -4) gets (1, 0), corner
        // (-4, 4) gets (0, 1).
        vertices.SetTexCoord0(i, {corners[i].X > 0 ? 1.0f : 0.0f, corners[i].Y > 0 ? 1.0f : 0.0f});
    }
    mesh->SetVertexFormat(vertices.Format());
    mesh->SetVertices(&vertices);
    // Two triangles share the diagonal from corner 0 to corner 2.
    mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}, 0, 6, 0);
    def.AddMesh(mesh);
    auto* skin = new TMaterialDef(&def, "Skin");
    skin->SetDoubleSided(true);
    skin->SetAmbient({1, 1, 1, 1});
    mesh->SetMaterialReference(skin);
    TAssetPtr<IZorvaneTextureAsset> texture = CreateTextureAsset();
    // WritePicture also creates ADir, which the export below then finds in place.
    texture->ImportFromFile(WritePicture(ADir + "/" + AStem + ".png"), {});
    texture->SetIsStandalone(true);
    skin->AddTexture(TColorChannelDef::Diffuse, texture.release(), true);
    const std::string path = ADir + "/" + AStem + ".z3d";
    TZorvaneZ3DExporter::SaveModelDefToFile(&def, path, AFormat, {});
    return path;
}

} // namespace zvtest
