// New archive and Add files.
#include "app/main_window.h"

namespace orvex::app {

struct WriteCommandState {};

void TMain_F::TBBtnNewClick() {}
void TMain_F::TBBtnAddClick() {}

} // namespace orvex::app
