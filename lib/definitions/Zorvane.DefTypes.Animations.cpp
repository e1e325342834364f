#include "Zorvane.DefTypes.Animations.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Fmx.Numbers.h"
#include "Fmx.Threads.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.DefTypes.Cache.h"
#include "Zorvane.DefTypes.Joints.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.Utils.Math.h"

namespace zorvane {

// ---------------------------------------------------------------------------------------------
// TAnimationStageDef

TAnimationStageDef::TAnimationStageDef(TAnimationDef* AAnimation) : FAnimation(AAnimation) {}

TCustomDef* TAnimationStageDef::AddInterpolator(std::unique_ptr<TCustomDef> AInter)
{
    FInterpolators.push_back(std::move(AInter));
    return FInterpolators.back().get();
}

void TAnimationStageDef::RemoveInterpolator(const TCustomDef* AInter)
{
    const auto found = std::find_if(FInterpolators.begin(), FInterpolators.end(),
                                    [AInter](const auto& inter) { return inter.get() == AInter; });
    if (found != FInterpolators.end())
        FInterpolators.erase(found);
}

TCustomDef* TAnimationStageDef::FindInterpolatorById(std::string_view AName) const
{
    for (const auto& inter : FInterpolators)
        if (inter && inter->Id() == AName)
            return inter.get();
    return nullptr;
}

float TAnimationStageDef::GetDurationInSeconds() const
{
    bool found = false;
    float duration = 0;
    for (const auto& inter : FInterpolators)
        if (const auto* typed = dynamic_cast<const TCustomInterpolatorDef*>(inter.get())) {
            duration = found ? std::max(duration, typed->Duration()) : typed->Duration();
            found = true;
        }
    return duration;
}

std::int64_t TAnimationStageDef::GetSize() const
{
    std::int64_t size = TCustomDef::GetSize() + static_cast<std::int64_t>(sizeof(TCustomDefList));
    for (const auto& inter : FInterpolators)
        if (inter)
            size += inter->GetSize();
    return size;
}

TJSONObject TAnimationStageDef::ToJSON() const
{
    TJSONObject object = TCustomDef::ToJSON();
    object.AddPair("Animation", FAnimation ? FAnimation->Id() : std::string());
    if (FReference)
        object.AddPair("Reference", FReference->Id());
    else
        object.AddNull("Reference");
    TJSONArrayRef interpolators = object.AddArray("Interpolators", static_cast<std::uint32_t>(FInterpolators.size()));
    for (const auto& inter : FInterpolators)
        if (inter)
            interpolators.Add(inter->ToJSON());
    return object;
}

void TAnimationStageDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    try {
        ReadBody(AModel, AValue);
    } catch (const fmx::Exception& e) {
        throw fmx::Exception(fmx::Format("failed to load animation stage %s - %s", Id(), e.Message()));
    }
}

void TAnimationStageDef::ReadBody(IDefinitionModel* AModel, TJSONValue AValue)
{
    // A stage of no node is written with "Reference": null; it reads back as such.
    const std::string referenceId = ReadJSONString(AValue, "Reference", "");
    if (!referenceId.empty()) {
        IDefinitionModel* model = FAnimation && FAnimation->Model() ? FAnimation->Model() : AModel;
        TCustomDef* reference = model ? model->FindJointById(referenceId) : nullptr;
        if (!reference) {
            TTransformDef* tree = model ? model->ModelDef() : nullptr;
            if (!tree)
                throw fmx::Exception(fmx::Format(STransformNotFound, referenceId));
            reference = tree->FindChildById(referenceId, true);
        }
        SetReference(reference);
    }
    const TJSONValue interpolators = AValue.Get("Interpolators");
    if (!interpolators)
        return;
    for (const TJSONNode& node : interpolators.AsArray().Elements()) {
        const TJSONValue element = TJSONValue(&node).AsObject();
        const std::string type = ReadJSONString(element, "Type", "");
        std::unique_ptr<TCustomInterpolatorDef> inter = CreateInterpolatorDef(type, this);
        if (!inter)
            throw fmx::Exception(fmx::Format("invalid interpolator type found: %s", type));
        AddInterpolator(std::move(inter))->FromJSON(AModel, element);
    }
}

