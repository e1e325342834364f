#include "Fmx.StdCtrls.h"

#include <algorithm>

#include "Fmx.Dialogs.h"

namespace fmx {

FMX_IMPLEMENT_CLASS(TTextControl, "Fmx.StdCtrls")
{
    b.Property("Text", &TTextControl::Text, &TTextControl::SetText);
}

TTextControl::TTextControl(TComponent* AOwner) : TControl(AOwner) {}

void TTextControl::SetText(const std::string& AValue)
{
    if (FText == AValue)
        return;
    FText = AValue;
    Changed();
}

void TTextControl::Changed()
{
    Repaint();
    if (FOnChange)
        FOnChange(this);
}

FMX_IMPLEMENT_CLASS(TLabel, "Fmx.StdCtrls") {}

TLabel::TLabel(TComponent* AOwner) : TTextControl(AOwner)
{
    SetHitTest(false);
}

FMX_IMPLEMENT_CLASS(TGroupBox, "Fmx.StdCtrls") {}

FMX_IMPLEMENT_CLASS(TEdit, "Fmx.StdCtrls")
{
    b.Property("ReadOnly", &TEdit::ReadOnly, &TEdit::SetReadOnly);
}

FMX_IMPLEMENT_CLASS(TMemo, "Fmx.StdCtrls") {}

FMX_IMPLEMENT_CLASS(TCheckBox, "Fmx.StdCtrls")
{
    b.Property("IsChecked", &TCheckBox::IsChecked, &TCheckBox::SetIsChecked);
}

void TCheckBox::SetIsChecked(bool AValue)
{
    if (FIsChecked == AValue)
        return;
    FIsChecked = AValue;
    Changed();
}

void TCheckBox::Click()
{
    SetIsChecked(!FIsChecked);
    TTextControl::Click();
}

FMX_IMPLEMENT_CLASS(TListControl, "Fmx.StdCtrls")
{
    b.Property("ItemIndex", &TListControl::ItemIndex, &TListControl::SetItemIndex).Default(-1);
}

int TListControl::AddItem(const std::string& AItem)
{
    FItems.push_back(AItem);
    Repaint();
    return Count() - 1;
}

void TListControl::DeleteItem(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count())
        return;
    FItems.erase(FItems.begin() + AIndex);
    if (FItemIndex == AIndex)
        FItemIndex = -1;
    else if (FItemIndex > AIndex)
        --FItemIndex;
    Changed();
}

void TListControl::ClearItems()
{
    FItems.clear();
    FItemIndex = -1;
    Changed();
}

void TListControl::SetItemIndex(int AValue)
{
    const int index = std::clamp(AValue, -1, Count() - 1);
    if (index == FItemIndex)
        return;
    FItemIndex = index;
    Changed();
}

std::string TListControl::Selected() const
{
    return FItemIndex >= 0 && FItemIndex < Count() ? FItems[FItemIndex] : std::string();
}

FMX_IMPLEMENT_CLASS(TComboBox, "Fmx.StdCtrls") {}
FMX_IMPLEMENT_CLASS(TListBox, "Fmx.StdCtrls") {}

FMX_IMPLEMENT_CLASS(TButton, "Fmx.StdCtrls")
{
    b.Property("ModalResult", &TButton::ModalResult, &TButton::SetModalResult);
}

void TButton::Click()
{
    TTextControl::Click();
    if (FModalResult == mrNone)
        return;
    for (TFmxObject* parent = Parent(); parent != nullptr; parent = parent->Parent())
        if (auto* form = dynamic_cast<TForm*>(parent)) {
            form->SetModalResult(FModalResult);
            return;
        }
}

void RegisterStdControls()
{
    RegisterClasses({TLabel::StaticClass(), TGroupBox::StaticClass(), TEdit::StaticClass(), TMemo::StaticClass(),
                     TCheckBox::StaticClass(), TComboBox::StaticClass(), TListBox::StaticClass(),
                     TButton::StaticClass(), TOpenDialog::StaticClass()});
}

} // namespace fmx
