// The panel's tables and log without any widget: exposure codes, shooting-mode texts, the
// bracket layout, the log at and past its capacity, the minimised icon's place, the templates.

#include "camera/CameraCodes.h"
#include "session/PanelTables.h"
#include "session/StatusLog.h"
#include "res/DialogTemplate.h"

#include <QtTest>

#include <set>

using namespace quorbel;
using res::ItemList;

// Makes the enum known to Qt's meta-type system, through which addColumn and QFETCH store a column
// and check its type. The macro has to stand at global scope, outside any namespace, hence the
// fully qualified name.
Q_DECLARE_METATYPE(quorbel::res::ItemList)

class TestPanelLogic : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs exposureCodes once for each row added here, pairing the two by the _data
    // suffix, so both have to be renamed together.
    void exposureCodes_data()
    {
        QTest::addColumn<ItemList>("list");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("label");
        QTest::addColumn<qint64>("code");  // -1: nothing is sent

        // The values are streamed in the order of the addColumn calls above. The row's name is
        // label and position, such as "F5.6 4", which is what a failure prints.
        const auto row = [](ItemList list, int position, const char* label, qint64 code) {
            QTest::addRow("%s %d", label, position) << list << position << QString::fromUtf8(label) << code;
        };
        const ItemList A = ItemList::Aperture;
        row(A, 0, "F3.5", 0x24); row(A, 1, "F4.0", 0x28); row(A, 2, "F4.5", 0x2B);
        row(A, 3, "F5.0", 0x2D); row(A, 4, "F5.6", 0x30); row(A, 5, "F6.3", 0x33);
        row(A, 6, "F7.1", 0x35); row(A, 7, "F8.0", 0x38); row(A, 8, "F9.0", 0x3B);
        row(A, 9, "F10", 0x3D); row(A, 10, "F11", 0x40); row(A, 11, "F13", 0x44);
        row(A, 12, "F14", 0x45); row(A, 13, "F16", 0x48); row(A, 14, "F18", 0x4B);
        // The label at position 17 is one blank, not an empty string, so it is still compared with
        // the list's own text.
        row(A, 15, "F20", 0x4D); row(A, 16, "F22", 0x50); row(A, 17, " ", 0x53);
        // With no selection the aperture still yields a code, 0x30, the same as position 4 (F5.6).
        // The other lists here yield nothing at -1.
        row(A, -1, "", 0x30);
        const ItemList Q = ItemList::ImageQuality;
        row(Q, 0, "Small normal", 0x02120000); row(Q, 1, "Small fine", 0x02130000);
        row(Q, 2, "Medium normal", 0x01120000); row(Q, 3, "Medium fine", 0x01130000);
        row(Q, 4, "Large Normal", 0x00120000); row(Q, 5, "Large fine", 0x00130000);
        row(Q, 6, "Large RAW", 0x00640013); row(Q, 7, "RAW", 0x00640F0F);
        row(Q, -1, "", -1);
        const ItemList W = ItemList::WhiteBalance;
        // These codes do not follow the positions: Shade, third in the list, has code 8, and from
        // Cloudy on the code is one less than the position. Reordering the labels would therefore
        // need the codes moved with them.
        row(W, 0, "Auto", 0); row(W, 1, "Daylight", 1); row(W, 2, "Shade", 8); row(W, 3, "Cloudy", 2);
        row(W, 4, "Tugsten", 3); row(W, 5, "White Fluoresent", 4); row(W, 6, "Flash", 5); row(W, 7, "Custom", 6);
        row(W, -1, "", -1);
        const ItemList M = ItemList::Metering;
        row(M, 0, "Evaluative", 3); row(M, 1, " Partial", 4); row(M, 2, " Center-weighted", 5);
        row(M, -1, "", -1);
        const ItemList I = ItemList::Iso;
        row(I, 0, "100", 0x48); row(I, 1, "200", 0x50); row(I, 2, "400", 0x58); row(I, 3, "800", 0x60);
        row(I, 4, "1600", 0x68);
        // Position 5 is one past the last ISO entry and must yield nothing, just as -1 does.
        row(I, -1, "", -1); row(I, 5, "", -1);
    }
    void exposureCodes()
    {
        QFETCH(ItemList, list);
        QFETCH(int, position);
        QFETCH(QString, label);
        QFETCH(qint64, code);

        // An empty result is turned into -1 to fit the table's single code column. No row has a
        // negative code of its own, so the two cannot be confused.
        const auto sent = session::exposureCode(list, position);
        QCOMPARE(sent ? qint64(*sent) : -1, code);
        // Labels are compared character for character, leading blanks and spelling included. Rows
        // outside the list carry an empty label and skip this check.
        if (position >= 0 && !label.isEmpty())
            QCOMPARE(res::itemLabels(list).value(position), label);
    }

    void exposureDefaultsInSendingOrder()
    {
        QList<int> controls;
        QList<qint64> codes;
        for (const auto& l : session::exposureLists) {
            controls << l.control;
            codes << qint64(*session::exposureCode(l.items, l.defaultPosition));
        }
        // The order itself is under test: 1013 comes before 1012, so sorting the controls by
        // number would fail here.
        QCOMPARE(controls, (QList<int>{1010, 1013, 1012, 1014, 1037}));
        // Read against the rows of exposureCodes, 0x30 is F5.6, 0 is Auto white balance and
        // 0x00120000 is Large Normal.
        QCOMPARE(codes, (QList<qint64>{0x30, 0, 0x00120000, 3, 0x48}));
    }

    void shootingModes_data()
    {
        QTest::addColumn<bool>("read");
        QTest::addColumn<quint32>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("then");

        // The enum values travel as int, so the type needs no meta-type declaration; the test
        // casts its result the same way.
        const int nothing = int(session::ModeDisplay::Then::Nothing);
        const int warn = int(session::ModeDisplay::Then::WarnFullAuto);
        const int log = int(session::ModeDisplay::Then::LogUnknown);
        QTest::newRow("0") << true << 0u << "Apper. Priority" << nothing;
        QTest::newRow("1") << true << 1u << "Shutter Prority" << nothing;
        QTest::newRow("2 program") << true << 2u << "Program" << nothing;
        QTest::newRow("3") << true << 3u << "(Manual Mode" << nothing;
        QTest::newRow("4") << true << 4u << "BULB Mode" << nothing;
        QTest::newRow("5") << true << 5u << "Auto Depth-of-Field" << nothing;
        QTest::newRow("6") << true << 6u << "Depth-of-Field" << nothing;
        QTest::newRow("7") << true << 7u << "Auto Depth-of-Field" << nothing;
        QTest::newRow("8 read, not known") << true << 8u << "n/a" << nothing;
        QTest::newRow("9 full auto: box") << true << 9u << "Auto" << warn;
        QTest::newRow("10") << true << 10u << "Night" << nothing;
        QTest::newRow("11") << true << 11u << "Sports" << nothing;
        QTest::newRow("12") << true << 12u << "Portrait" << nothing;
        QTest::newRow("13") << true << 13u << "Landscape" << nothing;
        QTest::newRow("14") << true << 14u << "CloseUp" << nothing;
        QTest::newRow("15") << true << 15u << "n/a" << nothing;
        QTest::newRow("0xFFFFFFFF") << true << 0xFFFFFFFFu << "n/a" << nothing;
        // The mode 3 in this row never reaches the function, because a failed read is passed as an
        // empty optional. Only this case asks for the log entry; a mode read but unknown, such as
        // 8, does not.
        QTest::newRow("read failed") << false << 3u << "n/a" << log;
    }
    void shootingModes()
    {
        QFETCH(bool, read);
        QFETCH(quint32, mode);
        QFETCH(QString, text);
        QFETCH(int, then);

        const session::ModeDisplay d = session::shootingModeDisplay(read ? std::optional<std::uint32_t>(mode) : std::nullopt);
        QCOMPARE(d.text, text);
        QCOMPARE(int(d.then), then);
        // Every mode read but Manual is said to keep no shutter speed for sure; a failed read says so itself.
        if (!read || mode == 3)
            QCOMPARE(d.note, QString());
        else if (text == "n/a")
            QCOMPARE(d.note, QString("The camera is in a mode Quorbel does not know (code %1): it may ignore the "
                                     "shutter speeds a set sends; Manual keeps them").arg(mode));
        else
            QCOMPARE(d.note, QString("Camera mode \"%1\": the camera may ignore the shutter speeds a set sends; "
                                     "Manual keeps them").arg(text));
    }

    void fullAutoWarningText()
    {
        QCOMPARE(session::kFullAutoWarning,
                 QString("This program is used to set camera values,\n therefore it should be in a manual mode. \n"
                         " Please restart the camera in an appropriate mode"));
    }

    void bracketPositions_data()
    {
        QTest::addColumn<int>("base");
        QTest::addColumn<int>("step");
        QTest::addColumn<QList<int>>("positions");

        // Positions run from base + 2 * step down to base - 2 * step: 31 + 4 = 35, then 33, 31, 29
        // and 27. Anything outside 0 to 51 becomes -1, so base 50 with step 2 loses 54 and 52.
        QTest::newRow("1/40 step 2") << 31 << 2 << QList<int>{35, 33, 31, 29, 27};
        QTest::newRow("1/3200 step 2: the two shortest fall off") << 50 << 2 << QList<int>{-1, -1, 50, 48, 46};
        QTest::newRow("30\" step 1: the two longest fall off") << 0 << 1 << QList<int>{2, 1, 0, -1, -1};
        QTest::newRow("step 0: all on the base") << 20 << 0 << QList<int>{20, 20, 20, 20, 20};
        QTest::newRow("negative step mirrors") << 31 << -2 << QList<int>{27, 29, 31, 33, 35};
        QTest::newRow("last position reached") << 49 << 1 << QList<int>{51, 50, 49, 48, 47};
        // In 32-bit arithmetic 2 * INT_MAX would wrap to -2 and put the outer slots at 29 and 33,
        // which look like valid positions.
        QTest::newRow("huge step does not wrap into the list") << 31 << INT_MAX << QList<int>{-1, -1, 31, -1, -1};
        // Here 2 * INT_MIN would wrap to 0 and put both outer slots on the base itself.
        QTest::newRow("most negative step") << 31 << INT_MIN << QList<int>{-1, -1, 31, -1, -1};
    }
    void bracketPositions()
    {
        QFETCH(int, base);
        QFETCH(int, step);
        QFETCH(QList<int>, positions);

        const auto p = session::bracketPositions(base, step);
        QCOMPARE(QList<int>(p.begin(), p.end()), positions);
    }

    void minimisedIconOffset_data()
    {
        QTest::addColumn<int>("client");
        QTest::addColumn<int>("offset");
        QTest::newRow("36") << 36 << 2;
        // The rows fit (client - 32 + 1) / 2 in integer division: 36 gives 5 / 2 = 2, and 30 gives
        // -1 / 2 = 0, where rounding down would give -1.
        QTest::newRow("30 truncates toward zero") << 30 << 0;
        QTest::newRow("29") << 29 << -1;
        QTest::newRow("0") << 0 << -15;
    }
    void minimisedIconOffset()
    {
        QFETCH(int, client);
        QFETCH(int, offset);
        QCOMPARE(session::minimisedIconOffset(client, 32), offset);
    }

    void logBelowAtAndPastCapacity()
    {
        session::StatusLog log(3);
        QVERIFY(!log.add("a"));
        // An empty entry is kept as a line of its own and takes up one of the three places.
        QVERIFY(!log.add(""));
        QVERIFY(!log.add("c"));
        QCOMPARE(log.text(), QString("a\r\n\r\nc\r\n"));
        // add returns true once the log is full and the oldest line, here "a", had to go.
        QVERIFY(log.add("d"));
        QCOMPARE(log.lines().size(), std::size_t(3));
        QCOMPARE(log.lines().front(), QString("\r\n"));
        QCOMPARE(log.lines().back(), QString("d\r\n"));
        QCOMPARE(log.text(), QString("\r\nc\r\nd\r\n"));
        for (int i = 0; i < 10; ++i)
            log.add(QString::number(i));
        QCOMPARE(log.text(), QString("7\r\n8\r\n9\r\n"));
    }

    void logKeepsAWholeSession()
    {
        session::StatusLog log;
        QCOMPARE(log.capacity(), std::size_t(1000));
        for (int i = 0; i < 1000; ++i)
            QVERIFY(!log.add(QString("Picture %1").arg(i)));
        // The first thousand entries fit exactly; this one pushes out "Picture 0", which leaves
        // "Picture 1" in front.
        QVERIFY(log.add("newest"));
        QCOMPARE(log.lines().size(), std::size_t(1000));
        QCOMPARE(log.lines().front(), QString("Picture 1\r\n"));
        QVERIFY(log.text().endsWith("Picture 999\r\nnewest\r\n"));
    }

    void templatesAreConsistent_data()
    {
        QTest::addColumn<int>("id");
        QTest::newRow("About") << 100;
        QTest::newRow("panel") << 102;
    }
    void templatesAreConsistent()
    {
        QFETCH(int, id);
        const res::DialogTemplate& t = id == 100 ? res::aboutTemplate : res::panelTemplate;
        std::set<int> numbers;
        for (const auto& c : t.controls) {
            // Controls with kNoNumber may repeat; for the others, insert reports false on a number
            // already seen in the same template.
            if (c.number != res::kNoNumber)
                QVERIFY2(numbers.insert(c.number).second, qPrintable(QString::number(c.number)));
            // A control may touch the right or bottom edge of its dialog but not pass it.
            QVERIFY(c.x >= 0 && c.y >= 0 && c.x + c.width <= t.width && c.y + c.height <= t.height);
        }
        QCOMPARE(res::loadString(res::kAboutMenuString), QString("&About Quorbel..."));
    }

    void shutterListsHoldTheWholeList()
    {
        // 52 labels mean positions 0 to 51, the range the bracketPositions rows rely on; position
        // 31 is their 1/40 base.
        const QStringList labels = res::itemLabels(ItemList::Shutter);
        QCOMPARE(labels.size(), 52);
        QCOMPARE(labels.first(), QString("30\""));
        QCOMPARE(labels.at(31), QString("1/40"));
        QCOMPARE(labels.last(), QString("1/4000"));
    }
};

// Starts only a QCoreApplication, so the test runs without a display, and nothing in it may create
// a widget.
QTEST_GUILESS_MAIN(TestPanelLogic)
#include "tst_panellogic.moc"
