// The primitives under every layer: the one writer of whole files and the one judge of free space.

#include "base/FreeSpace.h"
#include "base/WholeFile.h"

#include <QtTest>

#include <cerrno>

using namespace quorbel::base;
namespace base = quorbel::base;

namespace {

// A file that cannot be opened gives a marker and not empty bytes, so a missing file is not
// mistaken for an empty one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

}  // namespace

// The tests that write files do so on the real file system, each in its own temporary directory,
// which is removed at the end of the test. Results are errno values, with 0 for success.
class TestBase : public QObject {
    Q_OBJECT

private slots:
    // Whatever happens, the folder holds the old file or the new one and nothing else.
    void writeWhole_data()
    {
        QTest::addColumn<bool>("existsBefore");
        // The enum travels through the table as an int and is cast back when the test calls the
        // writer.
        QTest::addColumn<int>("existing");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("after");
        // Keep and Replace differ only when the name is already taken, so both give the same
        // result for a new file.
        QTest::newRow("a new file") << false << int(Existing::Keep) << 0 << QByteArray("new");
        QTest::newRow("a new file, replacing") << false << int(Existing::Replace) << 0 << QByteArray("new");
        QTest::newRow("an old file replaced") << true << int(Existing::Replace) << 0 << QByteArray("new");
        QTest::newRow("an old file kept") << true << int(Existing::Keep) << EEXIST << QByteArray("old");
    }
    void writeWhole()
    {
        QFETCH(bool, existsBefore);
        QFETCH(int, existing);
        QFETCH(int, result);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("pano.pto"));
        if (existsBefore)
            QVERIFY(base::writeWhole(path, "old", Existing::Replace) == 0);
        QCOMPARE(base::writeWhole(path, "new", static_cast<Existing>(existing)), result);
        QCOMPARE(readAll(path), after);
        // Hidden files are listed as well, so a temporary file left behind under a dotted name
        // would show. This also holds for the row in which the write is refused.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("pano.pto")});
    }

    void writeWholeIntoAFolderThatIsGone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("gone/quorbel-shoot.json"));
        // The missing folder is not created on the way: the caller gets the reason and nothing
        // appears at the path.
        QCOMPARE(base::writeWhole(path, "{}", Existing::Replace), ENOENT);
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(errorWords(ENOSPC), QStringLiteral("no space left on device"));
    }

    // A link standing at the name is replaced itself; what it points to is never written.
    void writeWholeReplacesALinkNotItsTarget()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(base::writeWhole(target, "keep me", Existing::Replace) == 0);
        const QString link = dir.filePath(QStringLiteral("quorbel-shoot.json"));
        QVERIFY(QFile::link(target, link));
        // Keep counts the link itself as a taken name. It is tried first because the Replace that
        // follows removes the link.
        QCOMPARE(base::writeWhole(link, "record", Existing::Keep), EEXIST);
        QCOMPARE(base::writeWhole(link, "record", Existing::Replace), 0);
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(readAll(link), QByteArray("record"));
        QCOMPARE(readAll(target), QByteArray("keep me"));
    }

    void placeAtFreeNameNeverReplaces()
    {
        QTemporaryDir dir;
        // Number 0 is the plain name and later numbers add a suffix, so 2 gives IMG_0001-2.JPG.
        const auto name = [&](int n) {
            return dir.filePath(n == 0 ? QStringLiteral("IMG_0001.JPG") : QStringLiteral("IMG_0001-%1.JPG").arg(n))
                .toStdString();
        };
        QVERIFY(base::writeWhole(QString::fromStdString(name(0)), "first", Existing::Keep) == 0);
        QVERIFY(base::writeWhole(QString::fromStdString(name(1)), "second", Existing::Keep) == 0);
        const std::string temp = dir.filePath(QStringLiteral(".part")).toStdString();
        QVERIFY(base::writeWhole(QString::fromStdString(temp), "third", Existing::Keep) == 0);
        std::string placed;
        // Numbers 0 and 1 are taken, so the file lands at number 2. It is moved, not copied: the
        // temporary name is gone afterwards.
        QCOMPARE(placeAtFreeName(temp, name, 10, placed), 0);
        QCOMPARE(placed, name(2));
        QCOMPARE(readAll(QString::fromStdString(name(0))), QByteArray("first"));
        QCOMPARE(readAll(QString::fromStdString(name(2))), QByteArray("third"));
        QVERIFY(!QFileInfo::exists(QString::fromStdString(temp)));
        // Every name taken: the file keeps its temporary name, for the caller to remove.
        QVERIFY(base::writeWhole(QString::fromStdString(temp), "fourth", Existing::Keep) == 0);
        // A limit of 3 allows the numbers 0, 1 and 2, and the placement above has just filled the
        // last of them.
        QCOMPARE(placeAtFreeName(temp, name, 3, placed), EEXIST);
        QVERIFY(QFileInfo::exists(QString::fromStdString(temp)));
    }

    // A new folder never enters one that stands: the next free name is taken, or the reason given.
    void makeNewFolderTakesAFreeName()
    {
        QTemporaryDir dir;
        const std::string parent = dir.path().toStdString();
        std::string made;
        // The name that comes back is the folder's own name, without the parent path.
        QCOMPARE(base::makeNewFolder(parent, "2026-12-14_21-05-00", 5, made), 0);
        QCOMPARE(made, std::string("2026-12-14_21-05-00"));
        QVERIFY(base::writeWhole(dir.filePath("2026-12-14_21-05-00/keep"), "kept", Existing::Keep) == 0);
        QCOMPARE(base::makeNewFolder(parent, "2026-12-14_21-05-00", 5, made), 0);
        QCOMPARE(made, std::string("2026-12-14_21-05-00-2"));
        QCOMPARE(readAll(dir.filePath("2026-12-14_21-05-00/keep")), QByteArray("kept"));
        // With a limit of 2 only the plain name and the one ending in "-2" may be tried, and both
        // now exist. A missing parent is reported as ENOENT instead.
        QCOMPARE(base::makeNewFolder(parent, "2026-12-14_21-05-00", 2, made), EEXIST);
        QCOMPARE(base::makeNewFolder(parent + "/gone", "a", 2, made), ENOENT);
    }

    // Room is what an ordinary user may fill; blocks only the administrator may use are no room
    // for a download.
    void room_data()
    {
        QTest::addColumn<qulonglong>("freeBlocks");
        QTest::addColumn<qulonglong>("availableBlocks");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<qulonglong>("bytes");
        QTest::addColumn<int>("refusal");
        // The request equals the room exactly: 90 blocks of 4096 bytes are 368640 bytes, and that
        // still fits.
        QTest::newRow("room enough") << 100ull << 90ull << false << 90ull * 4096 << 0;
        QTest::newRow("only reserved blocks left") << 100ull << 0ull << false << 1ull << ENOSPC;
        // Two blocks hold 8192 bytes and 8193 are asked for.
        QTest::newRow("one byte short") << 100ull << 2ull << false << 2ull * 4096 + 1 << ENOSPC;
        QTest::newRow("read-only") << 100ull << 100ull << true << 1ull << EROFS;
        // When both reasons apply, read-only is the one reported, since freeing space would not
        // help.
        QTest::newRow("read-only and full") << 0ull << 0ull << true << 1ull << EROFS;
    }
    void room()
    {
        QFETCH(qulonglong, freeBlocks);
        QFETCH(qulonglong, availableBlocks);
        QFETCH(bool, readOnly);
        QFETCH(qulonglong, bytes);
        QFETCH(int, refusal);
        const FolderRoom room = roomFromCounts({freeBlocks, availableBlocks, 4096, readOnly});
        // Counted from the available blocks, not the free ones: the first row gives 368640 bytes
        // and not 409600.
        QCOMPARE(room.freeBytes, static_cast<long long>(availableBlocks * 4096));
        QCOMPARE(base::refusal(room, bytes), refusal);
    }

    void roomOfARealFolder()
    {
        QTemporaryDir dir;
        const FolderRoom room = roomIn(dir.path());
        QCOMPARE(room.unwritable, 0);
        QVERIFY(room.freeBytes > 0);
        // The reason a folder cannot be written to is kept as an errno value, where 0 means that
        // it can.
        QCOMPARE(roomIn(dir.filePath(QStringLiteral("gone"))).unwritable, ENOENT);
        // Unknown room is no refusal.
        QCOMPARE(base::refusal(FolderRoom{0, -1}, 1ull << 40), 0);
    }

    // The folder decided at start-up is the current directory, as an absolute path.
    void workingDirectoryIsAbsolute()
    {
        const QString folder = workingDirectory();
        QVERIFY(QDir::isAbsolutePath(folder));
        QCOMPARE(folder, QDir::currentPath());
    }
};

QTEST_GUILESS_MAIN(TestBase)
#include "tst_base.moc"
