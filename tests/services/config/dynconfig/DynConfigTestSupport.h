#pragma once
// What the configuration service's cases share: a configuration document, its encrypted file
// made by the openssl program, and a fresh service in a fresh machine (run inside
// SettingsTest::inFreshMachine).

#include <QByteArray>
#include <QString>

namespace DynConfigTest {

// The configuration file's cipher as the openssl program names it.
extern const char* const kOpensslKeyHex;

// A configuration document with the given ConnectionURLs entries (name, value pairs written as
// URL elements) and extra record elements.
QByteArray document(const QList<QPair<QString, QString>>& urls, const QString& records = QString());

// The document encrypted by `openssl enc -aes-128-ecb -base64`, on one line or wrapped.
QByteArray encrypted(const QByteArray& xml, bool oneLine);

// Makes the settings manager and the restricted-access-mode service and selects the environment.
void prepareMachine(const QString& environment);

// Where the service reads and writes the environment's file (its folder made).
QString configurationFile(const QString& fileName);

void writeFile(const QString& path, const QByteArray& content);
QByteArray readFile(const QString& path);

} // namespace DynConfigTest
