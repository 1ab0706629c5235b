#include "SigningFixtures.h"

#include "helpers/BuildCache.h"
#include "helpers/TestEnvironment.h"
#include "helpers/VersionSection.h"

#include "oslayer/AtomicFile.h"
#include "oslayer/MachineRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include <sys/stat.h>

namespace VelmarTest {

namespace {

std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

bool run(const std::string& command)
{
    int rc = -1;
    const std::string output = runShell(command + " 2>&1", &rc);
    if (rc != 0)
        ADD_FAILURE() << command << " failed (" << rc << "): " << output;
    return rc == 0;
}

bool copyFile(const std::string& from, const std::string& to)
{
    std::string content;
    return oslayer::ReadWholeFile(from, content) == oslayer::ERROR_SUCCESS
           && oslayer::WriteFileAtomically(to, content, 0755) == oslayer::ERROR_SUCCESS;
}

bool appendFile(const std::string& from, const std::string& to)
{
    std::string content;
    return oslayer::ReadWholeFile(from, content) == oslayer::ERROR_SUCCESS
           && oslayer::UpdateFileAtomically(to, [&](std::string& existing, bool) {
                  existing += content;
                  return true;
              }) == oslayer::ERROR_SUCCESS;
}

bool editFile(const std::string& path, const std::function<void(std::string&)>& edit)
{
    return oslayer::UpdateFileAtomically(path, [&](std::string& content, bool) {
               edit(content);
               return true;
           }) == oslayer::ERROR_SUCCESS;
}

} // namespace

Signer developmentSigner() { return {VELMAR_DEV_CERTIFICATE, VELMAR_DEV_SIGNING_KEY}; }

Signer makeSigner(const std::string& dir, const std::string& fileStem, const std::string& commonName,
                  const std::string& usage)
{
    Signer signer {dir + "/" + fileStem + ".pem", dir + "/" + fileStem + ".key"};
    run(std::string(VELMAR_OPENSSL)
        + " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 -subj "
        + shellQuoted("/CN=" + commonName) + " -addext 'keyUsage=critical,digitalSignature'"
        + " -addext " + shellQuoted("extendedKeyUsage=" + usage) + " -keyout " + shellQuoted(signer.key)
        + " -out " + shellQuoted(signer.certificate));
    return signer;
}

bool signFile(const std::string& path, const Signer& signer)
{
    return run(shellQuoted(VELMAR_SIGTOOL) + " sign " + shellQuoted(path) + " " + shellQuoted(signer.certificate)
               + " " + shellQuoted(signer.key));
}

bool splitSignedFile(const std::string& path, const std::string& body, const std::string& signature)
{
    int rc = -1;
    runShell(shellQuoted(VELMAR_SIGTOOL) + " split " + shellQuoted(path) + " " + shellQuoted(body) + " "
                 + shellQuoted(signature) + " 2>/dev/null",
             &rc);
    return rc == 0;
}

namespace {

// The recipe applied to `program`, written at `to`.
bool makeSignedCopy(const std::string& program, const std::string& to, const CopyRecipe& recipe)
{
    const std::string body = to + ".body";
    const std::string signature = to + ".sig";
    const std::string next = to + ".next";
    bool ok = splitSignedFile(program, body, signature);
    std::remove(signature.c_str());
    if (ok && recipe.stripDebug) {
        int stripped = -1;
        runShell("objcopy --strip-debug " + shellQuoted(body) + " " + shellQuoted(next) + " 2>/dev/null", &stripped);
        ok = stripped == 0 && std::rename(next.c_str(), body.c_str()) == 0;
    }
    if (ok && !recipe.versionEntries.empty())
        ok = copyWithVersionSection(body, next, recipe.versionEntries) && std::rename(next.c_str(), body.c_str()) == 0;
    ok = ok && std::rename(body.c_str(), to.c_str()) == 0;
    ok = ok && (!recipe.sign || signFile(to, developmentSigner())) && ::chmod(to.c_str(), 0755) == 0;
    std::remove(body.c_str());
    std::remove(next.c_str());
    return ok;
}

} // namespace

bool placeSignedCopy(const std::string& program, const std::string& to, const CopyRecipe& recipe)
{
    std::string text = recipe.stripDebug ? "strip\n" : "keep\n";
    text += recipe.sign ? "signed\n" : "unsigned\n";
    for (const std::string& entry : recipe.versionEntries)
        text += entry + "\n";
    const Signer signer = developmentSigner();
    const std::string cached = cachedBuildFile("signed-copies/" + std::filesystem::path(program).filename().string(),
                                               {program, signer.certificate, signer.key}, text,
                                               [&](const std::string& path) { return makeSignedCopy(program, path, recipe); });
    return cached.empty() ? makeSignedCopy(program, to, recipe) : copyCachedFile(cached, to, 0755);
}

bool trustCertificate(const std::string& root, const std::string& certificate)
{
    const std::string folder = root + "/trust";
    return oslayer::CreateDirectories(folder)
           && copyFile(certificate, folder + "/" + certificate.substr(certificate.find_last_of('/') + 1));
}

std::string signedProbe() { return VELMAR_SIGNED_PROBE; }

bool opensslVerifies(const std::string& path, const std::string& caFile)
{
    const std::string body = path + ".body";
    const std::string signature = path + ".sig.der";
    if (!splitSignedFile(path, body, signature))
        return false;
    int rc = -1;
    runShell(std::string(VELMAR_OPENSSL) + " cms -verify -binary -inform DER -in " + shellQuoted(signature)
                 + " -content " + shellQuoted(body) + " -CAfile " + shellQuoted(caFile)
                 + " -purpose any -out /dev/null 2>/dev/null",
             &rc);
    return rc == 0;
}

SignatureFixtures makeSignatureFixtures(const std::string& dir, const std::string& root)
{
    SignatureFixtures fixtures;
    fixtures.otherTrustedName = "Northwind Software Ltd";
    fixtures.caseVariantName = "yarro entertainment s.a.";
    const Signer other = makeSigner(dir, "other", fixtures.otherTrustedName);
    const Signer caseVariant = makeSigner(dir, "case", fixtures.caseVariantName);
    // An accepted name, but a certificate nobody trusts.
    const Signer untrusted = makeSigner(dir, "untrusted", "Yarro Entertainment S.A.");
    const Signer mailOnly = makeSigner(dir, "mailonly", "Yarro Entertainment S.A.", "emailProtection");

    fixtures.trustedBundle = dir + "/trusted-bundle.pem";
    for (const std::string& cert : {developmentSigner().certificate, other.certificate,
                                    caseVariant.certificate, mailOnly.certificate}) {
        trustCertificate(root, cert);
        appendFile(cert, fixtures.trustedBundle);
    }

    const std::string unsignedBody = dir + "/unsigned";
    splitSignedFile(signedProbe(), unsignedBody, dir + "/probe.sig.der");
    const auto signedCopy = [&](const char* name, const Signer& signer) {
        const std::string path = dir + "/" + name;
        copyFile(unsignedBody, path);
        signFile(path, signer);
        return path;
    };
    const auto probeCopy = [&](const char* name, const std::function<void(std::string&)>& damage) {
        const std::string path = dir + "/" + name;
        copyFile(signedProbe(), path);
        editFile(path, damage);
        return path;
    };

    fixtures.files = {
        {SignatureCase::Unsigned, "unsigned", unsignedBody},
        {SignatureCase::DevelopmentSigned, "development-signed", signedProbe()},
        {SignatureCase::OtherTrustedName, "other trusted name", signedCopy("other", other)},
        {SignatureCase::UntrustedSigner, "untrusted signer", signedCopy("untrusted", untrusted)},
        {SignatureCase::NameDiffersInCase, "name differing only in case", signedCopy("case", caseVariant)},
        {SignatureCase::ChangedByte, "one changed byte",
         probeCopy("changed", [](std::string& c) { c[c.size() / 3] ^= 0x01; })},
        {SignatureCase::CutTrailer, "cut trailer", probeCopy("cut", [](std::string& c) { c.pop_back(); })},
        {SignatureCase::NoCodeSigningUsage, "signer without code-signing usage",
         signedCopy("mailonly", mailOnly)},
    };
    return fixtures;
}

} // namespace VelmarTest
