#pragma once

// Precompiled for the widget libraries.
#include "pch/CorePch.h"

#include <QtWidgets/QtWidgets>
