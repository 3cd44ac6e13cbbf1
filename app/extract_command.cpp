// The Extract command.
#include "app/main_window.h"

namespace orvex::app {

struct ExtractCommandState {};

void TMain_F::TBBtnExtractClick() {}

} // namespace orvex::app
