#pragma once
// The interactive user the named-object layer reads (VELMAR_INTERACTIVE_USER), set for a test.

#include <cstdlib>
#include <string>

// Names the interactive user for the object's life ("" for none at all).
class ScopedInteractiveUser {
public:
    explicit ScopedInteractiveUser(const char* name)
    {
        if (const char* old = std::getenv("VELMAR_INTERACTIVE_USER")) {
            m_had = true;
            m_old = old;
        }
        ::setenv("VELMAR_INTERACTIVE_USER", name, 1);
    }
    ~ScopedInteractiveUser()
    {
        if (m_had)
            ::setenv("VELMAR_INTERACTIVE_USER", m_old.c_str(), 1);
        else
            ::unsetenv("VELMAR_INTERACTIVE_USER");
    }

private:
    bool m_had = false;
    std::string m_old;
};
