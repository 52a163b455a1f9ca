#include "syncstate.h"

#include "atomicfile.h"
#include "safename.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace VelmorTool
{

namespace
{
constexpr int FormatVersion = 1;
}

QString SyncState::fileName()
{
    return QStringLiteral(".velmor-state.json");
}

QSet<QString> SyncState::folders() const
{
    QSet<QString> result;
    for (const CollectionState &collection : collections) {
        result.insert(collection.folder);
    }
    return result;
}

QByteArray SyncState::toJson() const
{
    QJsonObject collectionsObject;
    for (const CollectionState &collection : collections) {
        QJsonObject items;
        for (auto it = collection.items.cbegin(); it != collection.items.cend(); ++it) {
            items.insert(it.key(), QJsonObject{{QStringLiteral("file"), it->file}, {QStringLiteral("etag"), it->etag}});
        }
        collectionsObject.insert(collection.url,
                                 QJsonObject{
                                     {QStringLiteral("folder"), collection.folder},
                                     {QStringLiteral("protocol"), collection.protocol},
                                     {QStringLiteral("account"), collection.account},
                                     {QStringLiteral("ctag"), collection.ctag},
                                     {QStringLiteral("displayName"), collection.displayName},
                                     {QStringLiteral("color"), collection.color},
                                     {QStringLiteral("complete"), collection.complete},
                                     {QStringLiteral("items"), items},
                                 });
    }
    const QJsonObject root{{QStringLiteral("version"), FormatVersion}, {QStringLiteral("collections"), collectionsObject}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool SyncState::fromJson(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (document.isNull() || !document.isObject()) {
        *error = QStringLiteral("not a JSON object (%1)").arg(parseError.errorString());
        return false;
    }
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("version")).toInt() != FormatVersion) {
        *error = QStringLiteral("unknown format version %1").arg(root.value(QStringLiteral("version")).toVariant().toString());
        return false;
    }
    QMap<QString, CollectionState> loaded;
    QSet<QString> folders;
    const QJsonObject collectionsObject = root.value(QStringLiteral("collections")).toObject();
    for (auto it = collectionsObject.constBegin(); it != collectionsObject.constEnd(); ++it) {
        const QJsonObject object = it.value().toObject();
        CollectionState collection;
        collection.url = it.key();
        collection.folder = object.value(QStringLiteral("folder")).toString();
        collection.protocol = object.value(QStringLiteral("protocol")).toString();
        collection.account = object.value(QStringLiteral("account")).toString();
        collection.ctag = object.value(QStringLiteral("ctag")).toString();
        collection.displayName = object.value(QStringLiteral("displayName")).toString();
        collection.color = object.value(QStringLiteral("color")).toString();
        collection.complete = object.value(QStringLiteral("complete")).toBool();
        if (!SafeName::isSafe(collection.folder) || folders.contains(collection.folder)) {
            *error = QStringLiteral("collection %1 has an unsafe or repeated folder name").arg(collection.url);
            return false;
        }
        folders.insert(collection.folder);
        const QJsonObject items = object.value(QStringLiteral("items")).toObject();
        collection.items.reserve(items.size());
        QSet<QString> files;
        for (auto item = items.constBegin(); item != items.constEnd(); ++item) {
            const QJsonObject itemObject = item.value().toObject();
            const ItemState state{itemObject.value(QStringLiteral("file")).toString(), itemObject.value(QStringLiteral("etag")).toString()};
            if (!SafeName::isSafe(state.file) || files.contains(state.file)) {
                *error = QStringLiteral("item %1 has an unsafe or repeated file name").arg(item.key());
                return false;
            }
            files.insert(state.file);
            collection.items.insert(item.key(), state);
        }
        loaded.insert(collection.url, collection);
    }
    collections = loaded;
    return true;
}

bool SyncState::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.exists()) {
        collections.clear();
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QString reason;
    if (!fromJson(file.readAll(), &reason)) {
        *error = QStringLiteral("%1 is damaged: %2; remove it to sync from scratch").arg(path, reason);
        return false;
    }
    return true;
}

bool SyncState::save(const QString &path, QString *error) const
{
    return AtomicFile::write(path, toJson(), AtomicFile::Durable, error);
}

} // namespace VelmorTool