// ---------------------------------------------------------------------------------------------
// TAnimationBuffer

namespace {

// Frames hold GPU buffers, which only the main thread may free.
void ReleaseFrames(TMeshBufferObjectList AFrames)
{
    if (AFrames.empty() || fmx::TThread::IsMainThread())
        return;
    auto frames = std::make_shared<TMeshBufferObjectList>(std::move(AFrames));
    fmx::TThread::Queue(nullptr, [frames] { frames->clear(); });
}

} // namespace

TAnimationBuffer::TAnimationBuffer(TMeshDef* AMesh, TAnimationDef* AAnim) : FMesh(AMesh), FAnimation(AAnim)
{
    if (AMesh)
        AMesh->SetIsStatic(true);
}

TAnimationBuffer::~TAnimationBuffer()
{
    ReleaseFrames(std::move(FFrames));
}

void TAnimationBuffer::SetFrameCount(std::int32_t AFrameCount)
{
    // On the main thread the mesh's static copy exists by now: a copy queued from another
    // thread was queued before this call.
    fmx::TThread::Synchronize(this, [this, AFrameCount] {
        std::lock_guard guard(FMonitor);
        if (static_cast<std::int64_t>(AFrameCount) == static_cast<std::int64_t>(FFrames.size()))
            return;
        FIsBuffered = false;
        FBufferedFrames = 0;
        FFrames.clear();
        TMeshBufferObject* copy = FMesh ? FMesh->BufferObject() : nullptr;
        const auto count = static_cast<std::size_t>(std::max(AFrameCount, 0));
        FFrames.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            FFrames.push_back(std::make_unique<TMeshBufferObject>(copy));
    });
}

// ---------------------------------------------------------------------------------------------
// TAnimationDef

TAnimationDef::TAnimationDef(IDefinitionModel* AModel) : FModel(AModel) {}

TAnimationDef::~TAnimationDef() = default;

std::unique_lock<fmx::TRankedRecursiveMutex> TAnimationDef::EnterMonitor()
{
    // A bake on another thread holds the monitor and may be waiting for the main thread to make
    // or fill its frames.
    std::unique_lock lock(FMonitor, std::defer_lock);
    fmx::TThread::LockServingQueue(lock);
    return lock;
}

void TAnimationDef::SetFrameRate(std::int32_t AValue)
{
    if (AValue == FFrameRate)
        return;
    FFrameRate = AValue;
    PrepareAnimationData();
}

TAnimationStageDef* TAnimationDef::AddStage(std::unique_ptr<TAnimationStageDef> AStage)
{
    if (!AStage)
        return nullptr;
    if (FindStageById(AStage->Id()))
        RaiseStageExists(*AStage);
    FStages.push_back(std::move(AStage));
    return FStages.back().get();
}

void TAnimationDef::RaiseStageExists(const TAnimationStageDef& AStage)
{
    throw fmx::Exception(fmx::Format("TAnimationDef: Stage with id %s already exists", AStage.Id()));
}

TAnimationStageDef* TAnimationDef::FindStageById(std::string_view AId) const
{
    for (const auto& stage : FStages) {
        ++LookupSteps();
        if (stage->Id() == AId)
            return stage.get();
    }
    return nullptr;
}

double TAnimationDef::GetDurationInSeconds() const
{
    double duration = 0;
    for (const auto& stage : FStages)
        duration = std::max(duration, static_cast<double>(stage->GetDurationInSeconds()));
    return duration;
}

namespace {

// Rounded up, leaving out the excess that widening a single-precision value to double brings
// (0.1f is 0.100000001490116): a relative 1e-6, some eight units in the last place of a single.
std::int64_t CeilOfSingle(double AValue)
{
    return fmx::Ceil(AValue - std::fabs(AValue) * 1e-6);
}

} // namespace

