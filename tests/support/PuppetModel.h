#pragma once
// A small skinned model definition for tests that load, animate and bake a model: the puppet.

#include <memory>

#include "Zorvane.DefTypes.Model.h"

namespace zvtest {

// A puppet: the mesh "Body" of three vertices (1, i, 0), skinned to the joint "Root" with
// weights 1, 0.5 and none, and the animation "bend" turning that joint 90 degrees about Z in
// ADuration seconds.
std::unique_ptr<zorvane::TModelDef> MakePuppetDef(float ADuration);

// The puppet whose "bend" also moves, turns and transforms the joint and moves the mesh's
// vertices, in the same time (a model made from it has a key animation of every kind), with a
// second animation "wave" turning the joint back.
std::unique_ptr<zorvane::TModelDef> MakeEveryKindPuppetDef(float ADuration);

} // namespace zvtest
