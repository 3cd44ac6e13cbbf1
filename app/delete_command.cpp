// Delete entries and Save As.
#include "app/main_window.h"

namespace orvex::app {

void TMain_F::BitBtn6ClickmnuDelete1Click() {}
void TMain_F::mnuSaveAs1Click() {}

} // namespace orvex::app
