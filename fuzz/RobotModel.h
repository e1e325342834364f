#pragma once
// The small model the form seeds and the model_form target's own package hold.

#include <cstdint>
#include <vector>

#include "Zorvane.DefTypes.LightCamera.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Model.h"

// A model definition "Robot": a mesh "Body" of one triangle that owns a camera "Eye" (and, with
// AArm, an empty mesh "Arm"), and a light "Sun". The caller's to free.
inline zorvane::TModelDef* Robot(bool AArm)
{
    auto* def = new zorvane::TModelDef();
    def->SetId("Robot");
    auto* body = new zorvane::TMeshDef(def);
    body->SetId("Body");
    fmx::TVertexBuffer vertices(fmx::TVertexFormats{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal}, 3);
    for (int i = 0; i < 3; ++i) {
        vertices.SetVertices(i, {float(i), float(i % 2), 0.5f});
        vertices.SetNormals(i, {0, 0, 1});
    }
    body->SetVertexFormat(vertices.Format());
    body->SetVertices(&vertices);
    body->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    def->AddMesh(body);
    if (AArm) {
        auto* arm = new zorvane::TMeshDef(body);
        arm->SetId("Arm");
        body->AddMesh(arm);
    }
    (new zorvane::TLightDef(def))->SetId("Sun");
    (new zorvane::TCameraDef(body))->SetId("Eye");
    return def;
}
