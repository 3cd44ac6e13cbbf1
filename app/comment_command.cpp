// Archive and entry comments.
#include "app/main_window.h"

namespace orvex::app {

struct CommentCommandState {};

void TMain_F::DisplayMainComment(bool) {}
bool TMain_F::CommentInArchive() {
    return false;
}
void TMain_F::mnuEditComment1Click() {}

} // namespace orvex::app
