#include "ThinSetup/controllers/IThinSetupController.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "ThinSetup/controllers/ErrorTransition.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "services/log/Logger.h"
#include "services/log/LoggerFilter.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QFile>
#include <QFileInfo>
#include <QState>

namespace Velmar {
namespace ThinSetup {

IThinSetupController::IThinSetupController(VelmarInstallDetails* installDetails, ThinSetupArgsParser* switches)
    : mInstallDetails(installDetails)
    , mSwitches(switches)
{
    registerThinSetupMetaTypes();
    qRegisterMetaType<ThinSetupControllerState>("Velmar::ThinSetup::ThinSetupControllerState");
    qRegisterMetaType<ThinSetupControllerState>("ThinSetupControllerState");
}

IThinSetupController::~IThinSetupController() = default;

void IThinSetupController::startThinSetupController()
{
    initialize();
    QStateMachine::start();
}

void IThinSetupController::initialize()
{
    if (mInitialized)
        return;
    mInitialized = true;
    initializeStates();
    initializeErrorTransitions();
    initializeTransitions();
    readBrandingConfiguration();
    initializeWorkers();
    if (!mSwitches || !mSwitches->flag(ThinSetupArgsParser::kElevated))
        recordStart();
}

void IThinSetupController::readBrandingConfiguration()
{
    const QString path = mSwitches ? mSwitches->value(ThinSetupArgsParser::kSetupConfig) : QString();
    if (path.isEmpty())
        return;
    if (!mBrandingConfiguration.parse(path)) {
        LOG_WARNING << "Unable to parse setup configuration.";
        return;
    }
    if (mBrandingConfiguration.found)
        emit brandingConfigurationFound(mBrandingConfiguration);
}

void IThinSetupController::recordStart()
{
    GetTelemetryInterface()->Metric_THINSETUP_START(mBrandingConfiguration.themeId.toUtf8().constData(),
                                                    commandLineForTelemetry().toUtf8().constData());
}

QString IThinSetupController::commandLineForTelemetry() const
{
    const QStringList arguments = mSwitches ? mSwitches->allArguments() : QStringList();
    return Velmar::Services::LoggerFilter::WithoutSecretPieces(arguments.join(QLatin1Char(' ')));
}

void IThinSetupController::initializeStates()
{
    for (int id = ThinSetupControllerState::kError; id <= ThinSetupControllerState::kCompleted; ++id) {
        auto* state = new QState(this);
        connect(state, &QState::entered, this, &IThinSetupController::onStateChange);
        mStatesById.insert(ThinSetupControllerState(id), state);
        mIdsByState.insert(state, ThinSetupControllerState(id));
    }
    setInitialStateId(ThinSetupControllerState::kReadyToStart);
}

void IThinSetupController::initializeErrorTransitions()
{
    auto* error = qobject_cast<QState*>(getState(ThinSetupControllerState::kError));
    auto* start = getState(ThinSetupControllerState::kReadyToStart);
    auto* canceling = getState(ThinSetupControllerState::kCanceling);
    if (!error)
        LOG_ERROR << "Critical State Machine failure.  Couldn't get Error state.";
    if (!start)
        LOG_ERROR << "Critical State Machine failure.  Couldn't get start state.";
    if (!canceling)
        LOG_ERROR << "Critical State Machine failure.  Couldn't get canceling state.";

    for (int id = ThinSetupControllerState::kReadyToStart; id <= ThinSetupControllerState::kPostInstall; ++id) {
        auto* state = qobject_cast<QState*>(getState(id));
        if (!state || !error)
            continue;
        auto* transition = new ErrorTransition(this, SIGNAL(ThinSetupController_error(Velmar::ThinSetup::ThinSetupError)));
        transition->setTargetState(error);
        state->addTransition(transition);
    }
    if (error && start)
        error->addTransition(this, &IThinSetupController::retryThinSetup, start);
    if (!canceling)
        return;
    if (error)
        error->addTransition(this, &IThinSetupController::cancelThinSetup, canceling);
    for (int id = ThinSetupControllerState::kReadyToStart; id <= ThinSetupControllerState::kPostInstall; ++id)
        if (auto* state = qobject_cast<QState*>(getState(id)))
            state->addTransition(this, &IThinSetupController::cancelThinSetup, canceling);
}

ThinSetupControllerState IThinSetupController::getCurrentState()
{
    return mCurrentState;
}

QAbstractState* IThinSetupController::getState(ThinSetupControllerState id)
{
    return mStatesById.value(id, nullptr);
}

void IThinSetupController::setInitialStateId(ThinSetupControllerState id)
{
    if (QAbstractState* state = getState(id))
        setInitialState(state);
}

void IThinSetupController::onStateChange()
{
    auto* state = qobject_cast<QState*>(sender());
    if (!state || !mIdsByState.contains(state))
        return;
    const ThinSetupControllerState next = mIdsByState.value(state);
    if (next == mCurrentState) {
        LOG_DEBUG << "Transition skipped as nextstate == currentState: " << next.toString();
        return;
    }
    if (mCurrentState.id() != ThinSetupControllerState::kInvalid)
        LOG_EVENT << "Transitioning from ThinSetup controller state " << mCurrentState.toString()
                  << " to ThinSetup controller state " << next.toString();
    mCurrentState = next;
    emit stateChanged(ThinSetupControllerState(mCurrentState));
}

void IThinSetupController::setEulaFilePath(const QString& path)
{
    std::lock_guard<std::mutex> lock(mEulaLock);
    mEulaFilePath = path;
}

QString IThinSetupController::eulaFilePath() const
{
    std::lock_guard<std::mutex> lock(mEulaLock);
    // A copy of its own for the caller's thread: a shared one would be released there while the
    // setter frees the text here, ordered only by Qt's reference count, which ThreadSanitizer
    // cannot see.
    return QString(mEulaFilePath.constData(), mEulaFilePath.size());
}

bool IThinSetupController::getEulaText(QByteArray& text)
{
    QFile file(eulaFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        ThinSetupError error(ThinSetupError::kFileReadError);
        error.code = static_cast<qint32>(file.error());
        THINSETUP_ERROR_CONTEXT(&error) << "Error reading client EULA file: " << file.fileName() << " ; "
                                        << file.errorString();
        emit ThinSetupController_error(error);
        return false;
    }
    text = file.readAll();
    return true;
}

QString IThinSetupController::getReleaseNotesUrl(QString version)
{
    const int lastDot = version.lastIndexOf(QLatin1Char('.'));
    if (lastDot >= 0)
        version.truncate(lastDot);
    const QString language = mInstallDetails ? mInstallDetails->language() : QString();
    return Velmar::Services::readSetting(Velmar::Services::SETTING_ReleaseNotesURL).toString().arg(version, language);
}

} // namespace ThinSetup
} // namespace Velmar
