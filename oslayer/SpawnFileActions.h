#pragma once
// The file actions of one posix_spawn, destroyed with the object.

#include <spawn.h>

namespace oslayer {

// The first descriptor after standard input, output and error: a started program inherits none
// from here on (posix_spawn_file_actions_addclosefrom_np).
constexpr int kFirstNonStandardFd = 3;

struct SpawnFileActions {
    SpawnFileActions() { valid = ::posix_spawn_file_actions_init(&actions) == 0; }
    ~SpawnFileActions()
    {
        if (valid)
            ::posix_spawn_file_actions_destroy(&actions);
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    posix_spawn_file_actions_t actions;
    bool valid = false;
};

} // namespace oslayer