std::int64_t TAnimationDef::GetDurationInMilliseconds() const
{
    return CeilOfSingle(GetDurationInSeconds() * 1000);
}

std::int32_t TAnimationDef::ComputeFrameCount(double ADurationInSeconds) const
{
    const std::int64_t count = CeilOfSingle(ADurationInSeconds * FFrameRate);
    if (count < std::numeric_limits<std::int32_t>::min() || count > std::numeric_limits<std::int32_t>::max())
        throw fmx::EInvalidOp(fmx::SInvalidFloatOp);
    return static_cast<std::int32_t>(count);
}

std::int32_t TAnimationDef::ComputeFrameCountFromMilliseconds(std::int64_t ADurationInMS) const
{
    return ComputeFrameCount(static_cast<double>(ADurationInMS) / 1000);
}

void TAnimationDef::PrepareAnimationData()
{
    FDuration = GetDurationInSeconds();
    FFrameCount = ComputeFrameCount(FDuration);
    const auto lock = EnterMonitor();
    if (!FBuffers)
        return;
    bool renewed = false;
    for (const auto& [mesh, buffer] : *FBuffers) {
        renewed = renewed || static_cast<std::int64_t>(buffer->Frames().size()) != FFrameCount;
        buffer->SetFrameCount(FFrameCount);
    }
    // Baked frames are gone: drawing must not take the empty ones for a bake, and skinning
    // must not leave the meshes alone.
    if (renewed)
        SetState(TAnimationBufferingState::None);
}

void TAnimationDef::Cache(fmx::TObject* ACache)
{
    auto* caching = dynamic_cast<TAnimationCaching*>(ACache);
    if (!caching)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    // The bake poses scene nodes and makes GPU frames. Handed over before the monitor is taken:
    // the main thread then holds it for the whole bake, as a bake of its own would.
    if (!fmx::TThread::IsMainThread()) {
        fmx::TThread::Synchronize(this, [this, caching] { Cache(caching); });
        return;
    }
    // The bake's handlers may free the model component, and the model definition with it
    // where the component held the last share: the definition, this animation's, is held until
    // the bake has let go of it.
    const TDefShare<TCustomDef> model =
        TDefShare<TCustomDef>::Join(FModel != nullptr ? static_cast<TCustomDef*>(FModel->ModelDef()) : nullptr);
    const auto lock = EnterMonitor();
    FCachingFlags = caching->Flags();
    caching->Execute(this);
}

void TAnimationDef::InitializeCaching(TMeshDef* AMesh)
{
    if (!AMesh)
        return;
    {
        const auto lock = EnterMonitor();
        if (!FBuffers)
            FBuffers = std::make_unique<TAnimationBuffers>();
        if (!AMesh->AsModel()) {
            auto buffer = std::make_unique<TAnimationBuffer>(AMesh, this);
            TAnimationBuffer* added = buffer.get();
            // A mesh baked before (its frames dropped by a frame-rate change) gets a new buffer.
            FBuffers->AddOrSetValue(AMesh, std::move(buffer));
            added->FBufferedFrames = 0;
            added->SetFrameCount(FFrameCount);
        }
        if (const TTransformDefList* children = AMesh->Children())
            for (const auto& child : *children)
                if (auto* mesh = dynamic_cast<TMeshDef*>(child.get()))
                    InitializeCaching(mesh);
    }
    SetState(TAnimationBufferingState::Started);
}

TAnimationBuffer* TAnimationDef::StartCaching(TMeshDef* AMesh)
{
    const auto lock = EnterMonitor();
    if (BufferingState() == TAnimationBufferingState::Ready || !FBuffers)
        return nullptr;
    const std::unique_ptr<TAnimationBuffer>* buffer = FBuffers->Find(AMesh);
    return buffer ? buffer->get() : nullptr;
}

