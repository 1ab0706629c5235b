#pragma once
// The certificates of the built-in trusted list as PEM texts: the maker's two online-services
// roots (from the PEM file named at configure time; empty when none was named) and the public CAs.

extern const char kSslBuiltinMakerRoots[];
extern const char kSslBuiltinPublicCas[];
