#include "app_hooks.h"

namespace lum {

void draw_tools_menu(bool, AppState&, bool) {}

}  // namespace lum