void TAnimationDef::CacheFrame(TAnimationBuffer* ABuffer, const fmx::TVertexBuffer* AVertices,
                               const fmx::TIndexBuffer* AIndices, TAnimationCachingFlags AFlags)
{
    if (!ABuffer || !AVertices || !AIndices)
        return;
    const auto lock = EnterMonitor();
    const std::int32_t stored = ABuffer->FBufferedFrames;
    if (stored >= FFrameCount || static_cast<std::size_t>(stored) >= ABuffer->FFrames.size()) {
        SetState(TAnimationBufferingState::Cached);
        return;
    }
    SetState(TAnimationBufferingState::Caching);
    TMeshBufferObject& frame = *ABuffer->FFrames[static_cast<std::size_t>(stored)];
    const bool positions = AFlags.Contains(TAnimationCachingFlag::VertexPosition);
    const TMeshBufferComponent component = positions ? TMeshBufferComponent::Vertex : TMeshBufferComponent::All;
    if (!AFlags.Contains(TAnimationCachingFlag::Compressed))
        fmx::TThread::Synchronize(this, [&] { frame.PushData(component, AVertices); });
    else if (positions)
        frame.SetCompressed(component, TAnimationFrameCompression::Compress(fmx::TVertexFormat::Vertex, *AVertices));
    else
        frame.SetCompressed(component, TAnimationFrameCompression::Compress(
                                           AVertices->Buffer(), static_cast<std::int64_t>(AVertices->Size())));
    ABuffer->FBufferedFrames = stored + 1;
    if (ABuffer->FBufferedFrames >= FFrameCount)
        SetState(TAnimationBufferingState::Cached);
}

void TAnimationDef::StopCaching(TAnimationBuffer* ABuffer)
{
    if (!ABuffer)
        return;
    const auto lock = EnterMonitor();
    ABuffer->FIsBuffered = true;
}

void TAnimationDef::FinalizeCaching()
{
    SetState(TAnimationBufferingState::Ready);
}

void TAnimationDef::DiscardCaching()
{
    std::unique_ptr<TAnimationBuffers> buffers;
    const auto lock = EnterMonitor();
    buffers = std::move(FBuffers);
    SetState(TAnimationBufferingState::None);
}

