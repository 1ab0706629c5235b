#pragma once
// Signed files for the signature tests: the build-signed probe program and copies of it signed,
// unsigned or damaged in each way that the check has to refuse.

#include <string>
#include <vector>

namespace VelmarTest {

struct Signer {
    std::string certificate; // PEM
    std::string key;         // PEM
};

// The build's development signer.
Signer developmentSigner();

// A new self-signed signer in `dir` named `commonName`, allowed the extended key `usage`.
Signer makeSigner(const std::string& dir, const std::string& fileStem, const std::string& commonName,
                  const std::string& usage = "codeSigning");

// Signs `path` in place as the build signs its programs (velmar_sigtool sign).
bool signFile(const std::string& path, const Signer& signer);

// Splits a signed file into its body and DER signature (velmar_sigtool split).
bool splitSignedFile(const std::string& path, const std::string& body, const std::string& signature);

// How placeSignedCopy remakes a signed program.
struct CopyRecipe {
    bool stripDebug = false;                  // without its debugging sections
    std::vector<std::string> versionEntries;  // a version section of these entries; none keeps the build's
    bool sign = true;                         // signed again by the development signer
};

// Writes at `to` (mode 0755, replacing any file there) the body of the signed `program` as
// `recipe` makes it. Each build of a program is made once per build tree and recipe, and copied
// from the build cache (helpers/BuildCache.h) from then on: objcopy and signing cost seconds on the
// large programs, a copy a few milliseconds.
bool placeSignedCopy(const std::string& program, const std::string& to, const CopyRecipe& recipe);

// Copies `certificate` into <root>/trust, as the build's trust target does for the machine root.
bool trustCertificate(const std::string& root, const std::string& certificate);

// The probe program, signed by the build after its link step.
std::string signedProbe();

// Whether `openssl cms -verify -purpose any` accepts the signature of `path` with the
// certificates of `caFile` as trust anchors. False when the file does not split.
bool opensslVerifies(const std::string& path, const std::string& caFile);

enum class SignatureCase {
    Unsigned,
    DevelopmentSigned,
    OtherTrustedName,
    UntrustedSigner,
    NameDiffersInCase,
    ChangedByte,
    CutTrailer,
    NoCodeSigningUsage,
};

struct SignatureFixture {
    SignatureCase kind;
    const char* label;
    std::string path;
};

struct SignatureFixtures {
    std::vector<SignatureFixture> files;
    // Every certificate placed in <root>/trust, as one PEM bundle.
    std::string trustedBundle;
    std::string otherTrustedName;
    std::string caseVariantName;
};

// Makes one file per case in `dir` and trusts the development signer, the other trusted name,
// the case variant and the signer without code-signing usage in <root>/trust.
SignatureFixtures makeSignatureFixtures(const std::string& dir, const std::string& root);

} // namespace VelmarTest
