// How many pictures a full turn needs, from the text of the lens field.

#include "panel/TextNumbers.h"
#include "preview/LensMaths.h"

#include <QtTest>

using namespace quorbel;

class TestLensMaths : public QObject {
    Q_OBJECT

private slots:
    void imageCountFromLensText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lensMm");
        QTest::addColumn<int>("imageCount");
        // An unreadable field reads as 0 mm: 11.1 / 0 is infinite, a right angle, 4 pictures.
        QTest::newRow("empty") << "" << 0 << 4;
        QTest::newRow("abc") << "abc" << 0 << 4;
        QTest::newRow("lone minus") << "-" << 0 << 4;
        QTest::newRow("0") << "0" << 0 << 4;
        QTest::newRow("1") << "1" << 1 << 4;
        QTest::newRow("2") << "2" << 2 << 5;
        QTest::newRow("10") << "10" << 10 << 8;
        QTest::newRow("17") << "17" << 17 << 12;
        QTest::newRow("18") << "18" << 18 << 12;
        QTest::newRow("18mm") << "18mm" << 18 << 12;
        QTest::newRow("20") << "20" << 20 << 13;
        QTest::newRow("24") << "24" << 24 << 16;
        // 180/pi in place of the program's degree factor would give 31 here.
        QTest::newRow("50") << "50" << 50 << 32;
        QTest::newRow("100") << "100" << 100 << 63;
        QTest::newRow("200") << "200" << 200 << 126;
        QTest::newRow("572") << "572" << 572 << 360;
        QTest::newRow("573") << "573" << 573 << 361;
        QTest::newRow("-18") << "-18" << -18 << -12;
        // Extremes of the field still give a number, never a crash or an overflow.
        QTest::newRow("largest int") << "2147483647" << 2147483647 << 1352893270;
        QTest::newRow("beyond 32 bits") << "99999999999" << 2147483647 << 1352893270;
    }
    void imageCountFromLensText()
    {
        QFETCH(QString, text);
        QFETCH(int, lensMm);
        QFETCH(int, imageCount);
        const int readLens = leadingInt(text);
        QCOMPARE(readLens, lensMm);
        QCOMPARE(imageCountForLens(readLens, 0.1f), imageCount);
    }
};

QTEST_GUILESS_MAIN(TestLensMaths)
#include "tst_lensmaths.moc"
