#pragma once
// The social service's answers about users: a user record (one, or a list of them), another user's
// friends and games, and whether that user shares achievements. All are XML documents.

#include "services/rest/VelmarAuthServiceResponse.h"
#include "services/session/User.h"

#include <QList>
#include <QString>

namespace Velmar {
namespace Services {

struct UserFriendData {
    quint64 userId = 0;
    quint64 personaId = 0;
    QString yarroId;
    QString firstName;
    QString lastName;
};

struct UserGameData {
    QString productId;
    QString displayProductName;
    QString achievementSetOverride;
    QString cdnAssetRoot;
    QString imageServer;
    QString backgroundImage;
    QString packArtSmall;
    QString packArtMedium;
    QString packArtLarge;
};

class UserResponse : public VelmarAuthServiceResponse {
public:
    explicit UserResponse(AuthReply reply);
    ~UserResponse() override;

    const User& user() const { return mUser; }
    const QList<User>& users() const { return mUsers; }

protected:
    // <users> of <user> records, each kept when its id is not 0; any other document is one user,
    // read from the first element of each name, and needs an id.
    bool parseSuccessBody(QIODevice* device) override;

private:
    User mUser;
    QList<User> mUsers;
};

class UserFriendsResponse : public VelmarAuthServiceResponse {
public:
    explicit UserFriendsResponse(AuthReply reply);
    ~UserFriendsResponse() override;

    QList<UserFriendData> userFriends() const { return mFriends; }

protected:
    // A list with one record that lacks an id leaves nothing: half a friend list would read as
    // friends that are gone.
    bool parseSuccessBody(QIODevice* device) override;

private:
    QList<UserFriendData> mFriends;
};

class UserGamesResponseBase : public VelmarAuthServiceResponse {
public:
    explicit UserGamesResponseBase(AuthReply reply);
    ~UserGamesResponseBase() override = 0;

    virtual QList<UserGameData> userGames() const { return mGames; }

protected:
    bool parseSuccessBody(QIODevice* device) override;

    QList<UserGameData> mGames;
};

class UserGamesResponse : public UserGamesResponseBase {
public:
    explicit UserGamesResponse(AuthReply reply);
    ~UserGamesResponse() override;

protected:
    // <productInfoList> of <productInfo>; as with friends, one unusable game leaves none.
    bool parseSuccessBody(QIODevice* device) override;
};

class ShareAchievementsResponse : public VelmarAuthServiceResponse {
public:
    explicit ShareAchievementsResponse(AuthReply reply);
    ~ShareAchievementsResponse() override;

    bool isShareAchievements() const { return mIsShareAchievements; }
    QString userId() const { return mUserId; }

protected:
    bool parseSuccessBody(QIODevice* device) override;

private:
    bool mIsShareAchievements = false;
    QString mUserId;
};

} // namespace Services
} // namespace Velmar
