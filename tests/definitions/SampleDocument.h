#pragma once
// Definition texts that reach every reader: the mutation tests and the fuzz corpus start from
// them.

#include <memory>
#include <string>
#include <vector>

#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Meta.h"

namespace zvtest {

// A group with typed properties, a mesh of every vertex component with an index map, an instance
// and a vertex group, and a segment.
inline std::string SampleDocument()
{
    zorvane::TGroupDef root(nullptr);
    root.SetId("root");
    root.Properties().Add("Position", fmx::TValue::From(fmx::TPoint3D(1, 2, 3)));
    root.Properties().Add("Uniform", fmx::TValue::From(zorvane::TUBOUniformDef{"light", 3, 1, 4, "1 2"}));
    root.Properties().Add("Colour", fmx::TValue::From(fmx::TAlphaColor(0xFF102030)));
    auto* mesh = new zorvane::TMeshDef(&root);
    mesh->SetId("mesh");
    const auto everything = fmx::TVertexFormats::FromBits(0xFFFF);
    mesh->SetVertexFormat(everything);
    fmx::TVertexBuffer vertices(everything, 3);
    vertices.SetVertices(1, {1, 0, 0});
    mesh->SetVertices(&vertices);
    mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    mesh->VertexIndexMap().Add(9, {2, 0});
    mesh->Instances().push_back(std::make_unique<zorvane::TMeshInstanceDef>(mesh));
    root.AddChild(mesh);
    auto* group = new zorvane::TVertexGroupDef(mesh);
    group->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    mesh->AddMesh(group);
    auto* segment = new zorvane::TSegmentDef(&root);
    segment->SetReferenceId("mesh");
    root.AddChild(segment);
    return zorvane::WriteJSON(root.ToJSON().AsValue());
}

// An armature, a skinned controller of the mesh "Body" and an animation of every interpolator
// type, under the keys "Armature", "Controller" and "Animation".
inline constexpr const char* SkeletonDocument = R"({
"Armature":{"Id":"rig","Root":{"Id":"Hips","Transform":"1 0 0 0 0 1 0 0 0 0 1 0 0 1 0 1",
  "Joints":[{"Id":"Spine","Joints":[{"Id":"Neck"}]},{"Id":"Leg"}]},"Controllers":["ctrl"]},
"Controller":{"Id":"ctrl","Target":"Body","Skin":{"Id":"skin",
  "LinkedJoints":[{"Joint":"Hips","Weights":"0.5 1 0.25","Indices":"0 1 2","InvBindMatAvail":true},
                  {"Joint":"Spine","Weights":"0.5 0.75","Indices":"0 2","LowerLimit":"0 1","UpperLimit":"2"}],
  "Skeleton":"Hips","Skeletons":["Spine"],"BindShapeMatrix":"2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1",
  "BindPoses":["1 0 0 0 0 1 0 0 0 0 1 0 1 2 3 1",""]}},
"Animation":{"Id":"walk","Stages":[
  {"Id":"a","Reference":"Spine","Interpolators":[
    {"Type":"Zorvane.DefTypes.TPoint3DInterpolatorDef","Path":"Position.Point","Duration":1.5,"Loop":true,
     "Keys":[{"Key":0,"Interpolation":0,"Value":"0 0 0"},{"Key":0.5,"Interpolation":2,"Value":"1 2 3"},{"Key":1,"Interpolation":10,"Value":"4 5 6"}]},
    {"Type":"TVector3DInterpolatorDef","Path":"RotationAngle.Vector",
     "Keys":[{"Key":0,"Interpolation":0,"Value":"0 0 10 0"},{"Key":1,"Interpolation":0,"Value":"0 0 -10 0"}]},
    {"Type":"TQuaternion3DInterpolatorDef","Path":"Quaternion",
     "Keys":[{"Key":0,"Interpolation":0,"Value":"0 0 0 1"},{"Key":1,"Interpolation":0,"Value":"0 0 1 0"}]}]},
  {"Id":"b","Reference":"Body","Interpolators":[
    {"Type":"TTransformationInterpolatorDef","Path":"Transform",
     "Keys":[{"Key":0,"Interpolation":0,"Value":"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"},{"Key":1,"Interpolation":0,"Value":"0 2 0 0 -2 0 0 0 0 0 2 0 1 1 1 1"}]},
    {"Type":"TMeshInterpolatorDef","Path":"Coordinates","Keys":[{"Key":0,"Interpolation":0,"Value":"1 2 3 4 5 6"}]}]},
  {"Id":"c","Reference":null}]}})";

} // namespace zvtest
