#pragma once

// Precompiled for the widget tests.
#include "pch/UiPch.h"

#include <QtTest/QtTest>
