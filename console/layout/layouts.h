// Every layout kind, for the dialogs that build layout trees.
#pragma once

#include "console/layout/form_layout.h"
#include "console/layout/grid_layout.h"
#include "console/layout/group_layout.h"
#include "console/layout/layout.h"
