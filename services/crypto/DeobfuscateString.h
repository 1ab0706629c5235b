#pragma once
// Restores a text constant that the program stores framed: 12 characters of header, the value,
// 12 characters of trailer. The setup program stores such values scrambled, the service program
// in the plain form that begins with the start marker; cmake/VelmarFramedConstants.cmake writes
// both forms and must use the same marker and key step as this routine.

#include <string>

// The plain value. A text shorter than the frame comes back unchanged.
std::string deobfuscateString(const std::string& stored);
