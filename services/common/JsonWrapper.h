#pragma once
// A JSON text as a tree of QVariant maps in which a value can be found by its key at any depth.
// Every scalar is kept as its text; arrays become maps keyed "0", "1", ...

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

namespace libjson {
class json;
struct json_value;
} // namespace libjson

namespace Velmar {
namespace Services {
namespace JsonUtil {

class JsonWrapper {
public:
    JsonWrapper();

    // Replaces the map with the members of the text's root object. False, with an empty map, when
    // the text does not parse.
    bool parse(const QByteArray& text);

    // The first value under `key`, depth first in ascending key order (so array entries come in
    // the order 0, 1, 10, 2); an invalid QVariant when there is none.
    QVariant search(const QString& key);

private:
    QVariant parseItem(libjson::json& json, libjson::json_value* value);
    QMap<QString, QVariant> parseObject(libjson::json& json, libjson::json_value* value);
    QMap<QString, QVariant> parseArray(libjson::json& json, libjson::json_value* value);
    QVariant search(const QMap<QString, QVariant>& map, const QString& key);

    QMap<QString, QVariant> mResult;
};

} // namespace JsonUtil
} // namespace Services
} // namespace Velmar
