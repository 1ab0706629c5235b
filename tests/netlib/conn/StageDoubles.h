#pragma once
// Stand-ins, linked in place of the library's own, for the stages the connection layer starts:
// each counts its starts and stops and fails when told to.

namespace ConnTest {

struct Stages {
    int certResult = 0;
    int sslResult = 0;
    bool upnpFails = false;
    int certStarts = 0;
    int certStops = 0;
    int sslStarts = 0;
    int sslStops = 0;
    int upnpStarts = 0;
    int upnpStops = 0;
    char serviceName[128] = "";
};

Stages& stages();

} // namespace ConnTest
