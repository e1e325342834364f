#pragma once
// Standard 2D controls for windows built in code: label, memo, group box, edit, check box,
// combo box, list box and button. They keep their state (text, items, selected index, checked,
// size, alignment, margins) and take clicks; the canvas draws no text, so they paint nothing
// but what a plain control paints.

#include <string>
#include <vector>

#include "Fmx.Controls.h"
#include "Fmx.Forms.h"

namespace fmx {

FMX_DEFINE_ENUM(TTextAlign, Center, Leading, Trailing)

// The space kept free around an aligned control.
struct TMargins {
    float Left = 0;
    float Top = 0;
    float Right = 0;
    float Bottom = 0;
    bool operator==(const TMargins&) const = default;
};

class TTextControl : public TControl {
    FMX_CLASS(TTextControl, TControl)
public:
    explicit TTextControl(TComponent* AOwner);

    const std::string& Text() const noexcept { return FText; }
    virtual void SetText(const std::string& AValue);
    const TMargins& Margins() const noexcept { return FMargins; }
    void SetMargins(const TMargins& AValue) noexcept { FMargins = AValue; }
    void SetMargins(float ALeft, float ATop, float ARight, float ABottom) noexcept
    {
        FMargins = {ALeft, ATop, ARight, ABottom};
    }
    const TNotifyEvent& OnChange() const noexcept { return FOnChange; }
    void SetOnChange(const TNotifyEvent& AValue) { FOnChange = AValue; }

protected:
    void Changed();

private:
    std::string FText;
    TMargins FMargins;
    TNotifyEvent FOnChange;
};

class TLabel : public TTextControl {
    FMX_CLASS(TLabel, TTextControl)
public:
    explicit TLabel(TComponent* AOwner);
    TTextAlign HorzTextAlign() const noexcept { return FHorzTextAlign; }
    void SetHorzTextAlign(TTextAlign AValue) noexcept { FHorzTextAlign = AValue; }
    TTextAlign VertTextAlign() const noexcept { return FVertTextAlign; }
    void SetVertTextAlign(TTextAlign AValue) noexcept { FVertTextAlign = AValue; }

private:
    TTextAlign FHorzTextAlign = TTextAlign::Leading;
    TTextAlign FVertTextAlign = TTextAlign::Center;
};

class TGroupBox : public TTextControl {
    FMX_CLASS(TGroupBox, TTextControl)
public:
    using TTextControl::TTextControl;
};

class TEdit : public TTextControl {
    FMX_CLASS(TEdit, TTextControl)
public:
    using TTextControl::TTextControl;
    bool ReadOnly() const noexcept { return FReadOnly; }
    void SetReadOnly(bool AValue) noexcept { FReadOnly = AValue; }

private:
    bool FReadOnly = false;
};

class TMemo : public TEdit {
    FMX_CLASS(TMemo, TEdit)
public:
    using TEdit::TEdit;
    float FontSize() const noexcept { return FFontSize; }
    void SetFontSize(float AValue) noexcept { FFontSize = AValue; }
    const std::string& FontFamily() const noexcept { return FFontFamily; }
    void SetFontFamily(const std::string& AValue) { FFontFamily = AValue; }

private:
    float FFontSize = 12;
    std::string FFontFamily;
};

class TCheckBox : public TTextControl {
    FMX_CLASS(TCheckBox, TTextControl)
public:
    using TTextControl::TTextControl;
    bool IsChecked() const noexcept { return FIsChecked; }
    void SetIsChecked(bool AValue);
    // A click toggles the box.
    void Click() override;

private:
    bool FIsChecked = false;
};

// A list of text items with one selected (-1: none).
class TListControl : public TTextControl {
    FMX_CLASS(TListControl, TTextControl)
public:
    using TTextControl::TTextControl;
    const std::vector<std::string>& Items() const noexcept { return FItems; }
    // Adds an item and answers its index.
    int AddItem(const std::string& AItem);
    // Removes the item; the selection follows (none when the selected one goes).
    void DeleteItem(int AIndex);
    void ClearItems();
    int Count() const noexcept { return static_cast<int>(FItems.size()); }
    int ItemIndex() const noexcept { return FItemIndex; }
    // Kept within -1 .. Count - 1.
    void SetItemIndex(int AValue);
    // The selected item's text; empty without one.
    std::string Selected() const;

private:
    std::vector<std::string> FItems;
    int FItemIndex = -1;
};

class TComboBox : public TListControl {
    FMX_CLASS(TComboBox, TListControl)
public:
    using TListControl::TListControl;
};

class TListBox : public TListControl {
    FMX_CLASS(TListBox, TListControl)
public:
    using TListControl::TListControl;
};

class TButton : public TTextControl {
    FMX_CLASS(TButton, TTextControl)
public:
    using TTextControl::TTextControl;
    // A result other than mrNone is given to the form when the button is clicked.
    TModalResult ModalResult() const noexcept { return FModalResult; }
    void SetModalResult(TModalResult AValue) noexcept { FModalResult = AValue; }
    // Fires OnClick, then hands the modal result to the form the button is on.
    void Click() override;

private:
    TModalResult FModalResult = mrNone;
};

// Registers the controls with the class registry (the application's Initialize runs it).
void RegisterStdControls();

} // namespace fmx
