#pragma once
// The process-wide part of the handle enumeration: its one-time set-up.

class NtQueryHelper {
public:
    NtQueryHelper() = delete;

    // Idempotent and safe from any thread; true once the native handle queries can be used.
    static bool init();
};