TMeshBufferObject* TAnimationDef::GetNextCacheFrame(TMeshDef* AMesh, std::int32_t AFrame)
{
    try {
        // A frame asks with the canvas held, and a bake holds the monitor while its handlers run
        // (which may free a viewport, and take the canvas for that): the frame does not wait for
        // the monitor. Busy, it draws the mesh as skinning leaves it, as it does while no bake is
        // ready.
        const std::unique_lock lock(FMonitor, std::try_to_lock);
        if (!lock.owns_lock() || BufferingState() != TAnimationBufferingState::Ready || !FBuffers)
            return nullptr;
        const std::unique_ptr<TAnimationBuffer>* buffer = FBuffers->Find(AMesh);
        if (!buffer || (*buffer)->FFrames.empty())
            return nullptr;
        const TMeshBufferObjectList& frames = (*buffer)->FFrames;
        const std::size_t index = AFrame >= 0 && static_cast<std::size_t>(AFrame) < frames.size() ? AFrame : 0;
        TMeshBufferObject* frame = frames[index].get();
        // The mesh's copy as it is now: it may have been renewed since the frame was made.
        frame->SetStaticBuffer(AMesh->BufferObject());
        return frame;
    } catch (const std::exception& e) {
        fmx::Log::d("GetNextCacheFrame failed - %s", e.what());
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// Merging a stage's interpolators
//
// Per stage, the interpolators that play one of these roles (by class, subclasses included,
// and by exact path) become one matrix interpolator; the later of two for one role counts:
//
//   role                class                          path                   matrix
//   rotation (vector)   TVector3DInterpolatorDef       "RotationAngle.Vector"  R, its four parts as a quaternion
//   rotation (quat.)    TQuaternion3DInterpolatorDef   "Quaternion"            R
//   scale               TPoint3DInterpolatorDef        "Scale.Point"           S
//   position            TPoint3DInterpolatorDef        "Position.Point"        T
//   rotation (Euler)    TPoint3DInterpolatorDef        "RotationAngle.Point"   R from degrees
//
// The rotation is the vector's, else the quaternion's, else the Euler angles'. A merged key
// K = S x R x T is made at every time one of the used sources has a key, each source giving
// its key there or else its value at that time: between its keys interpolated, outside them
// its nearest key's, without keys the role's neutral value. K then goes through the callback,
// is inverted (InverseTransform), and is combined with the base B (the reference's local
// matrix, its global one with EvaluateGlobalTransform, the identity with AbsoluteKeyTransform
// or without a transform as reference): K x B, or B x K with InverseBaseTransform. With
// EqualBaseTransformCheck a first key equal to B (each element within 1e-4) drops B for the
// stage. The merged interpolator lasts as long as the longest source, at least 1 s; the
// sources are removed.

namespace {

template <typename T>
struct TRoleSample {
    T Value;
    float Time = 0;
    TInterpolationType Interpolation = TInterpolationType::Linear;
};

// The source's key at ATime, else its value there (see above).
template <typename T>
TRoleSample<T> SampleSource(const TInterpolatorDef<T>& ASource, float ATime, const T& ANeutral)
{
    TRoleSample<T> sample{ANeutral};
    const auto& keys = ASource.Keys();
    if (keys.empty())
        return sample;
    for (const auto& key : keys)
        if (key->Key() == ATime)
            return {key->Value(), key->Key(), key->Interpolation()};
    if (ASource.ComputeInterpolatedKey(ATime, sample.Time, sample.Interpolation, sample.Value))
        return sample;
    const TInterpolatorKeyDef<T>* nearest = keys.front().get();
    for (const auto& key : keys)
        if (std::fabs(key->Key() - ATime) < std::fabs(nearest->Key() - ATime))
            nearest = key.get();
    return {nearest->Value(), ATime, TInterpolationType::Linear};
}

template <typename T>
void AddKeyTimes(const TInterpolatorDef<T>* ASource, std::vector<float>& ATimes)
{
    if (ASource)
        for (const auto& key : ASource->Keys())
            ATimes.push_back(key->Key());
}

struct TStageSources {
    TVector3DInterpolatorDef* Vector = nullptr;
    TQuaternion3DInterpolatorDef* Quaternion = nullptr;
    TPoint3DInterpolatorDef* Euler = nullptr;
    TPoint3DInterpolatorDef* Position = nullptr;
    TPoint3DInterpolatorDef* Scale = nullptr;
    float Duration = 1;

    bool Any() const noexcept { return Vector || Quaternion || Euler || Position || Scale; }
};

TStageSources FindSources(const TAnimationStageDef& AStage)
{
    TStageSources sources;
    for (const auto& inter : AStage.Interpolators()) {
        bool matched = true;
        if (auto* vector = dynamic_cast<TVector3DInterpolatorDef*>(inter.get());
            vector && vector->Path() == "RotationAngle.Vector")
            sources.Vector = vector;
        else if (auto* quaternion = dynamic_cast<TQuaternion3DInterpolatorDef*>(inter.get());
                 quaternion && quaternion->Path() == "Quaternion")
            sources.Quaternion = quaternion;
        else if (auto* point = dynamic_cast<TPoint3DInterpolatorDef*>(inter.get());
                 point && point->Path() == "Scale.Point")
            sources.Scale = point;
        else if (point && point->Path() == "Position.Point")
            sources.Position = point;
        else if (point && point->Path() == "RotationAngle.Point")
            sources.Euler = point;
        else
            matched = false;
        if (matched)
            sources.Duration =
                std::max(sources.Duration, static_cast<const TCustomInterpolatorDef&>(*inter).Duration());
    }
    return sources;
}

fmx::TMatrix3D BaseTransform(const TAnimationStageDef& AStage)
{
    auto* reference = dynamic_cast<TTransformDef*>(AStage.Reference());
    if (!reference || AStage.KeyUnifyFlags().Contains(TKeyUnifyFlag::AbsoluteKeyTransform))
        return fmx::TMatrix3D::Identity;
    if (AStage.KeyUnifyFlags().Contains(TKeyUnifyFlag::EvaluateGlobalTransform))
        return reference->EvaluateGlobalTransformation();
    return reference->Transform();
}

bool NearlyEqual(const fmx::TMatrix3D& A, const fmx::TMatrix3D& B)
{
    for (int i = 0; i < 16; ++i)
        if (!(std::fabs(A.Data()[i] - B.Data()[i]) <= 1e-4f))
            return false;
    return true;
}

// Ascending, NaN last, each time once.
void SortTimes(std::vector<float>& ATimes)
{
    std::sort(ATimes.begin(), ATimes.end(), [](float a, float b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
    ATimes.erase(std::unique(ATimes.begin(), ATimes.end(),
                             [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }),
                 ATimes.end());
}

void MergeStage(TAnimationStageDef& AStage, const TStageSources& ASources, int AEulerOrder,
                const TUnifyInterpolatorTransformationProc& ACallback, TTransformationInterpolatorDef& AMerged)
{
    const TKeyUnifyFlags flags = AStage.KeyUnifyFlags();
    fmx::TMatrix3D base = BaseTransform(AStage);
    std::vector<float> times;
    if (ASources.Vector)
        AddKeyTimes(ASources.Vector, times);
    else if (ASources.Quaternion)
        AddKeyTimes(ASources.Quaternion, times);
    else
        AddKeyTimes(ASources.Euler, times);
    AddKeyTimes(ASources.Position, times);
    AddKeyTimes(ASources.Scale, times);
    SortTimes(times);

    for (std::size_t k = 0; k < times.size(); ++k) {
        const float t = times[k];
        fmx::TMatrix3D S = fmx::TMatrix3D::Identity;
        fmx::TMatrix3D R = fmx::TMatrix3D::Identity;
        fmx::TMatrix3D T = fmx::TMatrix3D::Identity;
        float keyTime = -1;
        TInterpolationType rotationInterpolation = TInterpolationType::Linear;
        TInterpolationType interpolation = TInterpolationType::Linear;
        bool interpolationSet = false;
        if (ASources.Vector) {
            const auto v = SampleSource(*ASources.Vector, t, fmx::TVector3D(0, 0, 0, 0));
            R = fmx::TQuaternion3D(v.Value.ToPoint3D(), v.Value.W).ToMatrix3D();
            keyTime = std::max(keyTime, v.Time);
            rotationInterpolation = v.Interpolation;
        } else if (ASources.Quaternion) {
            const auto q = SampleSource(*ASources.Quaternion, t, fmx::TQuaternion3D::Identity());
            R = q.Value.ToMatrix3D();
            keyTime = std::max(keyTime, q.Time);
            rotationInterpolation = q.Interpolation;
        } else if (ASources.Euler) {
            const auto e = SampleSource(*ASources.Euler, t, fmx::TPoint3D(0, 0, 0));
            R = Matrix3DFromMat3(EulerToRotationMatrix(e.Value, AEulerOrder));
            keyTime = std::max(keyTime, e.Time);
            rotationInterpolation = e.Interpolation;
        }
        if (ASources.Scale) {
            const auto s = SampleSource(*ASources.Scale, t, fmx::TPoint3D(1, 1, 1));
            S = fmx::TMatrix3D::CreateScaling(s.Value);
            keyTime = std::max(keyTime, s.Time);
            interpolation = s.Interpolation;
            interpolationSet = true;
        }
        if (ASources.Position) {
            const auto p = SampleSource(*ASources.Position, t, fmx::TPoint3D(0, 0, 0));
            T = fmx::TMatrix3D::CreateTranslation(p.Value);
            keyTime = std::max(keyTime, p.Time);
            if (!interpolationSet)
                interpolation = p.Interpolation;
            interpolationSet = true;
        }
        if (!interpolationSet)
            interpolation = rotationInterpolation;

        fmx::TMatrix3D K = (S * R) * T;
        if (ACallback)
            ACallback(&AStage, keyTime, K, interpolation);
        if (flags.Contains(TKeyUnifyFlag::InverseTransform))
            K = K.Inverse();
        if (k == 0 && flags.Contains(TKeyUnifyFlag::EqualBaseTransformCheck) && NearlyEqual(K, base))
            base = fmx::TMatrix3D::Identity;
        K = flags.Contains(TKeyUnifyFlag::InverseBaseTransform) ? base * K : K * base;
        AMerged.AddKey(keyTime, K, interpolation);
    }
}

} // namespace

void TAnimationDef::UnifyInterpolators(TUnifyInterpolatorOptions AOptions,
                                       const TUnifyInterpolatorTransformationProc& ACallback)
{
    int order = 0;
    for (int option = 0; option <= static_cast<int>(TUnifyInterpolatorOption::EulerXZY); ++option)
        if (AOptions.Contains(static_cast<TUnifyInterpolatorOption>(option))) {
            order = option;
            break;
        }
    for (const auto& stage : FStages) {
        TCustomDef* merged = nullptr;
        try {
            const TStageSources sources = FindSources(*stage);
            if (!sources.Any())
                continue;
            auto inter = std::make_unique<TTransformationInterpolatorDef>(stage.get());
            inter->SetId(fmx::Format("%s_transform_merged_%d", stage->Id(),
                                     static_cast<std::int64_t>(stage->Interpolators().size())));
            inter->SetDuration(sources.Duration);
            auto* matrices = inter.get();
            merged = stage->AddInterpolator(std::move(inter));
            MergeStage(*stage, sources, order, ACallback, *matrices);
            for (const TCustomDef* source :
                 {static_cast<TCustomDef*>(sources.Scale), static_cast<TCustomDef*>(sources.Position),
                  static_cast<TCustomDef*>(sources.Vector), static_cast<TCustomDef*>(sources.Quaternion),
                  static_cast<TCustomDef*>(sources.Euler)})
                if (source)
                    stage->RemoveInterpolator(source);
        } catch (const std::exception& e) {
            // A consumer must not apply a half-merged stage on top of its sources.
            if (merged)
                stage->RemoveInterpolator(merged);
            fmx::Log::d("failed to unify stage interpolators: %s\r\n%s", stage->Id(), e.what());
        }
    }
}

std::int64_t TAnimationDef::GetSize() const
{
    std::int64_t size = TCustomDef::GetSize() + static_cast<std::int64_t>(sizeof(TAnimationStageDefList));
    for (const auto& stage : FStages)
        size += stage->GetSize();
    return size;
}

TJSONObject TAnimationDef::ToJSON() const
{
    TJSONObject object = TCustomDef::ToJSON();
    TJSONArrayRef stages = object.AddArray("Stages", static_cast<std::uint32_t>(FStages.size()));
    for (const auto& stage : FStages)
        stages.Add(stage->ToJSON());
    return object;
}

void TAnimationDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    const TJSONValue stages = AValue.Get("Stages");
    if (!stages)
        return;
    // AddStage's check by a set of the ids held: a search of the list for each stage read
    // would grow with the square of the stages.
    std::unordered_set<std::string_view> ids;
    for (const auto& stage : FStages)
        ids.insert(stage->Id());
    for (const TJSONNode& node : stages.AsArray().Elements()) {
        const TJSONValue element = TJSONValue(&node).AsObject();
        auto stage = std::make_unique<TAnimationStageDef>(this);
        stage->FromJSON(AModel, element);
        ++LookupSteps();
        if (!ids.insert(stage->Id()).second)
            RaiseStageExists(*stage);
        FStages.push_back(std::move(stage));
    }
}

} // namespace zorvane
