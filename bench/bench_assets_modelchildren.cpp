// scratch
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "../tests/definitions/CompressibleModels.h"
#include "Zorvane.Assets.Startup.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.Materials.Startup.h"
#include "Zorvane.Model.h"
#include "Zorvane.Scene.Startup.h"

using namespace zorvane;

int main()
{
    RegisterSceneLayer();
    RegisterMaterialsLayer();
    RegisterFormatsLayer();
    RegisterAssetsLayer();
    const int n = std::atoi(std::getenv("N"));
    const bool boxes = std::getenv("BOXES") != nullptr;
    auto def = boxes ? zvtest::Boxes(n) : zvtest::EmptyNodes(n, true);
    fmx::TObjectPtr<fmx::TComponent> owner(fmx::Create<fmx::TComponent>(nullptr));
    const auto t0 = std::chrono::steady_clock::now();
    TZorvaneModel* model = TZorvaneModel::LoadNewModelFromDef(owner.get(), def.release(), TAnimationCachingFlags());
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("build %d: %.3f s, meshes %zu\n", n, std::chrono::duration<double>(t1 - t0).count(), model->Meshes().size());
    owner.reset();
    const auto t2 = std::chrono::steady_clock::now();
    std::printf("free: %.3f s\n", std::chrono::duration<double>(t2 - t1).count());
}
