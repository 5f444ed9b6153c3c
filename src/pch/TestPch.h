#pragma once

// Precompiled for the headless tests.
#include "pch/CorePch.h"

#include <QtTest/QtTest>
