#pragma once
// The shared log recorder under the name these tests use.

#include "tests/helpers/LogRecorder.h"

using LogRecorder = VelmarTest::LogRecorder;
