#pragma once
// The certificates both senders meet over https: a post reaches only a server whose certificate a
// listed CA vouches for and that names the address it was reached at.

#include "helpers/TestCertificates.h"

#include <vector>

struct HttpsTrustCase {
    const char* name;
    const VelmarTest::TestCertificate& certificate;
    bool trustTestCa;
    int posts; // requests the server receives
};

inline std::vector<HttpsTrustCase> httpsTrustCases()
{
    const auto& certificates = VelmarTest::TestCertificates::instance();
    return {
        {"trusted, for 127.0.0.1", certificates.valid(), true, 1},
        {"no trusted CA", certificates.valid(), false, 0},
        {"for another host", certificates.wrongHost(), true, 0},
    };
}
