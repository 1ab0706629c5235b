#include "PatchTestSupport.h"

#include <gtest/gtest.h>

using namespace Yarro::Patch;
using namespace PatchTest;

TEST(PatchLibrary, Placeholder)
{
}
