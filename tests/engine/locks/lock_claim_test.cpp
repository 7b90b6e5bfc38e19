// The claim of a lock record (`locks/<bundle>.claim`) and the records a release moves aside: a
// claim left behind holds the lock for nobody known until a force unlock, a record whose read
// fails once moved aside goes back, and what this installation left aside is swept by a poll.

#include "engine/engine_errors.h"
#include "engine/locks/lock_files.h"
#include "engine/locks/lock_table.h"
#include "engine/storage/storage_error.h"
#include "support/engine_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <optional>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

const QString benId = QStringLiteral("CLIENT-BEN");
const UserIdentity ben{QStringLiteral("ben"), QStringLiteral("Ben Cutter"), QStringLiteral("host-ben")};

struct Locks {
    QTemporaryDir dir;
    QString folder = dir.path() + QStringLiteral("/locks");

    Locks() { QDir().mkpath(folder); }
    QString path(const IdFor<VersionBundle>& id, const QString& suffix = QStringLiteral(".lock")) const
    {
        return folder + QLatin1Char('/') + id.toString() + suffix;
    }
    static QByteArray record(const QString& client, const IdFor<VersionBundle>& initiator)
    {
        LockRecord record;
        record.clientId = client;
        record.userName = client.toLower();
        record.initiator = initiator;
        record.date = QDateTime::currentDateTimeUtc();
        return record.toJson();
    }
    // A name under which `client` moves a record of `id` aside.
    QString aside(const IdFor<VersionBundle>& id, const QString& client) const
    {
        return lock_files::asideName(path(id), lock_files::asideOwner(client));
    }
};

} // namespace

class LockClaimTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A client that ended while it held the claim left no record: nobody may take the lock
    // silently, the listing takes neither the claim nor what is in it for a record, and a force
    // unlock clears the claim (and what is in it) and takes the lock.
    void aClaimLeftBehindHoldsTheLockForNobodyKnown()
    {
        const Locks locks;
        const auto id = IdFor<VersionBundle>::make(), other = IdFor<VersionBundle>::make();
        QVERIFY(QDir().mkpath(locks.path(id, QStringLiteral(".claim"))));
        writeFile(locks.path(id, QStringLiteral(".claim/")) + other.toString() + QStringLiteral(".lock"),
                  Locks::record(QStringLiteral("CLIENT-ANA"), other));
        LockTable table(locks.folder, benId, ben);
        table.refresh();
        QVERIFY(!table.holder(id) && !table.holder(other));

        try {
            table.acquire({id}, id, LockTakeover::none);
            QFAIL("a lock whose claim was left behind was taken");
        } catch (const VersioningError& error) {
            QCOMPARE(error.kind(), VersioningError::Case::itemLocked);
            QVERIFY2(error.localizedDescription().contains(QStringLiteral("?")), qPrintable(error.localizedDescription()));
        }
        QVERIFY(!QFileInfo::exists(locks.path(id)));

        table.acquire({id}, id, LockTakeover::forceUnlock);
        QVERIFY(table.isMineNow(id, id));
        QVERIFY(!QFileInfo::exists(locks.path(id, QStringLiteral(".claim"))));
        table.refresh();
        QVERIFY(!table.holder(other));
        QCOMPARE(QDir(locks.folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{id.toString() + QStringLiteral(".lock")});

        // A claim prepared under a name of this installation's and never renamed into place (its
        // process ended first) is no claim, and the next look at the locks removes it.
        const QString prepared = lock_files::asideName(locks.path(other, QStringLiteral(".claim")),
                                                       lock_files::asideOwner(benId));
        writeFile(prepared + QLatin1Char('/') + lock_files::asideOwner(benId), "{}");
        table.refresh();
        QVERIFY(!QFileInfo::exists(prepared));
        QVERIFY(!table.holder(other));

        // One this installation left (a process of its client id that ended) is its own to clear.
        const auto own = IdFor<VersionBundle>::make();
        writeFile(locks.path(own, QStringLiteral(".claim/")) + lock_files::asideOwner(benId), {});
        table.acquire({own}, own, LockTakeover::none);
        QVERIFY(table.isMineNow(own, own));
        QVERIFY(!QFileInfo::exists(locks.path(own, QStringLiteral(".claim"))));

        // Only one that really is a left-over of this installation: not one that names nobody
        // (anybody may have left it, as an earlier version's note beside it says nothing of
        // whose it is), nor one of Ana's, nor one its own process holds (another thread's), nor
        // one made on another computer; but one of a process of Ben's that ended, and one this
        // process made and no longer holds (its removal refused by the share).
        const auto mine = IdFor<VersionBundle>::make();
        QCOMPARE(lock_files::makeClaim(locks.path(mine, QStringLiteral(".claim")), benId), 0);
        const QString marker = QStringLiteral(".claim/") + lock_files::asideOwner(benId);
        const QJsonObject made = QJsonDocument::fromJson(contentOf(locks.path(mine, marker))).object();
        QJsonObject ended = made; // by a process that no longer runs
        ended.insert(QStringLiteral("start"), QStringLiteral("0"));
        const auto with = [&](const QString& field, const QJsonValue& value) {
            QJsonObject changed = ended;
            changed.insert(field, value);
            return QJsonDocument(changed).toJson();
        };
        struct Case {
            std::optional<QByteArray> content;
            bool heldHere;
            bool left;
        };
        const QList<Case> claims{{std::nullopt, false, false},
                                 {with(QStringLiteral("client"), QStringLiteral("CLIENT-ANA")), false, false},
                                 {QJsonDocument(made).toJson(), true, false},
                                 {with(QStringLiteral("machine"), QStringLiteral("machine-id:elsewhere")), false, false},
                                 {QJsonDocument(ended).toJson(), false, true},
                                 {with(QStringLiteral("boot"), QStringLiteral("an-earlier-boot")), false, true},
                                 {QJsonDocument(made).toJson(), false, true}};
        for (const Case& claim : claims) {
            const auto claimed = IdFor<VersionBundle>::make();
            const QString path = locks.path(claimed, QStringLiteral(".claim"));
            QVERIFY(QDir().mkpath(path));
            writeFile(locks.path(claimed, QStringLiteral(".claim-intent-")) + lock_files::asideOwner(benId), {});
            if (claim.content)
                writeFile(locks.path(claimed, marker), *claim.content);
            std::optional<lock_files::Claim> held;
            if (claim.heldHere)
                held.emplace(path, lock_files::asideOwner(benId));
            if (!claim.left)
                QVERIFY_THROWS_EXCEPTION(VersioningError, table.acquire({claimed}, claimed, LockTakeover::none));
            else
                table.acquire({claimed}, claimed, LockTakeover::none);
            QCOMPARE(QFileInfo::exists(path), !claim.left);
            QCOMPARE(table.isMineNow(claimed, claimed), claim.left);
        }
    }

    // Taken over between the release's read and its move, then not readable aside: whose it is
    // can't be told, so it goes back, and the release fails rather than losing the lock.
    void aRecordMovedAsideThatDoesNotReadGoesBack()
    {
        const Locks locks;
        const auto id = IdFor<VersionBundle>::make();
        LockTable table(locks.folder, benId, ben);
        table.acquire({id}, id, LockTakeover::none);
        const QByteArray forced = Locks::record(QStringLiteral("CLIENT-ANA"), id);
        table.setAsideMovedForTesting([&](const QString& aside) {
            writeFile(aside, forced);
            throw StorageError::fromErrno(EIO, aside, QStringLiteral("read"));
        });
        QVERIFY_THROWS_EXCEPTION(StorageError, table.release({id}, id));
        QCOMPARE(contentOf(locks.path(id)), forced);
        QCOMPARE(QDir(locks.folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    // Records this installation moved aside and could not remove (a reader held them open) go at
    // a poll: its own given up, another's put back where its lock is free, removed where the lock
    // was taken anew. Another installation's names are left to it.
    void aPollSweepsWhatThisInstallationLeftAside()
    {
        const Locks locks;
        const auto given = IdFor<VersionBundle>::make(), free = IdFor<VersionBundle>::make(),
                   taken = IdFor<VersionBundle>::make();
        writeFile(locks.aside(given, benId), Locks::record(benId, given));
        const QByteArray anas = Locks::record(QStringLiteral("CLIENT-ANA"), free);
        writeFile(locks.aside(free, benId), anas);
        writeFile(locks.aside(taken, benId), Locks::record(QStringLiteral("CLIENT-ANA"), taken));
        writeFile(locks.path(taken), Locks::record(QStringLiteral("CLIENT-CID"), taken));
        const QString others = locks.aside(given, QStringLiteral("CLIENT-CID"));
        writeFile(others, Locks::record(QStringLiteral("CLIENT-CID"), given));

        LockTable table(locks.folder, benId, ben);
        table.refresh();
        QCOMPARE(contentOf(locks.path(free)), anas);
        QVERIFY(!QFileInfo::exists(locks.path(given)));
        QStringList left = QDir(locks.folder).entryList(QDir::Files | QDir::Hidden);
        left.sort();
        QStringList expected{QFileInfo(others).fileName(), free.toString() + QStringLiteral(".lock"),
                             taken.toString() + QStringLiteral(".lock")};
        expected.sort();
        QCOMPARE(left, expected);
        QCOMPARE(table.readNow(taken)->clientId, QStringLiteral("CLIENT-CID"));
    }
};

QTEST_GUILESS_MAIN(LockClaimTest)
#include "lock_claim_test.moc"
