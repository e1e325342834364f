/*
 * Registers the standard controls through their own unit, then the open dialog.
 */
#include "Fmx.FmxApp.Startup.h"

#include "Fmx.Dialogs.h"
#include "Fmx.StdCtrls.h"

namespace fmx {

void RegisterFmxAppLayer()
{
    RegisterStdControls();
    RegisterClass(TOpenDialog::StaticClass());
}

} // namespace fmx
