// Only the owner of the shared compiled headers: see tests/CMakeLists.txt.
#include "pch/WidgetTests.h"
