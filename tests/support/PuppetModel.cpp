/*
 * Assembles small model definitions in memory through the definition classes, so no asset file is
 * read. MakePuppetDef works in order of dependence: mesh, armature and joint, then the controller
 * whose skin ties mesh to joint, then the animation stage that refers to the joint.
 * MakeEveryKindPuppetDef starts from that result, finds its parts again by id and position, and
 * adds further tracks to them. AddInterpolator gives both functions their tracks.
 */
#include "PuppetModel.h"

#include "Zorvane.DefTypes.Animations.h"
#include "Zorvane.DefTypes.Interpolators.h"
#include "Zorvane.DefTypes.Joints.h"
#include "Zorvane.DefTypes.Skins.h"

#include <vector>

namespace zvtest {

using namespace zorvane;

namespace {

// Adds one track of type TDef that runs once from AFrom to ATo in a straight line. The keys stay
// at 0 and 1 whatever ADuration is; the length is set apart from them.
template <class TDef, class TValue>
void AddInterpolator(TAnimationStageDef& AStage, const char* AId, float ADuration, const TValue& AFrom,
                     const TValue& ATo)
{
    // The downcast holds because the object handed over on this line is a TDef. The stage takes
    // the unique_ptr, so the raw pointer serves just to finish the setup.
    auto* interpolator = static_cast<TDef*>(AStage.AddInterpolator(std::make_unique<TDef>(&AStage)));
    interpolator->SetId(AId);
    interpolator->SetDuration(ADuration);
    interpolator->SetLoop(false);
    interpolator->AddKey(0, AFrom, fmx::TInterpolationType::Linear);
    interpolator->AddKey(1, ATo, fmx::TInterpolationType::Linear);
}

} // namespace

std::unique_ptr<TModelDef> MakePuppetDef(float ADuration)
{
    auto def = std::make_unique<TModelDef>();
    def->SetId("Puppet");
    auto* body = new TMeshDef(def.get());
    body->SetId("Body");
    fmx::TVertexBuffer vertices(DefaultMeshVertexFormat, 3);
    // Gives (1,0,0), (1,1,0) and (1,2,0): three points on one line, so the triangle covers no
    // area. MakeEveryKindPuppetDef repeats these positions as the start of its mesh track.
    for (int i = 0; i < 3; ++i)
        vertices.SetVertices(i, {1, float(i), 0});
    body->SetVertices(&vertices);
    body->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    def->AddMesh(body);
    auto* armatureDef = new TArmatureDef(def.get());
    armatureDef->SetId("Skeleton");
    def->AddArmature(armatureDef);
    auto root = std::make_unique<TJointDef>(armatureDef);
    root->SetId("Root");
    // Taken before the move below empties root; the skin and the animation stage refer to the
    // joint through this pointer.
    TJointDef* rootDef = root.get();
    armatureDef->SetRoot(std::move(root));
    TControllerDef* controller = def->AddController(std::make_unique<TControllerDef>(body));
    controller->SetId("ctrl");
    controller->SetSkin(std::make_unique<TSkinDef>(controller));
    TJointRefDef* weights = controller->Skin()->LinkJoint(rootDef);
    // Entry i of Indices belongs to entry i of Weights: vertex 0 follows the joint fully, vertex 1
    // by half, and vertex 2 has no entry.
    weights->Indices() = {0, 1};
    weights->Weights() = {1.0f, 0.5f};
    controller->Skin()->Skeletons().push_back(new TJointRefDef(rootDef, controller, true));
    armatureDef->AddController(controller);
    TAnimationDef* bend = def->AddEmptyAnimation("bend");
    auto stage = std::make_unique<TAnimationStageDef>(bend);
    stage->SetId("bend_root");
    stage->SetReference(rootDef);
    TAnimationStageDef* added = bend->AddStage(std::move(stage));
    AddInterpolator<TQuaternion3DInterpolatorDef>(*added, "bend_turn", ADuration, fmx::TQuaternion3D::Identity(),
                                                  fmx::TQuaternion3D::FromAxisAngle({0, 0, 1}, 3.14159265358979f / 2));
    return def;
}

// Relies on what MakePuppetDef builds: the ids "bend" and "Body", and "bend_root" as the first
// stage of "bend". Renaming or reordering there breaks the lookups here.
std::unique_ptr<TModelDef> MakeEveryKindPuppetDef(float ADuration)
{
    std::unique_ptr<TModelDef> def = MakePuppetDef(ADuration);
    TAnimationDef* bend = def->FindAnimationById("bend");
    TAnimationStageDef& root = *bend->Stages()[0];
    AddInterpolator<TPoint3DInterpolatorDef>(root, "bend_move", ADuration, fmx::TPoint3D(0, 0, 0),
                                             fmx::TPoint3D(0, 1, 0));
    AddInterpolator<TVector3DInterpolatorDef>(root, "bend_angle", ADuration, fmx::TVector3D(0, 0, 0, 0),
                                              fmx::TVector3D(0, 0, 45, 0));
    // Both keys are the identity, so this track exists for its kind and changes nothing over time.
    AddInterpolator<TTransformationInterpolatorDef>(root, "bend_matrix", ADuration, fmx::TMatrix3D::Identity,
                                                    fmx::TMatrix3D::Identity);
    auto stage = std::make_unique<TAnimationStageDef>(bend);
    stage->SetId("bend_body");
    stage->SetReference(def->FindDefById("Body"));
    TAnimationStageDef* body = bend->AddStage(std::move(stage));
    // The start equals the puppet's own vertices, so the track begins at the rest shape; the end
    // shifts x from 1 to 2 for the three of them.
    const TPoint3DArray from{{1, 0, 0}, {1, 1, 0}, {1, 2, 0}};
    const TPoint3DArray to{{2, 0, 0}, {2, 1, 0}, {2, 2, 0}};
    AddInterpolator<TMeshInterpolatorDef>(*body, "bend_stretch", ADuration, from, to);
    // A second animation, turning the joint back.
    TAnimationDef* wave = def->AddEmptyAnimation("wave");
    auto waveStage = std::make_unique<TAnimationStageDef>(wave);
    waveStage->SetId("wave_root");
    waveStage->SetReference(root.Reference());
    // Starts at the quarter turn where "bend_turn" ends and goes back to the identity.
    AddInterpolator<TQuaternion3DInterpolatorDef>(*wave->AddStage(std::move(waveStage)), "wave_turn", ADuration,
                                                  fmx::TQuaternion3D::FromAxisAngle({0, 0, 1}, 3.14159265358979f / 2),
                                                  fmx::TQuaternion3D::Identity());
    return def;
}

} // namespace zvtest
