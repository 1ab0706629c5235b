#include "services/common/JsonWrapper.h"

#include "services/config/json.h"

namespace Velmar {
namespace Services {
namespace JsonUtil {

namespace {

QString textOf(const std::string& decoded)
{
    return QString::fromStdString(libjson::unquoted(decoded));
}

} // namespace

JsonWrapper::JsonWrapper() = default;

bool JsonWrapper::parse(const QByteArray& text)
{
    mResult.clear();
    // The tree refers to `text`, so it lives only while the text is sure to.
    libjson::json json;
    if (json.parse(text.constData()) < 0)
        return false;
    for (const auto& member : json.root())
        mResult.insert(textOf(member->getString(json.text(), false)), parseItem(json, &member->value));
    return true;
}

QVariant JsonWrapper::search(const QString& key)
{
    return search(mResult, key);
}

QVariant JsonWrapper::parseItem(libjson::json& json, libjson::json_value* value)
{
    if (value->isObject)
        return parseObject(json, value);
    if (value->isArray)
        return parseArray(json, value);
    return textOf(value->getString(json.text(), false));
}

QMap<QString, QVariant> JsonWrapper::parseObject(libjson::json& json, libjson::json_value* value)
{
    QMap<QString, QVariant> map;
    for (const auto& member : value->members)
        map.insert(textOf(member->getString(json.text(), false)), parseItem(json, &member->value));
    return map;
}

QMap<QString, QVariant> JsonWrapper::parseArray(libjson::json& json, libjson::json_value* value)
{
    QMap<QString, QVariant> map;
    for (std::size_t i = 0; i < value->elements.size(); ++i)
        map.insert(QString::number(i), parseItem(json, value->elements[i].get()));
    return map;
}

QVariant JsonWrapper::search(const QMap<QString, QVariant>& map, const QString& key)
{
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it.key() == key)
            return it.value();
        if (it.value().type() == QVariant::Map) {
            const QVariant found = search(it.value().toMap(), key);
            if (found.isValid())
                return found;
        }
    }
    return QVariant();
}

} // namespace JsonUtil
} // namespace Services
} // namespace Velmar
