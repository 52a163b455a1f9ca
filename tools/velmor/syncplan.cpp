/*
 * Decides, without touching disk or network, what a sync has to do for each item, and picks the
 * names that new and conflicting files get. The planning step joins three inputs by href: the
 * items the state knows, the server's changes and deletions, and the local files the state does
 * not know. Where both sides moved, it emits a compare or resolve action tagged with the kind of
 * conflict. That tag, with the policy, the mode and whether the contents match, then selects the
 * outcome. All functions depend on their arguments alone, so equal input gives an equal result.
 */
#include "syncplan.h"

#include "safename.h"

#include <QUrl>

namespace VelmorTool
{

namespace
{
/** RFC 3986 unreserved characters and "@": an href segment that no server or client spells another way. */
bool isPlainSegmentChar(QChar c)
{
    // Explicit ASCII ranges: QChar::isLetterOrNumber() would also accept letters such as "é",
    // which have to be percent-encoded in a URL.
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_' || u == '~'
        || u == '@';
}
} // namespace

QVector<SyncPlan::Action> SyncPlan::make(const Input &input)
{
    using Kind = Action::Kind;
    const bool twoWay = input.mode == SyncMode::TwoWay;
    QVector<Action> actions;
    // Only a guess at the size; the list grows when more known items need an action.
    actions.reserve(input.known.size() / 64 + input.unknownFiles.size() + input.serverChanged.size());

    for (const Known &item : input.known) {
        const auto changed = input.serverChanged.constFind(item.href);
        const bool serverChanged = changed != input.serverChanged.constEnd();
        // An href reported both changed and deleted counts as changed.
        const bool serverDeleted = !serverChanged && input.serverDeleted.contains(item.href);
        // With stored etag "1" and server etag "2", a local edit becomes Compare with "2"; had the
        // server not changed, it would become Modify with "1", the version the edit started from.
        const QString serverEtag = serverChanged ? *changed : item.etag;
        auto add = [&](Kind kind, const QString &etag, Conflict conflict = Conflict::None) {
            actions.append(Action{kind, item.href, item.file, etag, conflict});
        };
        switch (item.local) {
        case Known::Unchanged:
            // An item unchanged on both sides gets no action at all.
            if (serverChanged) {
                add(Kind::Fetch, serverEtag);
            } else if (serverDeleted) {
                add(Kind::RemoveLocal, item.etag);
            }
            break;
        case Known::Changed:
            if (serverDeleted) {
                // The mirror follows the server; two ways, the edit would be lost.
                add(twoWay ? Kind::Resolve : Kind::RemoveLocal, item.etag, twoWay ? Conflict::LocalChangedServerDeleted : Conflict::None);
            } else if (!twoWay) {
                add(Kind::Restore, serverEtag);
            } else if (serverChanged) {
                add(Kind::Compare, serverEtag, Conflict::BothChanged);
            } else {
                add(Kind::Modify, item.etag);
            }
            break;
        case Known::Deleted:
            if (serverDeleted) {
                // Gone on both sides, so only the state's entry is left to drop, in either mode.
                add(Kind::Forget, item.etag);
            } else if (!twoWay) {
                add(Kind::Restore, serverEtag);
            } else if (serverChanged) {
                add(Kind::Resolve, serverEtag, Conflict::LocalDeletedServerChanged);
            } else {
                add(Kind::DeleteRemote, item.etag);
            }
            break;
        }
    }

    // An unknown file where the server has an item the state does not know
    // either: the same item fetched by a run that stopped before it saved
    // the state, or one made on both sides under one name.
    QSet<QString> matched;
    for (const QString &file : input.unknownFiles) {
        const QString href = input.hrefOfUnknown.value(file);
        // A file without an href cannot match a server item and goes straight to the other branch.
        const auto changed = href.isEmpty() ? input.serverChanged.constEnd() : input.serverChanged.constFind(href);
        if (changed != input.serverChanged.constEnd()) {
            // Keeps the last loop from also fetching this item as new.
            matched.insert(href);
            actions.append(Action{Kind::Compare, href, file, *changed, Conflict::BothChanged});
        } else {
            actions.append(Action{twoWay ? Kind::Create : Kind::Leave, href, file, QString(), Conflict::None});
        }
    }

    QSet<QString> known;
    known.reserve(input.known.size());
    for (const Known &item : input.known) {
        known.insert(item.href);
    }
    for (auto it = input.serverChanged.constBegin(); it != input.serverChanged.constEnd(); ++it) {
        if (!known.contains(it.key()) && !matched.contains(it.key())) {
            // The file name stays empty because no local file belongs to the item yet.
            actions.append(Action{Kind::Fetch, it.key(), QString(), it.value(), Conflict::None});
        }
    }
    return actions;
}

SyncPlan::Resolution SyncPlan::resolve(Conflict conflict, ConflictPolicy policy, SyncMode mode, bool sameContent)
{
    // Tested before mode and policy: equal contents need no decision, even under Stop.
    if (conflict == Conflict::BothChanged && sameContent) {
        return Resolution::InStep;
    }
    if (mode == SyncMode::DownloadOnly) {
        // Only an unknown file meets a server item here; the file stays.
        return Resolution::Beside;
    }
    switch (policy) {
    case ConflictPolicy::Stop:
        return Resolution::Report;
    case ConflictPolicy::Server:
        return Resolution::TakeServer;
    case ConflictPolicy::Local:
        return Resolution::SendLocal;
    case ConflictPolicy::KeepBoth:
        // Nothing local to keep beside the server's version.
        return conflict == Conflict::LocalDeletedServerChanged ? Resolution::TakeServer : Resolution::KeepBoth;
    }
    return Resolution::Report;
}

// Returns an empty string when neither the file name nor the uid yields a usable href, which the
// caller has to handle.
QString SyncPlan::hrefForNewFile(const QString &file, const QString &uid, const QString &extension)
{
    bool plain = !file.isEmpty() && file.size() <= SafeName::MaxLength && !file.startsWith(QLatin1Char('.'));
    for (int i = 0; plain && i < file.size(); ++i) {
        plain = isPlainSegmentChar(file.at(i));
    }
    if (plain) {
        return file;
    }
    if (uid.isEmpty()) {
        return QString();
    }
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(uid, QByteArrayLiteral("@"))) + extension;
    return encoded.size() <= 2 * SafeName::MaxLength ? encoded : QString();
}

// For "a.ics" it tries "a.ics.conflict", then "a.ics.conflict-2", "a.ics.conflict-3" and so on.
// The result is not added to the taken names, so a caller wanting several must add each one
// itself.
QString SyncPlan::conflictName(const QString &file, const QSet<QString> &taken)
{
    QString name = file + QStringLiteral(".conflict");
    for (int n = 2; taken.contains(name); ++n) {
        name = file + QStringLiteral(".conflict-%1").arg(n);
    }
    return name;
}

} // namespace VelmorTool
