#pragma once
// A 2D control that shows 3D children the way a viewport does, without any rendering: it
// hands itself to the 3D children it receives, keeps the light list and counts requests
// for a frame. The context and cameras are whatever the test sets.

#include <algorithm>
#include <vector>

#include "Fmx.Controls3D.h"

namespace zvtest {

class TFakeViewport3D : public fmx::TControl, public fmx::IViewport3D {
public:
    explicit TFakeViewport3D(fmx::TComponent* AOwner) : fmx::TControl(AOwner) {}

    fmx::TContext3D* Context = nullptr;
    fmx::TCamera* Camera = nullptr;
    fmx::TCamera* CurrentCamera = nullptr;
    std::vector<fmx::TLight*> Lights;
    int RenderRequests = 0;
    // Where the viewport's own pixels start on the screen.
    fmx::TPointF ScreenOrigin;

    fmx::TFmxObject* GetObject() override { return this; }
    fmx::TContext3D* GetContext() override { return Context; }
    bool GetUsingDesignCamera() override { return Camera == nullptr; }
    fmx::TCamera* GetCamera() override { return Camera; }
    void SetCamera(fmx::TCamera* camera) override { Camera = camera; }
    fmx::TCamera* GetCurrentCamera() override { return CurrentCamera != nullptr ? CurrentCamera : Camera; }
    float GetViewportScale() override { return 1; }
    int GetLightCount() override { return static_cast<int>(Lights.size()); }
    fmx::TLight* GetLight(int index) override { return Lights.at(index); }
    void AddLight(fmx::TLight* light) override { Lights.push_back(light); }
    void RemoveLight(fmx::TLight* light) override
    {
        Lights.erase(std::remove(Lights.begin(), Lights.end(), light), Lights.end());
    }
    fmx::TPointF ScreenToLocal(const fmx::TPointF& point) override { return point - ScreenOrigin; }
    fmx::TPointF LocalToScreen(const fmx::TPointF& point) override { return point + ScreenOrigin; }
    void NeedRender() override { ++RenderRequests; }

protected:
    void DoAddObject(fmx::TFmxObject* AObject) override
    {
        fmx::TControl::DoAddObject(AObject);
        if (auto* control = dynamic_cast<fmx::TControl3D*>(AObject))
            control->SetNewViewport(this);
    }
    void DoInsertObject(int Index, fmx::TFmxObject* AObject) override
    {
        fmx::TControl::DoInsertObject(Index, AObject);
        if (auto* control = dynamic_cast<fmx::TControl3D*>(AObject))
            control->SetNewViewport(this);
    }
    void DoRemoveObject(fmx::TFmxObject* AObject) override
    {
        fmx::TControl::DoRemoveObject(AObject);
        if (auto* control = dynamic_cast<fmx::TControl3D*>(AObject))
            control->SetNewViewport(nullptr);
    }
};

} // namespace zvtest
