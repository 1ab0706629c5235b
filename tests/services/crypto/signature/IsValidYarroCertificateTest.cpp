// The code-signature check: only a file signed by a trusted signer with an accepted name passes,
// and every refusal says why in the log.
#include "../LogRecorder.h"
#include "SigningFixtures.h"
#include "helpers/TestEnvironment.h"

#include "services/crypto/CryptoService.h"
#include "services/platform/SignerCertificate.h"

#include <gtest/gtest.h>

#include <map>

using Velmar::Services::CryptoService;
using Velmar::Services::LogError;
using Velmar::Services::LogEvent;
using Velmar::Services::LogMsgType;
using VelmarTest::SignatureCase;

namespace {

TEST(IsValidYarroCertificate, OnlyTheTrustedAcceptedSignerPasses)
{
    VelmarTest::ScopedMachineRoot root;
    const VelmarTest::SignatureFixtures fixtures =
        VelmarTest::makeSignatureFixtures(VelmarTest::makeTempDir("signature"), root.path());

    const QString invalid = "Embedded signature missing or invalid for file: ";
    const QString wrongName = "Certificate was valid but incorrect subject name (i.e. wrong certificate) for file: ";
    struct Expected {
        bool valid;
        LogMsgType level;
        QString prefix;
        QString suffix;
    };
    const std::map<SignatureCase, Expected> expected = {
        {SignatureCase::Unsigned, {false, LogError, invalid, {}}},
        {SignatureCase::DevelopmentSigned, {true, LogEvent, "The file has a valid Yarro certificate: ", {}}},
        {SignatureCase::OtherTrustedName,
         {false, LogError, wrongName, " Subject name: " + QString::fromStdString(fixtures.otherTrustedName)}},
        {SignatureCase::UntrustedSigner, {false, LogError, invalid, {}}},
        {SignatureCase::NameDiffersInCase,
         {false, LogError, wrongName, " Subject name: " + QString::fromStdString(fixtures.caseVariantName)}},
        {SignatureCase::ChangedByte, {false, LogError, invalid, {}}},
        {SignatureCase::CutTrailer, {false, LogError, invalid, {}}},
        {SignatureCase::NoCodeSigningUsage, {false, LogError, invalid, {}}},
    };
    ASSERT_EQ(fixtures.files.size(), expected.size());
    for (const auto& file : fixtures.files) {
        SCOPED_TRACE(file.label);
        const Expected& want = expected.at(file.kind);
        const QString path = QString::fromStdString(file.path);
        LogRecorder log;
        EXPECT_EQ(CryptoService::isValidYarroCertificate(path), want.valid);
        const auto entries = log.take();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].first, want.level);
        EXPECT_EQ(entries[0].second, want.prefix + path + want.suffix);
    }
}

TEST(IsValidYarroCertificate, SignerLookupNeedsAnEmbeddedSignature)
{
    VelmarTest::ScopedMachineRoot root;
    EXPECT_TRUE(Velmar::Services::PlatformService::signerCertificate(
        QString::fromStdString(VelmarTest::signedProbe())));
    EXPECT_FALSE(Velmar::Services::PlatformService::signerCertificate(root.path().c_str() + QString("/none")));
}

TEST(IsValidYarroCertificate, BuiltProgramsVerify)
{
    const QStringList programs = QString(VELMAR_SIGNED_PROGRAMS).split(':', Qt::SkipEmptyParts);
    if (programs.isEmpty())
        GTEST_SKIP() << "neither program is part of this build yet";
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(VelmarTest::trustCertificate(root.path(), VelmarTest::developmentSigner().certificate));
    for (const QString& program : programs)
        EXPECT_TRUE(CryptoService::isValidYarroCertificate(program)) << program.toStdString();
}

} // namespace
