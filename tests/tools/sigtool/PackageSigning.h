#pragma once
// A package's list of its files, signed as the maker signs it; kept apart from the other signing
// fixtures, which the service's tests use beside their own build of the services library.

#include "SigningFixtures.h"

#include <QString>

#include <string>

namespace VelmarTest {

// Writes the maker's signed list of a package's files into the package tree `tree`: the package's
// `version` and the SHA-256 of every regular file and link below it (the list left out), signed by
// `signer` as the maker signs the lists of its packages (services/selfupdate/PackageFileList.h).
bool signPackageFileList(const std::string& tree, const Signer& signer, const QString& version);

} // namespace VelmarTest
