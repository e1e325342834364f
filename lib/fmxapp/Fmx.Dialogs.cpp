#include "Fmx.Dialogs.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace fmx {

namespace {

std::mutex HandlersLock;
TMessageBoxHandler MessageBoxHandler;
TOpenDialogHandler OpenDialogHandler;

void DefaultMessageBox(const std::string& AText)
{
    std::fprintf(stderr, "%s\n", AText.c_str());
    std::fflush(stderr);
}

} // namespace

void ShowMessage(const std::string& AText)
{
    TMessageBoxHandler handler;
    {
        const std::lock_guard lock(HandlersLock);
        handler = MessageBoxHandler;
    }
    if (handler)
        handler(AText);
    else
        DefaultMessageBox(AText);
}

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler AHandler)
{
    const std::lock_guard lock(HandlersLock);
    return std::exchange(MessageBoxHandler, std::move(AHandler));
}

TOpenDialogHandler SetOpenDialogHandler(TOpenDialogHandler AHandler)
{
    const std::lock_guard lock(HandlersLock);
    return std::exchange(OpenDialogHandler, std::move(AHandler));
}

FMX_IMPLEMENT_CLASS(TOpenDialog, "Fmx.Dialogs")
{
    b.Property("Title", &TOpenDialog::Title, &TOpenDialog::SetTitle);
    b.Property("DefaultExt", &TOpenDialog::DefaultExt, &TOpenDialog::SetDefaultExt);
    b.Property("Options", &TOpenDialog::Options, &TOpenDialog::SetOptions);
}

TOpenDialog::TOpenDialog(TComponent* AOwner) : TComponent(AOwner) {}

bool TOpenDialog::Execute()
{
    FFiles.clear();
    TOpenDialogHandler handler;
    {
        const std::lock_guard lock(HandlersLock);
        handler = OpenDialogHandler;
    }
    return handler && handler(*this) && !FFiles.empty();
}

} // namespace fmx
