// Drawing a list (a list box, or a list view with its columns) on the
// ncursesw screen.
#pragma once

#include "console/terminal/terminal_view.h"
#include "console/widgets/window.h"

// The list w in a frame at c, its column titles on top when it has columns,
// and its items scrolled so the selection stays in view. The focus shows on
// the selected item, or on the titles while none is selected.
void DrawList(const DWindow* w, const CellRect& c, bool focused);
