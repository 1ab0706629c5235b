#include "services/rest/FerroUserResponses.h"

#include "services/common/XmlUtil.h"
#include "services/log/Logger.h"

#include <QDomDocument>
#include <QHash>
#include <QIODevice>

namespace Velmar {
namespace Services {

namespace XmlUtil = Velmar::Util::XmlUtil;

namespace {

// The document element, after checking its name; a null element (and a warning) otherwise.
QDomElement rootNamed(const QDomDocument& document, const QString& name)
{
    const QDomElement root = document.documentElement();
    if (root.tagName() != name) {
        LOG_WARNING << "Unexpected root element name: " << root.tagName();
        return QDomElement();
    }
    return root;
}

template <typename Scope>
void readUser(const Scope& scope, User& user)
{
    user.userId = XmlUtil::getLongLong(scope, QStringLiteral("userId"), 0);
    user.personaId = XmlUtil::getLongLong(scope, QStringLiteral("personaId"), 0);
    user.yarroId = XmlUtil::getString(scope, QStringLiteral("YarroID"), QString());
    user.firstName = XmlUtil::getString(scope, QStringLiteral("firstName"), QString());
    user.lastName = XmlUtil::getString(scope, QStringLiteral("lastName"), QString());
    user.email = XmlUtil::getString(scope, QStringLiteral("email"), QString());
}

QString childText(const QDomElement& parent, const QString& name)
{
    return parent.firstChildElement(name).text();
}

bool hasChild(const QDomElement& parent, const char* name)
{
    return !parent.firstChildElement(QLatin1String(name)).isNull();
}

} // namespace

UserResponse::UserResponse(AuthReply reply) : VelmarAuthServiceResponse(reply) {}

UserResponse::~UserResponse() = default;

bool UserResponse::parseSuccessBody(QIODevice* device)
{
    // An empty body is not a document either.
    QDomDocument document;
    if (!XmlUtil::parseDocument(document, device))
        return false;
    const QDomElement root = document.documentElement();
    if (root.tagName() == QLatin1String("users")) {
        for (QDomElement element = root.firstChildElement(QStringLiteral("user")); !element.isNull();
             element = element.nextSiblingElement(QStringLiteral("user"))) {
            User user;
            readUser(element, user);
            if (user.userId != 0)
                mUsers.append(user);
        }
        return true;
    }
    readUser(document, mUser);
    return mUser.userId != 0;
}

UserFriendsResponse::UserFriendsResponse(AuthReply reply) : VelmarAuthServiceResponse(reply) {}

UserFriendsResponse::~UserFriendsResponse() = default;

bool UserFriendsResponse::parseSuccessBody(QIODevice* device)
{
    QDomDocument document;
    if (!XmlUtil::parseDocument(document, device))
        return false;
    const QDomElement root = rootNamed(document, QStringLiteral("users"));
    if (root.isNull())
        return false;
    for (QDomElement element = root.firstChildElement(QStringLiteral("user")); !element.isNull();
         element = element.nextSiblingElement(QStringLiteral("user"))) {
        if (!hasChild(element, "userId") || !hasChild(element, "personaId") || !hasChild(element, "YarroID")) {
            mFriends.clear();
            return false;
        }
        UserFriendData entry;
        entry.userId = childText(element, QStringLiteral("userId")).toULongLong();
        entry.personaId = childText(element, QStringLiteral("personaId")).toULongLong();
        entry.yarroId = childText(element, QStringLiteral("YarroID"));
        const QString firstName = childText(element, QStringLiteral("firstName"));
        const QString lastName = childText(element, QStringLiteral("lastName"));
        if (!firstName.isEmpty() && !lastName.isEmpty()) {
            entry.firstName = firstName;
            entry.lastName = lastName;
        }
        mFriends.append(entry);
    }
    return true;
}

UserGamesResponseBase::UserGamesResponseBase(AuthReply reply) : VelmarAuthServiceResponse(reply) {}

UserGamesResponseBase::~UserGamesResponseBase() = default;

bool UserGamesResponseBase::parseSuccessBody(QIODevice*)
{
    return true;
}

UserGamesResponse::UserGamesResponse(AuthReply reply) : UserGamesResponseBase(reply) {}

UserGamesResponse::~UserGamesResponse() = default;

bool UserGamesResponse::parseSuccessBody(QIODevice* device)
{
    QDomDocument document;
    if (!XmlUtil::parseDocument(document, device))
        return false;
    const QDomElement root = rootNamed(document, QStringLiteral("productInfoList"));
    if (root.isNull())
        return false;
    for (QDomElement element = root.firstChildElement(QStringLiteral("productInfo")); !element.isNull();
         element = element.nextSiblingElement(QStringLiteral("productInfo"))) {
        if (!hasChild(element, "productId") || !hasChild(element, "displayProductName") ||
            (!hasChild(element, "imageServer") && !hasChild(element, "cdnAssetRoot"))) {
            mGames.clear();
            return false;
        }
        UserGameData game;
        game.productId = childText(element, QStringLiteral("productId"));
        game.displayProductName = childText(element, QStringLiteral("displayProductName"));
        game.cdnAssetRoot = childText(element, QStringLiteral("cdnAssetRoot"));
        game.imageServer = childText(element, QStringLiteral("imageServer"));
        game.backgroundImage = childText(element, QStringLiteral("backgroundImage"));
        game.packArtSmall = childText(element, QStringLiteral("packArtSmall"));
        game.packArtMedium = childText(element, QStringLiteral("packArtMedium"));
        game.packArtLarge = childText(element, QStringLiteral("packArtLarge"));
        QHash<QString, QString> overrides;
        const QDomElement software = element.firstChildElement(QStringLiteral("softwareList"));
        for (QDomElement entry = software.firstChildElement(QStringLiteral("software")); !entry.isNull();
             entry = entry.nextSiblingElement(QStringLiteral("software"))) {
            const QDomElement value = entry.firstChildElement(QStringLiteral("achievementSetOverride"));
            if (!value.isNull())
                overrides.insert(entry.attribute(QStringLiteral("softwarePlatform")), value.text());
        }
        game.achievementSetOverride = overrides.value(QStringLiteral("PCWIN"));
        mGames.append(game);
    }
    return true;
}

ShareAchievementsResponse::ShareAchievementsResponse(AuthReply reply) : VelmarAuthServiceResponse(reply) {}

ShareAchievementsResponse::~ShareAchievementsResponse() = default;

bool ShareAchievementsResponse::parseSuccessBody(QIODevice* device)
{
    QDomDocument document;
    if (!XmlUtil::parseDocument(document, device))
        return false;
    const QDomElement root = document.documentElement();
    mUserId = childText(root, QStringLiteral("userId"));
    mIsShareAchievements = childText(root, QStringLiteral("payload")) == QLatin1String("true");
    return true;
}

} // namespace Services
} // namespace Velmar
