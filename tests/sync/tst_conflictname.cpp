#include "support/testenvironment.h"
#include "sync/conflictname.h"

#include <QFile>
#include <QSet>
#include <QTest>

// The conflict name as a name on disk: it always fits the 255 bytes a name
// may take, gives up whole characters only, and is numbered when the folder
// holds it already in any letter case.
class TestConflictName : public QObject
{
    Q_OBJECT

private:
    static QString stamp() { return QStringLiteral("2026년 6월 4일 9시 5분 3초"); }   // 32 bytes

    static QString repeated(const QString &unit, int times)
    {
        QString text;
        for (int i = 0; i < times; ++i)
            text += unit;
        return text;
    }

    // count different Hangul syllables, 3 bytes each.
    static QString syllables(int count)
    {
        QString text;
        for (int i = 0; i < count; ++i)
            text.append(QChar(0xAC00 + i * 7));
        return text;
    }

private Q_SLOTS:
    void name_data();
    void name();
};

void TestConflictName::name_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("expected");

    const QString tag = QStringLiteral("-") + stamp() + QStringLiteral(")");
    QTest::newRow("a short name") << "report" << "PC1" << "txt" << QStringList() << "report(PC1" + tag + ".txt";
    QTest::newRow("a folder or a file without suffix") << "photos.old" << "PC1" << "" << QStringList()
                                                       << "photos.old(PC1" + tag;
    QTest::newRow("a name with only a suffix") << "" << "PC1" << "profile" << QStringList() << "(PC1" + tag + ".profile";
    // "(PC1-" 5 + stamp 32 + ")" 1 + ".txt" 4 = 42 bytes; 213 are left, 71 syllables.
    QTest::newRow("83 Hangul syllables") << syllables(83) << "PC1" << "txt" << QStringList()
                                         << syllables(71) + "(PC1" + tag + ".txt";
    // Each syllable as three combining jamo (9 bytes): 23 whole syllables fit.
    const QString jamo = QString::fromUtf8("\u1100\u1161\u11A8");
    QTest::newRow("decomposed syllables stay whole") << repeated(jamo, 40) << "PC1" << "txt" << QStringList()
                                                     << repeated(jamo, 23) + "(PC1" + tag + ".txt";
    // Four bytes each, two UTF-16 units: 53 fit in 213 bytes.
    const QString emoji = QString::fromUtf8("\U0001F600");
    QTest::newRow("characters beyond 16 bits stay whole") << repeated(emoji, 60) << "PC1" << "txt" << QStringList()
                                                          << repeated(emoji, 53) + "(PC1" + tag + ".txt";
    // "(" + "-" + stamp + ")" 35 + ".txt" 4: 216 bytes for the owner, none for the base.
    QTest::newRow("an owner name too long") << "a" << syllables(100) << "txt" << QStringList()
                                            << "(" + syllables(72) + tag + ".txt";
    QTest::newRow("a suffix too long") << "a" << "PC1" << repeated("x", 250) << QStringList()
                                       << "(" + tag + "." + repeated("x", 219);
    QTest::newRow("taken in another letter case") << "report" << "PC1" << "txt"
                                                  << QStringList{"REPORT(pc1" + tag + ".TXT"}
                                                  << "report(PC1" + tag.chopped(1) + "-2).txt";
    QTest::newRow("taken, and its first number too")
        << "report" << "PC1" << "txt"
        << QStringList{"report(PC1" + tag + ".txt", "Report(PC1" + tag.chopped(1) + "-2).txt"}
        << "report(PC1" + tag.chopped(1) + "-3).txt";
    // The number's two bytes come off the base: 70 syllables.
    QTest::newRow("numbered and still within 255 bytes")
        << syllables(83) << "PC1" << "txt" << QStringList{syllables(71) + "(PC1" + tag + ".txt"}
        << syllables(70) + "(PC1" + tag.chopped(1) + "-2).txt";
}

void TestConflictName::name()
{
    QFETCH(QString, base);
    QFETCH(QString, owner);
    QFETCH(QString, suffix);
    QFETCH(QStringList, taken);
    QFETCH(QString, expected);

    QSet<QString> keys;
    for (const QString &name : taken)
        keys.insert(name.toCaseFolded());
    const ConflictNameParts parts{base, owner, stamp(), suffix};
    const QString name =
        makeConflictName(parts, [&keys](const QString &candidate) { return keys.contains(candidate.toCaseFolded()); });
    QCOMPARE(name, expected);
    QVERIFY2(QFile::encodeName(name).size() <= 255, qPrintable(QString::number(QFile::encodeName(name).size())));
}

TAVO_TEST_MAIN(TestConflictName)
#include "tst_conflictname.moc"
