#pragma once
// A listening Unix socket for tests that play a pipe's server.

#include <string>

namespace VelmarTest {

// Binds and listens at `path`, reaching its folder through a descriptor so that paths longer than
// a socket address work. The socket descriptor, or -1.
int listenUnixSocket(const std::string& path);

} // namespace VelmarTest
