// The circuit breaker "selfupdate.json": reading and writing it, and its verdict on staged data of
// the target version.

#include "StagedTestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using StagedTest::exists;
using StagedTest::kTarget;
using StagedTest::Machine;
using StagedTest::readFile;
using StagedTest::writeFile;
using Velmar::ThinSetup::ThinSetupError;
using Velmar::ThinSetup::UpdateController;

TEST(CircuitBreaker, ReadsWhatItWrites)
{
    Machine machine;
    UpdateController::CircuitBreakerData& breaker = machine.controller().circuitBreaker;
    EXPECT_TRUE(breaker.readJson().isNoError());
    EXPECT_EQ(breaker.version, QString());
    EXPECT_EQ(breaker.attempts, 0);

    breaker.version = kTarget;
    breaker.attempts = 2;
    // Written where the setup's folder step has made the SelfUpdate folder.
    EXPECT_EQ(breaker.writeJson().type, ThinSetupError::kFileWriteError);
    QDir().mkpath(machine.selfUpdate());
    ASSERT_TRUE(breaker.writeJson().isNoError());
    int code = 0;
    VelmarTest::runShell("python3 -m json.tool '" + machine.breaker().toStdString() + "' >/dev/null", &code);
    EXPECT_EQ(code, 0);
    machine.restart();
    EXPECT_EQ(machine.controller().circuitBreaker.version, kTarget);
    EXPECT_EQ(machine.controller().circuitBreaker.attempts, 2);

    EXPECT_TRUE(machine.controller().circuitBreaker.removeJson().isNoError());
    EXPECT_FALSE(exists(machine.breaker()));
    EXPECT_EQ(machine.controller().circuitBreaker.attempts, 0);
}

TEST(CircuitBreaker, UnreadableFilesAreRemoved)
{
    const std::pair<const char*, QByteArray> cases[] = {
        {"not JSON", "attempted"},
        {"cut short", R"({"attemptedUpdate": {"version": "10.5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Machine machine;
        writeFile(machine.breaker(), c.second);
        const ThinSetupError error = machine.controller().circuitBreaker.readJson();
        EXPECT_EQ(error.type, ThinSetupError::kFileReadError);
        ASSERT_EQ(error.contexts.size(), 2);
        EXPECT_EQ(error.contexts[0]->message, "Unable to parse circuit breaker file from: " + machine.breaker());
        EXPECT_TRUE(error.contexts[1]->message.startsWith("JSON Parse Error: "));
        EXPECT_FALSE(exists(machine.breaker()));
    }
    // A file that cannot be opened: here a pipe, which must not make the read wait.
    Machine machine;
    QDir().mkpath(machine.selfUpdate());
    ASSERT_EQ(::mkfifo(QFile::encodeName(machine.breaker()).constData(), 0666), 0);
    const ThinSetupError error = machine.controller().circuitBreaker.readJson();
    EXPECT_EQ(error.type, ThinSetupError::kFileReadError);
    EXPECT_FALSE(exists(machine.breaker()));
}

TEST(CircuitBreaker, RefusesStagedDataAfterAnAttemptAtTheSameVersion)
{
    struct Case {
        const char* name;
        QString version;
        int attempts;
        bool disarmed;
        bool safe;
        bool breakerStays;
        bool manifestStays;
    };
    const Case cases[] = {
        {"attempted the target", kTarget, 1, false, false, true, false},
        {"attempted another version", "10.5.87.0", 1, false, true, false, true},
        {"no attempt at the target", kTarget, 0, false, true, true, true},
        {"disarmed", kTarget, 3, true, true, true, true},
        {"empty version", "", 4, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        writeFile(machine.manifest(), R"({"stagedUpdate": {"version": "10.5.86.45038"}})");
        UpdateController::CircuitBreakerData& breaker = machine.controller().circuitBreaker;
        breaker.version = c.version;
        breaker.attempts = c.attempts;
        ASSERT_TRUE(breaker.writeJson().isNoError());
        machine.controller().circuitBreakerArmed = !c.disarmed;
        machine.controller().stagedDataVersion = kTarget;
        EXPECT_EQ(machine.controller().safeToUseStagedData(), c.safe);
        EXPECT_EQ(exists(machine.breaker()), c.breakerStays);
        EXPECT_EQ(exists(machine.manifest()), c.manifestStays);
        if (!c.safe) {
            EXPECT_FALSE(machine.controller().circuitBreakerArmed);
            EXPECT_EQ(machine.controller().stagedDataVersion, QString());
            // Refused once, it does not refuse again in the same run.
            EXPECT_TRUE(machine.controller().safeToUseStagedData());
        }
    }
}

// Staged data refused by the breaker is not verified; with /Handoff the breaker is not asked.
TEST(CircuitBreaker, HandoffSkipsTheBreaker)
{
    for (bool handoff : {false, true}) {
        SCOPED_TRACE(handoff);
        Machine machine;
        machine.writeStaged({{"readme.txt", "hello"}});
        machine.record(kTarget);
        UpdateController::CircuitBreakerData& breaker = machine.controller().circuitBreaker;
        breaker.version = kTarget;
        breaker.attempts = 1;
        ASSERT_TRUE(breaker.writeJson().isNoError());
        machine.restart(handoff ? std::vector<std::string> {"/Handoff"} : std::vector<std::string> {});
        EXPECT_EQ(machine.controller().lookForStagedData(), handoff);
        EXPECT_EQ(exists(machine.manifest()), handoff);
        EXPECT_TRUE(exists(machine.breaker()));
    }
}
