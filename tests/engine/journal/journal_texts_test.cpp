// The texts journal records store (kinds of change, origins of versions): every team bundle holds
// them, so they never change, and a text this version does not write is read as unknown.

#include "engine/bundle/team_state.h"
#include "engine/journal/record_kind.h"

#include <QTest>

using namespace vantrel;
using namespace Qt::StringLiterals;

// Each slot checks one stored vocabulary both ways, text from value and value from text, and also
// checks how near misses are read.
class JournalTextsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recordKinds()
    {
        // Each pair ties a kind to the exact text records store; deletePermanently is stored as
        // "delete", so the text need not match the enumerator name.
        const QList<std::pair<RecordKind, QString>> stored{{RecordKind::create, u"create"_s},
                                                           {RecordKind::version, u"version"_s},
                                                           {RecordKind::revert, u"revert"_s},
                                                           {RecordKind::rename, u"rename"_s},
                                                           {RecordKind::nest, u"nest"_s},
                                                           {RecordKind::unnest, u"unnest"_s},
                                                           {RecordKind::trash, u"trash"_s},
                                                           {RecordKind::restore, u"restore"_s},
                                                           {RecordKind::deletePermanently, u"delete"_s},
                                                           {RecordKind::lock, u"lock"_s},
                                                           {RecordKind::editing, u"editing"_s},
                                                           {RecordKind::discard, u"discard"_s}};
        for (const auto& [kind, text] : stored) {
            QCOMPARE(toText(kind), text);
            // Reading the text back must give the same kind, so a text changed in only one of the
            // two functions fails here.
            QVERIFY(recordKindFromText(text) == kind);
        }
        // Matching is exact: a capital letter, a trailing space, the enumerator's own spelling, an
        // unlisted word or an empty string all read as unknown.
        for (const QString& other : {u"Create"_s, u"create "_s, u"deletePermanently"_s, u"archive"_s, QString()})
            QVERIFY2(recordKindFromText(other) == RecordKind::unknown, qPrintable(other));
        // unknown writes no text, so it only ever comes from reading.
        QVERIFY(toText(RecordKind::unknown).isEmpty());
    }

    void versionOrigins()
    {
        // The capital in "checkedIn" is part of the stored text; the lowercase form below is
        // rejected.
        const QList<std::pair<VersionOrigin, QString>> stored{{VersionOrigin::imported, u"imported"_s},
                                                              {VersionOrigin::checkedIn, u"checkedIn"_s},
                                                              {VersionOrigin::created, u"created"_s},
                                                              {VersionOrigin::reverted, u"reverted"_s}};
        for (const auto& [origin, text] : stored) {
            QCOMPARE(toText(origin), text);
            QVERIFY(versionOriginFromText(text) == origin);
        }
        // Unlike record kinds, origins have no unknown value: a text not listed reads as a result
        // that tests false.
        for (const QString& other : {u"checkedin"_s, u"merged"_s, QString()})
            QVERIFY2(!versionOriginFromText(other), qPrintable(other));
    }
};

QTEST_GUILESS_MAIN(JournalTextsTest)
#include "journal_texts_test.moc"
