#pragma once
// The application layer's start-up: registers the classes of its units that forms may name
// (the standard controls, the open dialog). The units above the form reach the form through
// interfaces it owns (the default and cancel buttons through IDialogButton), so only this
// unit, the highest of the layer, names them all.

namespace fmx {

// Main thread, before the first form is read; idempotent.
void RegisterFmxAppLayer();

} // namespace fmx
