// Share modes of the stand-in layer.
#include "oslayer/ErrorMapping.h"
#include "oslayer/ShareMode.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace oslayer;

TEST(ShareMode, SecondHolderIsRefusedUntilTheFirstCloses)
{
    const std::string path = VelmarTest::makeTempDir() + "/held.txt";
    const int first = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    const int second = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(DenyFileSharing(first), ERROR_SUCCESS);
    EXPECT_EQ(DenyFileSharing(first), ERROR_SUCCESS) << "the holder may ask again";
    EXPECT_EQ(DenyFileSharing(second), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    ::close(first);
    EXPECT_EQ(DenyFileSharing(second), ERROR_SUCCESS);
    ::close(second);

    const int readOnly = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(DenyFileSharing(readOnly), ERROR_INVALID_HANDLE) << "needs a descriptor for writing";
    ::close(readOnly);
    EXPECT_EQ(DenyFileSharing(-1), ERROR_INVALID_HANDLE);
}
