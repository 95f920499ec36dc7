// The shoot record (shots and files in, a panorama out, kept as JSON), its file on disk (set aside
// or refused when it cannot be used), the bracket check on small pictures made here, and the
// keeper that reads pictures off the window's thread and says what the ring shows.

#include "base/WholeFile.h"
#include "camera/sim/SceneExport.h"
#include "session/ShootKeeper.h"
#include "shoot/BracketCheck.h"
#include "shoot/PictureReader.h"
#include "shoot/RecordFile.h"
#include "shoot/ShootRecord.h"
#include "stitch/HuginProject.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quorbel;
using namespace quorbel::shoot;

namespace {

// The two shutter codes the tests set most often. Beside each is the text the log prints for it;
// play() gives the short one to slot 0 and the long one to the other slots, so a set's shortest
// and longest frames are known beforehand.
constexpr std::uint32_t kCode1_4000 = 0x98;  // "1/4000" in the shutter list
// In decimal this is 88, which is how the JSON record holds it: bigRecord() writes 88 straight
// into its text, and the "record:code" row of hostileFiles finds the value by searching for
// "shutterCode": 88. Change the code here and both of those must follow.
constexpr std::uint32_t kCode1_15 = 0x58;    // "1/15"

// A whole scene in grey with, optionally, a share of pure white (a sun) and a share of black.
QImage scene(int width, int height, double whitePercent, double blackPercent, int grey = 128)
{
    // White is laid row by row from the top left, black row by row from the bottom left. The
    // shares become whole pixel counts, rounded down: 0.4% of a 100 by 50 picture is 20 white
    // pixels, a strip 20 wide and 1 high in the top row, which clippedSun_data uses as a clipped
    // sky rather than a sun.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(grey, grey, grey));
    const int total = width * height;
    int white = int(total * whitePercent / 100.0);
    int black = int(total * blackPercent / 100.0);
    for (int i = 0; i < total && (white > 0 || black > 0); ++i) {
        if (white > 0) {
            image.setPixel(i % width, i / width, qRgb(255, 255, 255));
            --white;
        } else {
            // With no white asked for, i starts at 0 here, so black fills the bottom row first and
            // then the row above it. At 2.1% of 100 by 50 that is 105 pixels: the whole of row 49
            // and the first 5 of row 48.
            image.setPixel(i % width, height - 1 - i / width, qRgb(0, 0, 0));
            --black;
        }
    }
    return image;
}

// A grey sky with discs drawn on it, each (x, y, radius, colour) with its pixels' centres inside.
struct Disc {
    // The radius counts pixels from the centre one, so radius 0 is a single pixel, radius 1 a
    // cross of 5 and radius 2 a disc of 13. The rows of clippedSun_data give their sizes in these
    // terms.
    int x, y, radius;
    QRgb colour;
};
// Draws the discs in the order given, a later one covering an earlier one, so a glow has to come
// before the white core that sits inside it. The loops are held to the picture's bounds: a disc
// centred on x = 0 keeps its right half and sets no pixel outside the image.
QImage sky(int width, int height, const std::vector<Disc>& discs, int grey = 160)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(grey, grey, grey));
    for (const Disc& d : discs)
        for (int y = std::max(0, d.y - d.radius); y <= std::min(height - 1, d.y + d.radius); ++y)
            for (int x = std::max(0, d.x - d.radius); x <= std::min(width - 1, d.x + d.radius); ++x)
                if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) <= d.radius * d.radius)
                    image.setPixel(x, y, d.colour);
    return image;
}

// Saved at quality 100 so that compression disturbs the white and black areas as little as
// possible, since the bracket check measures them after decoding. A failed QVERIFY returns from
// this helper alone: the calling test is marked as failed but runs on.
void writeJpeg(const QString& path, const QImage& image)
{
    QVERIFY(image.save(path, "JPEG", 100));
}

// Puts at `path` what a hostile folder may hold there: "jpeg-outside" (a link to a JPEG in
// `outside`), "/etc/passwd" (a link to it), "fifo", "folder", "socket", "link-to-fifo" or "file".
bool plant(const QString& path, const QString& what, const QString& outside)
{
    // The POSIX calls below take the path as bytes in the file system's encoding, not as a
    // QString. The function reports success as a bool instead of using QVERIFY, so the caller
    // decides what a failure means.
    const QByteArray name = QFile::encodeName(path);
    // The link leads to a JPEG that was really saved, so when the keeper refuses this picture it
    // is because of the link and not because the target is absent or is not a JPEG.
    if (what == "jpeg-outside") {
        const QString target = QDir(outside).filePath("elsewhere.jpg");
        return QImage(64, 48, QImage::Format_RGB32).save(target, "JPEG") && QFile::link(target, path);
    }
    if (what == "/etc/passwd")
        return QFile::link(what, path);
    // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
    // here does. Code that opened it in the ordinary way would therefore hang the test rather than
    // fail it.
    if (what == "fifo")
        return ::mkfifo(name.constData(), 0600) == 0;
    if (what == "folder")
        return QDir().mkdir(path);
    // The pipe is made in the other folder and only the link stands at the path under test. That
    // lets hostileFiles look at the two separately afterwards: what became of the link, and
    // whether the pipe behind it is still a pipe.
    if (what == "link-to-fifo") {
        const QString target = QDir(outside).filePath("fifo");
        return ::mkfifo(QFile::encodeName(target).constData(), 0600) == 0 && QFile::link(target, path);
    }
    if (what == "socket") {
        // Binding a Unix socket is what creates its file, and closing the descriptor does not
        // remove that file. The socket therefore still stands at the path after this function
        // returns, with nothing listening on it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd < 0 || std::size_t(name.size()) >= sizeof address.sun_path)
            return false;
        // The length check above uses >= so that at least one byte of sun_path stays free. The
        // structure was zeroed when declared, so that byte is the terminating NUL and the copy
        // needs none of its own.
        std::copy(name.begin(), name.end(), address.sun_path);
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    }
    if (what == "file") {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("old") == 3;
    }
    // A name this function does not know counts as a failure, so a mistyped row in
    // hostileFiles_data stops at the QVERIFY around the call instead of running with nothing
    // planted.
    return false;
}

// A record of `sets` sets round a ring of 12, each of one shot with `files` entries, every entry
// naming A.JPG.
QByteArray bigRecord(int sets, int files)
{
    // Written as text: a JSON document of this size builds slowly through QJsonArray.
    QByteArray setsText, picturesText;
    // Set ids run from 1 and positions go round 0 to 11, so set 13 is again at position 0. With
    // 100,000 sets each position has thousands of them and a single one to show; with one set,
    // position 0 alone is shot.
    for (int i = 0; i < sets; ++i) {
        const QByteArray id = QByteArray::number(i + 1), position = QByteArray::number(i % 12);
        setsText += (i ? "," : "") + QByteArray("{\"id\":") + id + ",\"panorama\":1,\"position\":" + position
                    + ",\"pass\":0,\"closed\":true,\"shots\":[{\"slot\":2,\"shutterCode\":88,\"fNumber\":8,\"iso\":100,"
                      "\"focalMm\":18}]}";
        // The comma goes before each entry except the very first of the whole list, hence the test
        // on both i and f: entry 0 of set 2 still needs one. Each picture repeats its set's id and
        // position, so the two lists agree with each other.
        for (int f = 0; f < files; ++f)
            picturesText += (i || f ? "," : "") + QByteArray("{\"file\":\"A.JPG\",\"panorama\":1,\"set\":") + id
                            + ",\"position\":" + position
                            + ",\"pass\":0,\"slot\":2,\"shutterCode\":88,\"exposureSeconds\":0.0666,\"fNumber\":8,"
                              "\"iso\":100,\"focalMm\":18,\"fromExif\":true}";
    }
    // The record is compact, without the spaces that toJson() writes after its colons. Even at
    // 100,000 sets it comes to about 30 MB, under the 64 MB limit, so these records are really
    // parsed and not turned away for their size.
    return "{\"format\":\"" + QByteArray(kRecordFormat) + "\",\"version\":" + QByteArray::number(kRecordVersion)
           + ",\"panorama\":1,\"panoramas\":[{\"id\":1,\"imageCount\":12,\"focalMm\":18}],\"sets\":[" + setsText
           + "],\"pictures\":[" + picturesText + "]}";
}

// What stands at `path`, as plant() names it (a link by what it leads to).
QString standing(const QString& path)
{
    // lstat looks at the path itself, where stat would follow a link and report what it leads to.
    // The tests must tell a link that was left standing from a file that has taken its place.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return "nothing";
    // A link is told by its target: /etc/passwd itself, a target whose name ends in "fifo", or
    // else the JPEG outside. Those are the links plant() makes, and the answers match its names,
    // so a row can give the same word for what was planted and for what must remain.
    if (S_ISLNK(st.st_mode))
        return QFileInfo(path).symLinkTarget() == "/etc/passwd" ? "/etc/passwd" : QFileInfo(path).symLinkTarget().endsWith("fifo") ? "link-to-fifo" : "jpeg-outside";
    return S_ISFIFO(st.st_mode) ? "fifo" : S_ISDIR(st.st_mode) ? "folder" : S_ISSOCK(st.st_mode) ? "socket" : "file";
}

// Steps of a record table: "run", "end", "shot:P/S" (position P, slot S), "save:NAME",
// "fail:NAME", "done" (the pass ends), "cut" (the run ends in the middle of a pass), "new", "ring:N", "reload", "gone:NAME". A shot, a save
// and a failure may end in "#ID": the shot id the camera named.
struct Script {
    // The record starts as a ring of 12 positions at 18 mm. The pass number goes up at "done" and
    // "cut" and is not set back by "run" or "reload", so two sets at the same position carry
    // different passes, even when they were shot in separate runs.
    ShootRecord record{12, 18};
    int pass = 0;
    bool running = false;

    // Carries out the steps against the record directly, with no camera, files or threads, so a
    // row fixes the exact order in which shots, saves and failures reach it. Positions in the
    // steps count from 0; the log counts from 1, so shot:3/2 is what the keeper calls position 4.
    void play(const QString& steps)
    {
        for (const QString& step : steps.split(' ', Qt::SkipEmptyParts)) {
            // The argument is what lies between the first colon and the "#". From "shot:3/0#1"
            // come the argument 3/0 and the id 1. A step without "#" gives the id 0, which is
            // passed on to the record as it is.
            const QString arg = step.section(':', 1).section('#', 0, 0);
            const int shotId = step.section('#', 1, 1).toInt();
            if (step == "run") {
                running = true;
            } else if (step == "end") {
                // The flag is lowered along with the run, so a save that follows is handed over as
                // arriving outside a run. The rows with late files depend on this: such a file
                // must still find its shot.
                running = false;
                record.runFinished({});
            } else if (step.startsWith("shot:")) {
                ShotTaken shot;
                shot.position = arg.section('/', 0, 0).toInt();
                shot.slot = arg.section('/', 1, 1).toInt();
                // The ring's size is read from the record for each shot, not fixed at 12, so shots
                // after "ring:16" carry 16 and position 15 lies on the ring.
                shot.imageCount = record.ring().imageCount;
                shot.pass = pass;
                shot.shutterCode = shot.slot == 0 ? kCode1_4000 : kCode1_15;
                shot.shotId = shotId;
                record.shotTaken(shot, ShotSettings{8, 100, 18});
            } else if (step.startsWith("save:")) {
                record.pictureSaved(arg, QDateTime::currentDateTime(), running, {}, shotId);
            } else if (step.startsWith("fail:")) {
                record.downloadFailed(arg, shotId);
            } else if (step == "done") {
                // The record is told first and the number raised afterwards, so the shots of the
                // pass just ended keep their number and the next shot starts a new one. "cut" does
                // the same and differs only in how the pass is reported to the record.
                record.passDone();
                ++pass;
            } else if (step == "cut") {
                record.passCutShort();
                ++pass;
            } else if (step == "new") {
                record.newPanorama();
            } else if (step.startsWith("ring:")) {
                record.ringChanged(arg.toInt(), 24);
            } else if (step == "reload") {
                // Puts the record through its JSON and goes on with what comes back, so what the
                // JSON does not carry is lost from here on. Steps after it test a loaded record
                // under further shooting, as in a new session. A failure returns from play() and
                // leaves the remaining steps out.
                QString why;
                auto back = ShootRecord::fromJson(record.toJson(), &why);
                QVERIFY2(back, qPrintable(why));
                record = *back;
            } else if (step.startsWith("gone:")) {
                // The callback answers whether a file is still there. It says yes for every name
                // but the one given, so "gone:A.JPG" makes A.JPG the one missing picture without
                // touching a disk.
                record.markMissing([&](const QString& f) { return f != arg; });
            } else {
                QFAIL(qPrintable("unknown step " + step));
            }
        }
    }

    // "3:A.JPG,B.JPG 5:C.JPG": each position shot, its pictures in slot order; "(incomplete)" after
    // a set stopped part-way.
    QString panorama() const
    {
        // Shows the record's choice of one set for a position, not all that was shot: older or
        // replaced sets do not appear, although their pictures still count in entries().
        QStringList out;
        for (const PositionSet& set : record.panorama().sets) {
            QStringList names;
            for (const Picture& p : set.pictures)
                names << p.fileName;
            out << QString("%1:%2%3").arg(set.position).arg(names.join(',')).arg(set.incomplete ? " (incomplete)" : "");
        }
        return out.join(' ');
    }
    // A picture that belongs to no shot has a position below 0. Such pictures stay in the record
    // but are not part of the panorama, so panorama() does not list them.
    QString loose() const
    {
        QStringList out;
        for (const auto& e : record.entries())
            if (e.picture.position < 0)
                out << e.picture.fileName;
        return out.join(' ');
    }
    // Being complete here is about files: the shots taken have their pictures. It is separate from
    // the "(incomplete)" mark of a set stopped part-way, so a set can appear in both. After
    // "shot:3/2 save:A.JPG cut" position 3 is listed here and marked in panorama() as well.
    QString complete() const
    {
        QStringList out;
        for (const PositionSet& set : record.panorama().sets)
            if (record.isComplete(set.setId))
                out << QString::number(set.position);
        return out.join(' ');
    }
};

}  // namespace

// The tests climb from the record alone, driven by Script, through its JSON and its file, to the
// bracket check and the picture reader, and last to ShootKeeper, which joins them. Qt Test runs a
// private slot once for each row of the slot with the same name plus _data. When a keeper test
// fails together with a record test, look at the record first.
class TestShoot : public QObject {
    Q_OBJECT

private slots:
    void record_data()
    {
        // The steps are played from start to end and the other columns describe the state after
        // the last one. "pictures" counts the record's entries, including replaced and loose ones,
        // so it can be larger than the number of names in "panorama".
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("panorama");
        QTest::addColumn<QString>("complete");
        QTest::addColumn<QString>("loose");
        QTest::addColumn<int>("imageCount");
        QTest::addColumn<int>("pictures");

        QTest::newRow("a set saved") << "run shot:3/0 save:IMG_0001.JPG shot:3/2 save:IMG_0002.JPG done end"
                                     << "3:IMG_0001.JPG,IMG_0002.JPG" << "3" << "" << 12 << 2;
        // Slot 4 is shot and saved first but listed last: a set's pictures come back by slot, not
        // by arrival. The raw file follows its JPEG into the same shot, since the second shot is
        // not yet taken when it arrives.
        QTest::newRow("raw and JPEG of one shot")
            << "run shot:3/4 save:IMG_0001.JPG save:IMG_0001.CR2 shot:3/2 save:IMG_0002.JPG save:IMG_0002.CR2 done end"
            << "3:IMG_0002.JPG,IMG_0002.CR2,IMG_0001.JPG,IMG_0001.CR2" << "3" << "" << 12 << 4;
        QTest::newRow("a file before its shot") << "run save:IMG_0001.JPG shot:3/0 shot:3/2 save:IMG_0002.JPG done end"
                                                << "3:IMG_0001.JPG,IMG_0002.JPG" << "3" << "" << 12 << 2;
        // The file of slot 2 has not arrived, so the set is shown with the picture it has but does
        // not count as complete. Ending the pass does not make up for a missing file.
        QTest::newRow("a set not yet whole") << "run shot:3/0 save:IMG_0001.JPG shot:3/2 done end"
                                             << "3:IMG_0001.JPG" << "" << "" << 12 << 1;
        QTest::newRow("shot again replaces the set")
            << "run shot:3/2 save:A.JPG done shot:3/2 save:B.JPG done end" << "3:B.JPG" << "3" << "" << 12 << 2;
        // The files name no shot, so they go to the waiting shots in the order these were taken:
        // A.JPG and B.JPG to the two shots of the older set, C.JPG to the newer one. Only the
        // newer set is shown, while all three files are in the record.
        QTest::newRow("late file of the older set")
            << "run shot:3/2 shot:3/4 done shot:3/2 done end save:A.JPG save:B.JPG save:C.JPG" << "3:C.JPG" << "3" << ""
            << 12 << 3;
        QTest::newRow("shot on the camera body") << "save:IMG_0009.JPG" << "" << "" << "IMG_0009.JPG" << 12 << 1;
        QTest::newRow("a file no shot claims by the run's end")
            << "run save:IMG_0009.JPG end" << "" << "" << "IMG_0009.JPG" << 12 << 1;
        // The failure uses up the shot of slot 0. Without that, B.JPG would fall to slot 0 as the
        // oldest shot still waiting and the rest of the set would be off by one. A failed file
        // makes no entry, hence one picture.
        QTest::newRow("a failed download leaves its shot without a file")
            << "run shot:3/0 fail:A.JPG shot:3/2 save:B.JPG done end" << "3:B.JPG" << "" << "" << 12 << 1;
        QTest::newRow("a picture saved after its download failed joins its shot")
            << "run shot:3/0 fail:A.JPG shot:3/2 save:B.JPG done end save:A.JPG" << "3:A.JPG,B.JPG" << "3" << "" << 12
            << 2;
        // A.JPG arrives while position 4 is the one waiting for a file, yet it must return to the
        // shot of position 3 whose download failed under that same name. C.JPG then takes position
        // 4. Matching by order alone would swap the two.
        QTest::newRow("saved after its download failed, while the next run waits")
            << "run shot:3/0 fail:A.JPG shot:3/2 save:B.JPG done end run shot:4/2 save:A.JPG save:C.JPG done end"
            << "3:A.JPG,B.JPG 4:C.JPG" << "3 4" << "" << 12 << 3;
        // A new panorama empties what is shown but removes no picture: the count stays at 1.
        QTest::newRow("new panorama") << "run shot:3/2 save:A.JPG done end new" << "" << "" << "" << 12 << 1;
        QTest::newRow("new panorama, then shot")
            << "run shot:3/2 save:A.JPG done end new run shot:1/2 save:B.JPG done end" << "1:B.JPG" << "1" << "" << 12 << 2;
        // A change of the ring's size with something shot starts afresh, because position 3 of 12
        // and position 3 of 16 are different directions. The old picture stays in the record,
        // outside the panorama shown.
        QTest::newRow("lens change with positions shot") << "run shot:3/2 save:A.JPG done end ring:16" << "" << "" << ""
                                                         << 16 << 1;
        QTest::newRow("lens change on an empty ring") << "ring:16 run shot:15/2 save:A.JPG done end" << "15:A.JPG" << "15"
                                                      << "" << 16 << 1;
        QTest::newRow("restored") << "run shot:3/2 save:A.JPG done shot:5/2 save:B.JPG done end reload"
                                  << "3:A.JPG 5:B.JPG" << "3 5" << "" << 12 << 2;
        // The set shot after loading must replace the loaded one at the same position, which shows
        // that what came back from JSON still takes part in choosing the set to show.
        QTest::newRow("restored, shot on") << "run shot:3/2 save:A.JPG done end reload run shot:3/2 save:C.JPG done end"
                                           << "3:C.JPG" << "3" << "" << 12 << 2;
        QTest::newRow("restored after a new panorama")
            << "run shot:3/2 save:A.JPG done end new run shot:4/2 save:B.JPG done end reload" << "4:B.JPG" << "4" << ""
            << 12 << 2;
        // The missing picture keeps its entry, so the count stays at 2, but its position drops out
        // of the panorama. The file's absence hides the set; it does not delete the record of it.
        QTest::newRow("files gone") << "run shot:3/2 save:A.JPG done shot:5/2 save:B.JPG done end reload gone:A.JPG"
                                    << "5:B.JPG" << "5" << "" << 12 << 2;
        // Files that name their shot join it, whatever the order they arrive in.
        QTest::newRow("by shot id, out of order")
            << "run shot:3/0#1 shot:3/2#2 save:IMG_0002.JPG#2 save:IMG_0001.JPG#1 done end"
            << "3:IMG_0001.JPG,IMG_0002.JPG" << "3" << "" << 12 << 2;
        // Both files of the pair carry the id of the shot, so the "-1" in their names does not
        // matter. With an id the name is not needed to tell which shot a file belongs to.
        QTest::newRow("by shot id, a pair renumbered on disk")
            << "run shot:3/0#1 save:IMG_0001-1.JPG#1 save:IMG_0001-1.CR2#1 shot:3/2#2 save:IMG_0002.JPG#2 done end"
            << "3:IMG_0001-1.JPG,IMG_0001-1.CR2,IMG_0002.JPG" << "3" << "" << 12 << 3;
        QTest::newRow("by shot id, a file before its shot")
            << "run save:IMG_0001.JPG#1 shot:3/0#1 shot:3/2#2 save:IMG_0002.JPG#2 done end"
            << "3:IMG_0001.JPG,IMG_0002.JPG" << "3" << "" << 12 << 2;
        // The body's picture comes while slot 0 is waiting for its file. Having no id, it is left
        // loose, and IMG_0001.JPG finds its own shot a moment later. By order of arrival alone
        // BODY.JPG would have taken that place.
        QTest::newRow("by shot id, a body shot during the run takes no shot's place")
            << "run shot:3/0#1 save:BODY.JPG save:IMG_0001.JPG#1 shot:3/2#2 save:IMG_0002.JPG#2 done end"
            << "3:IMG_0001.JPG,IMG_0002.JPG" << "3" << "BODY.JPG" << 12 << 3;
        QTest::newRow("by shot id, saved after its download failed")
            << "run shot:3/0#1 fail:A.JPG#1 shot:3/2#2 save:B.JPG#2 done end save:A.JPG#1"
            << "3:A.JPG,B.JPG" << "3" << "" << 12 << 2;
        // A set stopped part-way is incomplete: shown where nothing better was shot, and kept so.
        QTest::newRow("a set stopped part-way") << "run shot:3/0 save:A.JPG shot:3/2 save:B.JPG cut end"
                                                << "3:A.JPG,B.JPG (incomplete)" << "3" << "" << 12 << 2;
        // Cutting the pass short does not close the set to its own file: A.JPG arrives after the
        // run and still joins the shot. The mark stays, since it records how the set ended and not
        // whether its files are there.
        QTest::newRow("stopped part-way, its file late") << "run shot:3/2 cut end save:A.JPG"
                                                         << "3:A.JPG (incomplete)" << "3" << "" << 12 << 1;
        // Normally the newer set at a position wins; one stopped part-way does not win over a
        // whole one. B.JPG stays in the record without being shown.
        QTest::newRow("stopped part-way over a complete set: the complete one stays")
            << "run shot:3/2 save:A.JPG done shot:3/2 save:B.JPG cut end" << "3:A.JPG" << "3" << "" << 12 << 2;
        QTest::newRow("shot whole again after a set stopped part-way")
            << "run shot:3/2 save:A.JPG cut end run shot:3/2 save:B.JPG done end" << "3:B.JPG" << "3" << "" << 12 << 2;
        QTest::newRow("incomplete, restored") << "run shot:3/2 save:A.JPG cut end reload" << "3:A.JPG (incomplete)" << "3"
                                              << "" << 12 << 1;
        QTest::newRow("stopped part-way over a complete set, restored")
            << "run shot:3/2 save:A.JPG done shot:3/2 save:B.JPG cut end reload" << "3:A.JPG" << "3" << "" << 12 << 2;
        // An id no shot has been given makes the file loose. It is not matched by name or by order
        // instead, so a stray file cannot slip into a set.
        QTest::newRow("by shot id, a shot never heard of")
            << "run shot:3/2#1 save:A.JPG#1 done end save:Z.JPG#9" << "3:A.JPG" << "3" << "Z.JPG" << 12 << 2;
    }

    void record()
    {
        // QTEST compares with the column of the name given, so each state below is checked against
        // its own column of the row and a failure names which of them differs.
        QFETCH(QString, steps);
        Script script;
        script.play(steps);
        QTEST(script.panorama(), "panorama");
        QTEST(script.complete(), "complete");
        QTEST(script.loose(), "loose");
        QTEST(script.record.ring().imageCount, "imageCount");
        QTEST(int(script.record.entries().size()), "pictures");
    }

    // Each picture carries what Quorbel set, and the camera's Exif where it says more.
    void pictureValues()
    {
        // The picture first takes its values from the shot and its settings: slot 0 gives 1/4000
        // through its code, and play() supplies f/8, ISO 100 and 18 mm. The values then read from
        // Exif take their place, even where they differ only a little, as 1/3200 does.
        Script script;
        script.play("run shot:3/0");
        const QDateTime taken = QDateTime::currentDateTime();
        script.record.pictureSaved("IMG_0001.JPG", taken, true, {});
        const Picture set = script.record.entries().at(0).picture;
        QCOMPARE(set.position, 3);
        QCOMPARE(set.slot, 0);
        QCOMPARE(set.exposureSeconds, 1.0 / 4000);
        QCOMPARE(set.fNumber, 8.0);
        QCOMPARE(set.iso, 100);
        QCOMPARE(set.focalMm, 18.0);
        // The first argument is the picture's index in entries(), here the only one. The values
        // are chosen to differ from the shot's in each field, so a field that was not taken over
        // shows.
        script.record.setExif(0, ExifValues{1.0 / 3200, 11, 200, 17.5, {}});
        const Picture read = script.record.entries().at(0).picture;
        QCOMPARE(read.exposureSeconds, 1.0 / 3200);
        QCOMPARE(read.fNumber, 11.0);
        QCOMPARE(read.iso, 200);
        QCOMPARE(read.focalMm, 17.5);
    }

    // The bad records are made from a good one by changing its text, so each has a single thing
    // wrong. The patterns depend on toJson() writing a space after the colon; one that no longer
    // matched would leave the record good, and its row would fail by loading.
    void unusableRecords_data()
    {
        Script script;
        script.play("run shot:3/2 save:A.JPG done end");
        const QByteArray whole = script.record.toJson();
        QByteArray newer = whole;
        newer.replace("\"version\": 2", "\"version\": 7");
        QByteArray outside = whole;
        outside.replace("\"A.JPG\"", "\"../A.JPG\"");
        QByteArray folderOutside = whole;
        folderOutside.replace("\"A.JPG\"", "\"A.JPG\", \"folder\": \"../elsewhere\"");
        QByteArray badPosition = whole;
        // Position 30 lies beyond a ring of 12, whose positions run from 0 to 11. The replacement
        // changes the set and the picture alike, and the reason expected names the set.
        badPosition.replace("\"position\": 3", "\"position\": 30");

        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("truncated") << whole.left(whole.size() / 2) << "it is not whole JSON";
        QTest::newRow("empty") << QByteArray() << "it is empty";
        QTest::newRow("not JSON") << QByteArray("IMG_0001.JPG 3\n") << "it is not whole JSON";
        QTest::newRow("foreign JSON") << QByteArray("{\"name\": \"a shopping list\"}") << "it is not a Quorbel shoot record";
        QTest::newRow("newer") << newer << "it was written by a newer Quorbel (record version 7; this one reads version 3)";
        QTest::newRow("a path outside the folder") << outside << "outside the folder";
        QTest::newRow("a folder outside the working folder") << folderOutside << "names a folder \"../elsewhere\"";
        QTest::newRow("a position off the ring") << badPosition << "a set has no valid \"position\"";
    }

    // The reason is checked by a part of its text, because it ends up in the log line the user
    // reads and must say what is wrong, not merely that something is.
    void unusableRecords()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QString why;
        QVERIFY(!ShootRecord::fromJson(bytes, &why));
        QVERIFY2(why.contains(reason), qPrintable(why));
    }

    // Reads the JSON without ShootRecord, so the keys and value types on disk are pinned. A round
    // trip through the class alone would still pass if a key were renamed in both the writer and
    // the reader, while records already on disk could no longer be read.
    void recordShape()
    {
        Script script;
        script.play("run shot:3/2 save:A.JPG done end");
        const QJsonObject root = QJsonDocument::fromJson(script.record.toJson()).object();
        QCOMPARE(root["format"].toString(), QString("quorbel-shoot"));
        QCOMPARE(root["version"].toInt(), 2);
        const QJsonObject picture = root["pictures"].toArray().at(0).toObject();
        QCOMPARE(picture["file"].toString(), QString("A.JPG"));
        QCOMPARE(picture["position"].toInt(), 3);
        QCOMPARE(picture["slot"].toInt(), 2);
        QCOMPARE(picture["exposureSeconds"].toDouble(), 1.0 / 15);
    }

    // Where the head measured itself for a set, and the folder of a time lapse's panorama and its
    // pictures, come back from the record; a record with no folder is written as version 2, and
    // one of version 2 (as written before either) loads with neither.
    void measuredAimAndFolderRoundTrip_data()
    {
        // The version follows from the content: a folder calls for version 3, a measured aim on
        // its own does not. A record that uses no folder therefore stays at version 2.
        QTest::addColumn<bool>("measured");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("version");
        QTest::newRow("measured, in a folder") << true << "2026-12-14_21-05-00" << 3;
        QTest::newRow("measured, in the working folder") << true << "" << 2;
        QTest::newRow("as written before") << false << "" << 2;
    }
    void measuredAimAndFolderRoundTrip()
    {
        QFETCH(bool, measured);
        QFETCH(QString, folder);
        QFETCH(int, version);
        Script script;
        // The order matters: the panorama in its folder begins before anything is shot, so that
        // the set belongs to it, and the head's measurement is given before the shot at position
        // 3, so the record has to hold it until that set exists.
        if (!folder.isEmpty())
            script.record.beginPanoramaIn(folder, QDateTime::currentDateTime());
        if (measured)
            script.record.headMeasured(3, head::Aim{92.5, -0.25});
        script.play("run shot:3/2 save:A.JPG done end");
        // The folder of a picture is kept apart from the folder of its panorama and is set when
        // the picture is moved. Here entry 0 moves after the run, and relativePath() must then put
        // folder and name together.
        if (!folder.isEmpty())
            script.record.pictureMoved(0, folder, "A.JPG");
        const QByteArray json = script.record.toJson();
        QCOMPARE(QJsonDocument::fromJson(json).object()["version"].toInt(), version);
        QString why;
        const auto back = ShootRecord::fromJson(json, &why);
        QVERIFY2(back, qPrintable(why));
        const Panorama panorama = back->panorama();
        QCOMPARE(panorama.folder, folder);
        QCOMPARE(back->folderOf(panorama.id), folder);
        QCOMPARE(panorama.sets.size(), std::size_t(1));
        QCOMPARE(panorama.sets[0].pictures.at(0).folder, folder);
        QCOMPARE(relativePath(panorama.sets[0].pictures.at(0)), folder.isEmpty() ? QString("A.JPG") : folder + "/A.JPG");
        QCOMPARE(panorama.sets[0].measured.has_value(), measured);
        if (measured) {
            QCOMPARE(panorama.sets[0].measured->yawDegrees, 92.5);
            QCOMPARE(panorama.sets[0].measured->pitchDegrees, -0.25);
        }
    }

    // A panorama's exposures come back with each ticked slot's own speed; a record written before
    // the slots' speeds were kept loads with none, and its exposures still match a press at the
    // same base, step and settings; a slot list out of shape is refused with the reason.
    void exposuresRoundTrip()
    {
        // Slots 0 and 2 are in use and have a speed of their own; the unused ones hold 0. The
        // exposures are given to the record before the shot, as pressing them belongs to the
        // panorama about to be shot.
        ShootExposures pressed;
        pressed.baseShutter = 0x58;
        pressed.step = 3;
        pressed.used = {true, false, true, false, false};
        pressed.shutters = {0x63, 0, 0x58, 0, 0};
        pressed.aperture = 0x38;
        pressed.iso = 0x58;
        pressed.quality = 0x00120000;
        Script script;
        script.record.pressExposures(pressed);
        script.play("run shot:3/2 save:A.JPG done end");
        const QByteArray json = script.record.toJson();
        QString why;
        const auto back = ShootRecord::fromJson(json, &why);
        QVERIFY2(back, qPrintable(why));
        QVERIFY(back->ring().exposures);
        QCOMPARE(*back->ring().exposures, pressed);

        QJsonObject root = QJsonDocument::fromJson(json).object();
        // Edits the exposures inside a copy of the record and returns its text. Qt's JSON objects
        // are values, so a changed inner object has to be put back into each outer one in turn.
        // The root itself is left as written, so each use starts from the good record and not from
        // an earlier edit.
        const auto withExposures = [&root](const std::function<void(QJsonObject&)>& edit) {
            QJsonArray panoramas = root["panoramas"].toArray();
            QJsonObject current = panoramas.last().toObject();
            QJsonObject exposures = current["exposures"].toObject();
            edit(exposures);
            current["exposures"] = exposures;
            panoramas[panoramas.size() - 1] = current;
            QJsonObject edited = root;
            edited["panoramas"] = panoramas;
            return QJsonDocument(edited).toJson();
        };
        // Without "shutters" the speeds load as five zeros, and sameAs() still accepts the press
        // because there is nothing to compare with. Once the speeds are known they do count: the
        // last check changes slot 0 alone, from 0x63 to 0x68, and must find a difference.
        const auto older = ShootRecord::fromJson(withExposures([](QJsonObject& e) { e.remove("shutters"); }), &why);
        QVERIFY2(older, qPrintable(why));
        QCOMPARE(older->ring().exposures->shutters, (std::array<std::uint32_t, 5>{}));
        QVERIFY(older->ring().exposures->sameAs(pressed));
        ShootExposures otherSlot = pressed;
        otherSlot.shutters[0] = 0x68;
        QVERIFY(!back->ring().exposures->sameAs(otherSlot));

        // Two speeds for five slots are refused as a whole, not filled up with zeros. In the case
        // after it the list has the right length but a negative first value, and the reason counts
        // slots from 1, so index 0 is named slot 1.
        QVERIFY(!ShootRecord::fromJson(withExposures([](QJsonObject& e) { e["shutters"] = QJsonArray{0x63, 0x58}; }), &why));
        QVERIFY2(why.contains("do not give the five slots' shutter speeds"), qPrintable(why));
        QVERIFY(!ShootRecord::fromJson(withExposures([](QJsonObject& e) { e["shutters"] = QJsonArray{-1, 0, 0x58, 0, 0}; }), &why));
        QVERIFY2(why.contains("an invalid shutter speed for slot 1"), qPrintable(why));
    }

    // A record written before plans (version 1) holds level rings: it loads as one, each position
    // at its ring yaw and pitch 0, through a rectilinear lens.
    void versionOneLoadsAsARing()
    {
        // The old record is made from a present one by setting the version to 1 and taking out
        // "kind" and "lensType". The plan must then come from the ring's size alone: 12 positions,
        // each yaw worked out by yawOfPosition().
        Script script;
        script.play("run shot:3/2 save:A.JPG done end");
        QJsonObject root = QJsonDocument::fromJson(script.record.toJson()).object();
        root["version"] = 1;
        QJsonArray panoramas;
        for (const QJsonValue& v : root["panoramas"].toArray()) {
            QJsonObject o = v.toObject();
            o.remove("kind");
            o.remove("lensType");
            panoramas.append(o);
        }
        root["panoramas"] = panoramas;
        QString why;
        const auto back = ShootRecord::fromJson(QJsonDocument(root).toJson(), &why);
        QVERIFY2(back, qPrintable(why));
        const ring::ShootPlan plan = back->plan();
        QCOMPARE(plan.kind, ring::PanoramaKind::Ring);
        QCOMPARE(plan.lensType, ring::LensType::Rectilinear);
        QCOMPARE(plan.positionCount(), 12);
        QCOMPARE(plan.positions[3].yawDegrees, ring::yawOfPosition(3, 12));
        const Panorama panorama = back->panorama();
        QCOMPARE(panorama.kind, ring::PanoramaKind::Ring);
        QCOMPARE(panorama.sets.size(), std::size_t(1));
        QCOMPARE(panorama.sets[0].yawDegrees, ring::yawOfPosition(3, 12));
        QCOMPARE(panorama.sets[0].pitchDegrees, 0.0);
    }

    // A whole sphere keeps its plan through the record: its kind, lens type, rows and each
    // position's yaw and pitch; the panorama made from it knows where each set was aimed. A plan
    // edited out of shape is refused with the reason.
    void sphereRecordRoundTrips()
    {
        const ring::ShootPlan plan = ring::planShoot(ring::PanoramaKind::WholeSphere, 10, ring::LensType::Fisheye);
        ShootRecord record(plan.positionCount(), 10);
        record.setPlan(plan);
        // The position looking straight up is found by its pitch of 90, not by a fixed number, so
        // the test does not depend on where the planner puts it among the rows.
        const int zenith = int(std::find_if(plan.positions.begin(), plan.positions.end(),
                                            [](const ring::PlannedPosition& p) { return p.pitchDegrees == 90; })
                               - plan.positions.begin());
        // Two positions are enough: an ordinary one and the zenith. Using the position as the pass
        // number gives the two sets different passes.
        for (const int position : {9, zenith}) {
            ShotTaken shot;
            shot.position = position;
            shot.imageCount = plan.positionCount();
            shot.pass = position;
            record.shotTaken(shot, ShotSettings{8, 100, 10});
            record.pictureSaved(QString("P%1.JPG").arg(position), QDateTime::currentDateTime(), true, {});
            record.passDone();
        }
        record.runFinished({});

        const QByteArray json = record.toJson();
        QString why;
        const auto back = ShootRecord::fromJson(json, &why);
        QVERIFY2(back, qPrintable(why));
        const ring::ShootPlan restored = back->plan();
        QCOMPARE(restored.kind, ring::PanoramaKind::WholeSphere);
        QCOMPARE(restored.lensType, ring::LensType::Fisheye);
        QCOMPARE(restored.focalMm, 10.0);
        // The plan is compared in full, position by position, although two sets were shot. The
        // positions still to be shot come from it as well, so it has to survive a restart whole.
        QCOMPARE(restored.rowPitches, plan.rowPitches);
        QVERIFY(restored.zenith && restored.nadir);
        QCOMPARE(restored.positionCount(), plan.positionCount());
        for (int k = 0; k < plan.positionCount(); ++k) {
            QCOMPARE(restored.positions[std::size_t(k)].yawDegrees, plan.positions[std::size_t(k)].yawDegrees);
            QCOMPARE(restored.positions[std::size_t(k)].pitchDegrees, plan.positions[std::size_t(k)].pitchDegrees);
            QCOMPARE(restored.positions[std::size_t(k)].row, plan.positions[std::size_t(k)].row);
        }
        const Panorama panorama = back->panorama();
        QCOMPARE(panorama.kind, ring::PanoramaKind::WholeSphere);
        QCOMPARE(panorama.lensType, ring::LensType::Fisheye);
        QCOMPARE(panorama.sets.size(), std::size_t(2));
        QCOMPARE(panorama.sets[0].position, 9);
        QCOMPARE(panorama.sets[0].yawDegrees, plan.positions[9].yawDegrees);
        QCOMPARE(panorama.sets[0].pitchDegrees, plan.positions[9].pitchDegrees);
        QCOMPARE(panorama.sets[1].pitchDegrees, 90.0);
        // Loading a record and writing it again gives the same bytes. A value lost or altered on
        // the way in would show here, even one that no check above looks at.
        QCOMPARE(back->toJson(), json);

        // One angle of the first planned position is set to a pitch of 120, past straight up at
        // 90. The objects are put back from the inside out, since each was a copy.
        QJsonObject root = QJsonDocument::fromJson(json).object();
        QJsonArray panoramas = root["panoramas"].toArray();
        QJsonObject current = panoramas.last().toObject();
        QJsonArray positions = current["positions"].toArray();
        QJsonObject first = positions.first().toObject();
        first["pitch"] = 120;
        positions[0] = first;
        current["positions"] = positions;
        panoramas[panoramas.size() - 1] = current;
        root["panoramas"] = panoramas;
        QVERIFY(!ShootRecord::fromJson(QJsonDocument(root).toJson(), &why));
        QVERIFY2(why.contains("a planned position has no valid angle"), qPrintable(why));
    }

    // The record is written whole and read back; a record that cannot be used moves aside under a
    // name no earlier one has taken.
    void recordFile()
    {
        // After the write, the record is the only file in the folder, so whatever the writing used
        // on the way is gone. The name ending in -1 is then taken beforehand: setAside() must go
        // on to -2 and leave the older file's content as it was.
        QTemporaryDir dir;
        const QString path = dir.filePath(kRecordFileName);
        QString error;
        QVERIFY(writeWhole(path, "{}", &error));
        QCOMPARE(openRecord(path).bytes, QByteArray("{}"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{kRecordFileName});
        QFile taken(path + ".unreadable-1");
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("older");
        taken.close();
        QCOMPARE(setAside(path, &error), QString("quorbel-shoot.json.unreadable-2"));
        QVERIFY(!QFile::exists(path));
        QFile older(path + ".unreadable-1");
        QVERIFY(older.open(QIODevice::ReadOnly));
        QCOMPARE(older.readAll(), QByteArray("older"));
    }

    // The shares are exact because scene() places whole pixels: 20 of 5,000 are 0.4% and 105 of
    // 5,000 are 2.1%. The images are used as made, without a JPEG in between.
    void bracketShares_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<double>("clipped");
        QTest::addColumn<double>("black");
        QTest::newRow("clipped sun") << scene(100, 50, 0.4, 0) << 0.4 << 0.0;
        QTest::newRow("crushed shadow") << scene(100, 50, 0, 2.1) << 0.0 << 2.1;
        QTest::newRow("both held") << scene(100, 50, 0, 0) << 0.0 << 0.0;
        // The level itself still counts as black and the next grey up does not; the two rows stand
        // on either side of that limit. A single channel at 255, in the row after them, is enough
        // to make a pixel clipped.
        QTest::newRow("a near-black grey is black") << scene(10, 10, 0, 0, kBlackLevel) << 0.0 << 100.0;
        QTest::newRow("a dark grey above it is not") << scene(10, 10, 0, 0, kBlackLevel + 1) << 0.0 << 0.0;
        QTest::newRow("one channel at the top clips") << [] {
            QImage i(10, 10, QImage::Format_RGB32);
            i.fill(qRgb(255, 120, 40));
            return i;
        }() << 100.0 << 0.0;
    }

    void bracketShares()
    {
        QFETCH(QImage, image);
        QTEST(clippedPercent(image), "clipped");
        QTEST(blackPercent(image), "black");
    }

    // What is a clipped sun: a small compact group of clipped pixels with a white core, whatever
    // its share; not a clipped sky, wall or line, nor a colour clipped in one channel only.
    void clippedSun_data()
    {
        // In each row either the whole clipped share belongs to a sun or none of it does, so a
        // bool is enough. The sizes are chosen around the rule: a disc of 13 pixels among 120,000
        // is about 0.01%, and radius 19 gives nearly 1%.
        QTest::addColumn<QImage>("image");
        QTest::addColumn<bool>("sun");  // every clipped pixel is a sun's, or none is
        const QRgb white = qRgb(255, 255, 255);
        QTest::newRow("a sun of 13 pixels, 0.01% of the picture") << sky(400, 300, {{300, 60, 2, white}}) << true;
        QTest::newRow("one white pixel") << sky(400, 300, {{10, 10, 0, white}}) << true;
        // The yellow glow has red at 255 and so counts as clipped, though it is not white. Joined
        // to a white core it is part of the sun, and the whole disc of radius 6 is expected back,
        // not merely the core of radius 3.
        QTest::newRow("a sun in its clipped yellow glow")
            << sky(400, 300, {{200, 50, 6, qRgb(255, 250, 180)}, {200, 50, 3, white}}) << true;
        QTest::newRow("a sun at the picture's edge") << sky(400, 300, {{0, 100, 4, white}}) << true;
        QTest::newRow("a sun and its glint on water")
            << sky(400, 300, {{100, 40, 3, white}, {110, 260, 1, white}}) << true;
        QTest::newRow("a large sun, 1% of the picture") << sky(400, 300, {{200, 150, 19, white}}) << true;
        QTest::newRow("a clipped sky") << scene(100, 50, 0.4, 0) << false;
        // Radius 80 makes a disc 161 pixels across: 40% of the width and more than half the
        // height. It is compact and pure white like the suns above, so its size is what rules it
        // out.
        QTest::newRow("a white wall, more than a quarter each way") << sky(400, 300, {{200, 150, 80, white}}) << false;
        QTest::newRow("clipped in one channel only") << sky(400, 300, {{50, 50, 4, qRgb(40, 90, 255)}}) << false;
        // Forty pixels along a diagonal span a square of 40 by 40 and fill one pixel in forty of
        // it. The line is small and white, so it is its thinness that keeps it from being a sun.
        QTest::newRow("a clipped diagonal line") << [&] {
            QImage i = sky(400, 300, {});
            for (int k = 0; k < 40; ++k)
                i.setPixel(100 + k, 100 + k, white);
            return i;
        }() << false;
        // A grey of 250 is bright but below 255, so nothing is clipped. The empty image in the row
        // after it has no pixels to take a share of, and must give 0 for both percentages.
        QTest::newRow("nothing clipped") << sky(400, 300, {}, 250) << false;
        QTest::newRow("no picture") << QImage() << false;
    }
    void clippedSun()
    {
        QFETCH(QImage, image);
        QFETCH(bool, sun);
        // In the rows with a sun the two shares must be equal, which would also hold if both were
        // 0. The check at the end rules that out.
        const double clipped = clippedPercent(image);
        QCOMPARE(clippedSunPercent(image), sun ? clipped : 0.0);
        if (sun)
            QVERIFY(clipped > 0.0);
    }

    void bracketLines_data()
    {
        // The shares are passed in directly, so the wording and the limits are tested without
        // pictures. The position is printed as given: this function takes the number the user
        // sees, counted from 1, not the index on the ring.
        QTest::addColumn<double>("clipped");
        QTest::addColumn<double>("black");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("clipped sun") << 0.4 << 0.0
                                     << QStringList{"Position 3: the shortest frame (1/4000) still clips 0.4% of the "
                                                    "picture: add a shorter exposure or an ND filter"};
        QTest::newRow("crushed shadow") << 0.0 << 2.1
                                        << QStringList{"Position 3: the longest frame (1/15) leaves 2.1% black: add a "
                                                       "longer exposure"};
        // Both shares sit exactly on their limits and nothing is said: a warning needs more than
        // the limit. Lowering either constant moves this row with it.
        QTest::newRow("both held") << kMaxClippedPercent << kMaxBlackPercent << QStringList{};
        QTest::newRow("neither held") << 1.0 << 50.0
                                      << QStringList{"Position 3: the shortest frame (1/4000) still clips 1.0% of the "
                                                     "picture: add a shorter exposure or an ND filter",
                                                     "Position 3: the longest frame (1/15) leaves 50.0% black: add a "
                                                     "longer exposure"};
    }

    void bracketLines()
    {
        QFETCH(double, clipped);
        QFETCH(double, black);
        QTEST(shoot::bracketLines(3, BracketEnd{"1/4000", clipped}, BracketEnd{"1/15", black}), "lines");
    }

    // A clipped sun is said whatever its share; the share rule weighs the rest of the frame.
    void sunLines_data()
    {
        // "rest" is what is clipped apart from the sun. The sun's own share is too small to pass
        // the limit, so it is passed as a flag and reported even with a rest of 0; the usual limit
        // then decides whether the rest earns a second line.
        QTest::addColumn<double>("rest");
        QTest::addColumn<double>("black");
        QTest::addColumn<QStringList>("lines");
        const QString sun = "Position 2: the sun is clipped even at 1/2000: add a shorter exposure, a smaller aperture "
                            "or an ND filter";
        QTest::newRow("the sun alone") << 0.0 << 0.0 << QStringList{sun};
        QTest::newRow("the sun and a little glare") << kMaxClippedPercent << 0.0 << QStringList{sun};
        // The order of the lines is fixed: the sun first, then the clipped rest, then the black
        // share. The comparison is of whole lists, so a change of order fails the test too.
        QTest::newRow("the sun and a clipped cloud")
            << 0.5 << 0.0
            << QStringList{sun, "Position 2: the shortest frame (1/2000) still clips 0.5% of the picture: add a shorter "
                                "exposure or an ND filter"};
        QTest::newRow("the sun and crushed shadows")
            << 0.0 << 3.0 << QStringList{sun, "Position 2: the longest frame (1/8) leaves 3.0% black: add a longer exposure"};
    }
    void sunLines()
    {
        QFETCH(double, rest);
        QFETCH(double, black);
        QTEST(shoot::bracketLines(2, BracketEnd{"1/2000", rest, true}, BracketEnd{"1/8", black}), "lines");
    }

    // JPEGs decode small; raw PNG decodes too; a cut-short JPEG and an unknown file do not.
    void readingPictures_data()
    {
        // A file's name does not decide the result: CUT.JPG has the right ending but half its
        // bytes, and IMG_0001.CR2 is filled with one repeated byte, so there is nothing in it to
        // decode.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("JPEG") << "IMG_0001.JPG" << true;
        QTest::newRow("PNG") << "IMG_0001.PNG" << true;
        QTest::newRow("truncated JPEG") << "CUT.JPG" << false;
        QTest::newRow("unknown file") << "IMG_0001.CR2" << false;
    }

    void readingPictures()
    {
        QFETCH(QString, name);
        QFETCH(bool, decodes);
        QTemporaryDir dir;
        // All the files are made for each row and the row picks the one to read. The cut JPEG is
        // the first half of a good one, so it begins as a proper file does and fails only further
        // in.
        const QImage big = scene(1200, 800, 0, 0);
        writeJpeg(dir.filePath("IMG_0001.JPG"), big);
        QVERIFY(big.save(dir.filePath("IMG_0001.PNG")));
        QFile whole(dir.filePath("IMG_0001.JPG"));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        QFile cut(dir.filePath("CUT.JPG"));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(whole.readAll().left(int(whole.size() / 2)));
        cut.close();
        QFile raw(dir.filePath("IMG_0001.CR2"));
        QVERIFY(raw.open(QIODevice::WriteOnly));
        raw.write(QByteArray(4096, '\x5a'));
        raw.close();

        // A picture gives either a thumbnail or a reason, not both and not neither. The width must
        // come out exactly as kThumbnailWidth, since the source is not that wide and has to be
        // scaled.
        const PictureLook look = readPicture(dir.filePath(name));
        QCOMPARE(!look.thumbnail.isNull(), decodes);
        if (decodes) {
            QCOMPARE(look.thumbnail.width(), kThumbnailWidth);
            QVERIFY(look.unreadableReason.isEmpty());
        } else {
            QVERIFY(!look.unreadableReason.isEmpty());
        }
    }

    // Hostile files, one case a row: a record naming a picture that is a link (to a JPEG outside
    // the folder, to /etc/passwd) or a pipe restores with it counted as missing, said once, never
    // opened for a thumbnail nor handed to the panorama. A world exported, or any file saved whole,
    // over a pipe, a folder or a socket is refused with the reason and leaves it standing; a link
    // is replaced itself by a save, never its target. "USE:NAME>WHAT" plants WHAT (see plant()) at
    // NAME, then restores a record naming it as a picture, exports the world to it, or saves a file
    // there; `after` is what stands at NAME at the end.
    void hostileFiles_data()
    {
        // The part before the colon chooses the branch of hostileFiles(). "said" is a log line for
        // pictures and records but an error text for exports and saves, empty where the action
        // must succeed. "after" is usually a name from standing(); for the records it is "aside"
        // or the number of picture reads expected.
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("after");
        // The shot is at index 3 on the ring, so the log speaks of position 4. Counting the
        // picture as missing lets the next press there shoot it again.
        const QString notOpened = "1 of the record's pictures are links or not ordinary files, which Quorbel does not "
                                  "open, and count as missing (%1): position 4 now counts as not shot";
        QTest::newRow("a picture linked to a JPEG outside the folder")
            << "picture:link.jpg>jpeg-outside" << notOpened.arg("link.jpg") << "jpeg-outside";
        QTest::newRow("a picture linked to /etc/passwd")
            << "picture:IMG_0002.JPG>/etc/passwd" << notOpened.arg("IMG_0002.JPG") << "/etc/passwd";
        QTest::newRow("a picture that is a pipe")
            << "picture:IMG_0003.JPG>fifo" << notOpened.arg("IMG_0003.JPG") << "fifo";
        QTest::newRow("a picture that is a folder")
            << "picture:IMG_0004.JPG>folder" << notOpened.arg("IMG_0004.JPG") << "folder";
        // A record with a value out of its range, or too large to read, is set aside with the reason.
        const QString aside = "The shoot record quorbel-shoot.json cannot be used (%1): it is kept as "
                              "quorbel-shoot.json.unreadable-1 and a new record begins";
        // Fills the outer text with one that contains a new %1, so the result still has a place
        // for the reason. The rows for values out of range supply it; the row for the oversized
        // record goes round this and fills the outer text itself.
        const QString unusable = aside.arg("it does not hold a record Quorbel can use: %1");
        QTest::newRow("a record with an ISO of 1e300") << "record:iso" << unusable.arg("a shot of set 1 has an out-of-range \"iso\": 1e+300 (at most 10000000)") << "aside";
        QTest::newRow("a record with an exposure of 1e308") << "record:exposure" << unusable.arg("picture A.JPG has an out-of-range \"exposureSeconds\": 1e+308 (at most 86400)") << "aside";
        QTest::newRow("a record with a shutter code of 1e308") << "record:code" << unusable.arg("a shot of set 1 has an out-of-range \"shutterCode\": 1e+308") << "aside";
        QTest::newRow("a record with a position of 1e300") << "record:position" << unusable.arg("a set has no valid \"position\"") << "aside";
        QTest::newRow("a record of 65 MB") << "record:huge" << aside.arg("it is 65 MB, larger than any record Quorbel writes (64 MB)") << "aside";
        // A large record restores reading one picture a set shown, once however often it is named.
        QTest::newRow("a record of 100,000 pictures in one set") << "record:one-set" << "Panorama restored: 1 of 12 positions shot" << "1 read";
        QTest::newRow("a record of 100,000 sets") << "record:many-sets" << "Panorama restored: 12 of 12 positions shot" << "12 reads";
        const QString notAFile = base::errorWords(base::kNotAFile);
        QTest::newRow("the world over a pipe") << "export:world.exr>fifo" << notAFile << "fifo";
        QTest::newRow("the world over a folder") << "export:world.exr>folder" << notAFile << "folder";
        QTest::newRow("the world over a socket") << "export:world.exr>socket" << notAFile << "socket";
        // Compare this with the last row: an export follows the link, finds a pipe and refuses,
        // while a save puts a plain file in the link's place. In both cases the pipe in the other
        // folder must stay as it was, which the end of the test checks.
        QTest::newRow("the world through a link to a pipe") << "export:world.exr>link-to-fifo" << notAFile << "link-to-fifo";
        QTest::newRow("the world over a file") << "export:world.exr>file" << "" << "file";
        QTest::newRow("a save over a pipe") << "save:quorbel-shoot.json>fifo" << notAFile << "fifo";
        QTest::newRow("a save over a folder") << "save:quorbel-shoot.json>folder" << notAFile << "folder";
        QTest::newRow("a save over a socket") << "save:quorbel-shoot.json>socket" << notAFile << "socket";
        QTest::newRow("a save over a link to a pipe: the link is replaced") << "save:quorbel-shoot.json>link-to-fifo" << ""
                                                                          << "file";
    }

    void hostileFiles()
    {
        // The column's variable has the same name as the function plant(), which is why the call
        // below is written ::plant.
        QFETCH(QString, plant);
        QFETCH(QString, said);
        QFETCH(QString, after);
        QTemporaryDir dir, outside;
        const QString use = plant.section(':', 0, 0);
        const QString name = plant.section(':', 1).section('>', 0, 0);
        const QString what = plant.section('>', 1);
        const QString path = dir.filePath(name);
        // In the record rows the name chooses what to change in the record and is not a file name,
        // so nothing is planted for them.
        if (use != "record")
            QVERIFY(::plant(path, what, outside.path()));

        // Position index 3 names the planted thing and index 5 an ordinary JPEG. The one good
        // picture shows that the keeper goes on with the rest: exactly one thumbnail arrives, for
        // index 5, and the restored line counts 1 of 12.
        if (use == "picture") {
            Script script;
            script.play(QString("run shot:3/2 save:%1 done shot:5/2 save:B.JPG done end").arg(name));
            QString error;
            QVERIFY(writeWhole(dir.filePath(kRecordFileName), script.record.toJson(), &error));
            writeJpeg(dir.filePath("B.JPG"), scene(40, 30, 0, 0));

            session::ShootKeeper keeper;
            QStringList lines;
            connect(&keeper, &session::ShootKeeper::logLine, [&](const QString& l) { lines << l; });
            QSignalSpy pictures(&keeper, &session::ShootKeeper::framePicture);
            keeper.open(dir.path(), 12, 18);
            keeper.waitForWork();
            QTRY_COMPARE(pictures.count(), 1);
            QCOMPARE(pictures.at(0).at(0).toInt(), 5);
            QCOMPARE(lines, (QStringList{"Panorama restored: 1 of 12 positions shot", said}));

            // Read directly, it is refused at once (a pipe does not block), as missing.
            const PictureLook look = readPicture(path);
            // The reader refuses the file by itself, whatever the keeper checked before calling
            // it. "refused" is set apart from an ordinary failure to decode, and no Exif is read
            // from it either.
            QVERIFY(look.thumbnail.isNull());
            QVERIFY(look.refused);
            QVERIFY(!look.exif);
            QVERIFY(readImage(path).isNull());
            // Make Panorama leaves it out, with the reason, and hands Hugin's tools only B.JPG.
            const LayoutResult planned = layoutPanorama(script.record.panorama(), QDir(dir.path()));
            QVERIFY2(planned.error.contains(QString("%1 is left out of the panorama: ").arg(name)), qPrintable(planned.error));
            // One position is left once the picture is dropped, and no layout is made from it; the
            // text in "error" still says which picture was left out and why.
            QVERIFY(!planned.layout);
        }
        if (use == "record") {
            Script script;
            script.play("run shot:3/2 save:A.JPG done end");
            QByteArray bytes = script.record.toJson();
            // The pattern finds the first place that matches, and the text found there is then
            // replaced wherever it occurs. An ISO of 100 therefore changes in the shot and in the
            // picture, and the log names whichever the loader meets first, here the shot.
            const auto set = [&bytes](const char* pattern, const char* value) {
                bytes.replace(QRegularExpression(pattern).match(QString::fromUtf8(bytes)).captured(0).toUtf8(), value);
            };
            if (name == "iso")
                set("\"iso\": 100", "\"iso\": 1e300");
            // This one needs a pattern rather than fixed text, because the exposure is a computed
            // fraction, 1/15, whose written digits are best not relied on.
            if (name == "exposure")
                set("\"exposureSeconds\": [0-9.e-]+", "\"exposureSeconds\": 1e308");
            if (name == "code")
                set("\"shutterCode\": 88", "\"shutterCode\": 1e308");
            if (name == "position")
                set("\"position\": 3", "\"position\": 1e300");
            if (name == "one-set")
                bytes = bigRecord(1, 100000);
            if (name == "many-sets")
                bytes = bigRecord(100000, 1);
            const QString record = dir.filePath(kRecordFileName);
            QFile file(record);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), bytes.size());
            // The file is lengthened to 1 MB past the limit without writing the bytes: 64 + 1
            // gives the 65 MB of the log line. The good record at its start must not count, since
            // the size is what turns the file away.
            if (name == "huge")  // sparse: no disk is filled
                QVERIFY(file.resize(kLargestRecord + (1 << 20)));
            file.close();
            // The picture the records name really exists, so nothing is counted as missing in the
            // large records and the restored line is the only one.
            writeJpeg(dir.filePath("A.JPG"), scene(40, 30, 0, 0));

            session::ShootKeeper keeper;
            QStringList lines;
            connect(&keeper, &session::ShootKeeper::logLine, [&](const QString& l) { lines << l; });
            keeper.open(dir.path(), 12, 18);
            keeper.waitForWork();
            // value(0) gives an empty string when nothing was logged, so a silent keeper fails the
            // comparison instead of reading past the end of the list.
            QCOMPARE(lines.value(0), said);
            if (after == "aside") {
                QVERIFY(QFile::exists(record + ".unreadable-1"));
                QVERIFY(!QFile::exists(record));
            } else {
                QCOMPARE(lines.size(), 1);
                // The number leads the text, so "12 reads" becomes 12. It is the bound that keeps
                // large records usable: one read for each set shown, though the record names
                // 100,000 pictures, and one read in all where a single set names the same file
                // 100,000 times.
                QCOMPARE(keeper.readsAsked(), after.section(' ', 0, 0).toInt());
            }
            // The rows for records end here. Their folder holds other files than the checks at the
            // end expect, and "after" is not a name standing() could return for them.
            return;
        }
        // An empty "said" stands for success, so the result and the error text are both checked
        // from the one column: a refusal has to give exactly the reason of the row, and a success
        // must leave the text empty.
        if (use == "export") {
            QString error;
            QCOMPARE(sim::exportScene(path, 8, error), said.isEmpty());
            QCOMPARE(error, said);
        }
        if (use == "save")
            QCOMPARE(base::errorWords(base::writeWhole(path, "{}", base::Existing::Replace)), said.isEmpty() ? base::errorWords(0) : said);
        // Runs for pictures, exports and saves alike: what was planted must still stand, or be the
        // plain file that replaced it. The listing below asks for hidden and system entries too,
        // as QDir leaves out pipes and sockets otherwise, and so a temporary file left behind
        // would show. QDir sorts without regard to case, hence B.JPG first and the record last.
        QCOMPARE(standing(path), after);
        // Nothing is left behind beside it, and a pipe reached through a link stays a pipe.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 use == "picture" ? QStringList({"B.JPG", name, kRecordFileName}) : QStringList{name});
        if (what == "link-to-fifo")
            QCOMPARE(standing(QDir(outside.path()).filePath("fifo")), QString("fifo"));
    }

    // When every position has a whole set, the log says the ring (or the sphere) is complete, once.
    void keeperSaysThePanoramaIsComplete_data()
    {
        QTest::addColumn<bool>("sphere");
        QTest::addColumn<QList<int>>("positions");   // each set's position, in order
        QTest::addColumn<int>("frames");             // pictures a set
        QTest::addColumn<QString>("said");
        // The number is the index of the line in the log, which equals the count of "Saved" lines
        // before it. For a ring of 2 with three pictures a set it is 6: the line must wait for the
        // last picture of the last set.
        QTest::addColumn<int>("after");              // the line it follows: the last set's last picture's
        const QString ring = "Ring complete: 2 of 2 positions shot. Make Panorama is ready.";
        // Position 1 is shot twice. The line comes after the second picture, at index 2, and the
        // repeat at a position already whole must not bring it again.
        QTest::newRow("ring") << false << QList<int>{0, 1, 1} << 1 << ring << 2;
        QTest::newRow("ring, brackets of three") << false << QList<int>{0, 1} << 3 << ring << 6;
        QTest::newRow("whole sphere") << true << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8} << 1
                                      << QString("Sphere complete: 9 of 9 positions shot. Make Panorama is ready.") << 9;
    }
    void keeperSaysThePanoramaIsComplete()
    {
        QFETCH(bool, sphere);
        QFETCH(QList<int>, positions);
        QFETCH(int, frames);
        QFETCH(QString, said);
        QFETCH(int, after);
        // The ring is cut down to 2 positions, whatever the plan for the lens would need, to keep
        // the test short. The sphere uses its plan in full, and its positions 0 to 8 must be as
        // many as planShoot() gives for 8 mm.
        const ring::ShootPlan plan = sphere ? ring::planShoot(ring::PanoramaKind::WholeSphere, 8, ring::LensType::Fisheye)
                                            : ring::planShoot(ring::PanoramaKind::Ring, 18, ring::LensType::Rectilinear);
        const int imageCount = sphere ? plan.positionCount() : 2;
        QTemporaryDir dir;
        session::ShootKeeper keeper;
        QStringList lines;
        connect(&keeper, &session::ShootKeeper::logLine, [&](const QString& l) { lines << l; });
        keeper.open(dir.path(), imageCount, plan.focalMm);
        // open() knows a number of positions but not that they form a sphere, so the plan has to
        // follow it, and before the first shot. The kind of panorama decides between "Ring" and
        // "Sphere" in the line.
        if (sphere)
            keeper.planChanged(plan);
        int number = 0;
        for (int position : positions) {
            for (int frame = 0; frame < frames; ++frame) {
                const QString name = QString("IMG_%1.JPG").arg(++number, 4, 10, QChar('0'));
                // The file is written before the keeper hears of it, since pictureSaved() leads to
                // the picture being read on another thread, which may start at once.
                writeJpeg(dir.filePath(name), scene(40, 30, 0, 0));
                ShotTaken shot;
                shot.position = position;
                shot.imageCount = imageCount;
                shot.shutterCode = kCode1_15;
                keeper.shotTaken(shot, {});
                keeper.pictureSaved(name, true, {});
            }
            keeper.passDone();
        }
        keeper.runFinished({});
        // Filtering and comparing with a list of one checks both things together: that the line
        // was said, and that it was said once.
        const QStringList complete = lines.filter(" complete: ");
        QCOMPARE(complete, QStringList{said});
        QCOMPARE(lines.indexOf(said), after);
        // "lines" is declared after the keeper and so is destroyed before it, while the lambda
        // connected above still refers to it. The reads still under way are waited for while both
        // exist.
        keeper.waitForWork();
    }

    // A set stopped part-way (closing mid-set, Stop) counts as incomplete: said with how many of
    // its pictures were taken, outlined, and said apart when the shoot is restored.
    void keeperSaysAnIncompleteSet()
    {
        QTemporaryDir dir;
        writeJpeg(dir.filePath("IMG_0001.JPG"), scene(400, 300, 0, 0));
        {
            session::ShootKeeper keeper;
            QStringList lines;
            connect(&keeper, &session::ShootKeeper::logLine, [&](const QString& l) { lines << l; });
            QSignalSpy warnings(&keeper, &session::ShootKeeper::frameWarning);
            keeper.open(dir.path(), 12, 18);
            ShotTaken shot;
            // The index is 4, so the log says position 5; the signals carry the index itself,
            // which is why the warnings below look for 4.
            shot.position = 4;
            shot.imageCount = 12;
            shot.slot = 0;
            shot.shutterCode = kCode1_15;
            keeper.shotTaken(shot, {});
            keeper.pictureSaved("IMG_0001.JPG", true, {});
            // The argument is how many pictures the set should have had. One was saved before the
            // stop, which gives the "1 of 5 pictures" of the line.
            keeper.passCutShort(5);
            keeper.runFinished({});
            QVERIFY(lines.contains("Position 5 is incomplete: its set was stopped after 1 of 5 pictures; the next press "
                                   "there shoots it again"));
            QVERIFY(warnings.contains(QVariantList{4, true}));
            keeper.waitForWork();
            QTRY_VERIFY(warnings.last() == (QVariantList{4, true}));   // the bracket check keeps the outline
            QVERIFY(keeper.record().isIncomplete(keeper.record().currentSetAt(4)));
            QVERIFY(keeper.record().panorama().sets.at(0).incomplete);
            keeper.waitForWork();
        }
        // The first keeper is gone by now, closed by the block above, so this one knows only what
        // the record on disk told it, as after a restart.
        session::ShootKeeper again;
        QStringList lines;
        connect(&again, &session::ShootKeeper::logLine, [&](const QString& l) { lines << l; });
        QSignalSpy warnings(&again, &session::ShootKeeper::frameWarning);
        again.open(dir.path(), 12, 18);
        // A set stopped part-way is not counted among the positions shot, although its one picture
        // is there. The outline is checked before waiting for any reading, so it comes from the
        // mark in the record and not from the bracket check.
        QCOMPARE(lines.value(0), QString("Panorama restored: 0 of 12 positions shot, 1 incomplete"));
        QVERIFY(warnings.contains(QVariantList{4, true}));
        again.waitForWork();
    }

    // The keeper: pictures of a run are named with their position, their thumbnails reach the
    // ring, a set whose shortest frame clips is said and outlined, and the record on disk brings
    // it all back in a new session.
    void keeperShootsAndRestores()
    {
        QTemporaryDir dir;
        // At 10% of 400 by 300 the white covers the top 30 rows in full: far too wide to pass as a
        // sun, so the warning expected is the one about the share of the picture.
        writeJpeg(dir.filePath("IMG_0001.JPG"), scene(400, 300, 10, 0));  // slot -2, 1/4000: a sky clips
        writeJpeg(dir.filePath("IMG_0002.JPG"), scene(400, 300, 0, 0));    // base, 1/15: shadows held
        {
            session::ShootKeeper keeper;
            QStringList lines;
            connect(&keeper, &session::ShootKeeper::logLine, [&](const QString& l) { lines << l; });
            QSignalSpy pictures(&keeper, &session::ShootKeeper::framePicture);
            QSignalSpy warnings(&keeper, &session::ShootKeeper::frameWarning);
            keeper.open(dir.path(), 12, 18);
            // A folder without a record is the ordinary start and brings no line.
            QVERIFY(lines.isEmpty());
            ShotTaken shot;
            shot.position = 2;
            shot.imageCount = 12;
            shot.slot = 0;
            shot.shutterCode = kCode1_4000;
            keeper.shotTaken(shot, {});
            keeper.pictureSaved("IMG_0001.JPG", true, {});
            shot.slot = 2;
            shot.shutterCode = kCode1_15;
            keeper.shotTaken(shot, {});
            keeper.passDone();
            // The run ends before the second picture arrives, as happens when a download outlasts
            // the shooting. The picture is then reported as outside a run, yet it still has to
            // reach slot 2 and be logged with its position.
            keeper.runFinished({});
            keeper.pictureSaved("IMG_0002.JPG", false, {});
            // Two waits are needed: this one for the reading on the other thread, and the QTRY
            // checks for its results, which arrive once the event loop runs.
            keeper.waitForWork();
            QTRY_COMPARE(warnings.count(), 2);
            QCOMPARE(lines.mid(0, 2), (QStringList{"Saved IMG_0001.JPG (position 3)", "Saved IMG_0002.JPG (position 3)"}));
            QTRY_COMPARE(lines.size(), 3);
            // The percentage is left out of the comparison, since it is measured on a decoded
            // JPEG. The text before it and after it is compared exactly.
            QVERIFY2(lines[2].startsWith("Position 3: the shortest frame (1/4000) still clips "), qPrintable(lines[2]));
            QVERIFY2(lines[2].endsWith("% of the picture: add a shorter exposure or an ND filter"), qPrintable(lines[2]));
            // The signal carries the index on the ring, 2, and whether the frame is outlined. The
            // log line above calls the same place position 3.
            QCOMPARE(warnings.last(), (QVariantList{2, true}));
            QVERIFY(pictures.count() >= 1);
            QCOMPARE(pictures.last().at(0).toInt(), 2);
            QVERIFY(pictures.last().at(1).value<QImage>().width() <= kThumbnailWidth);
            keeper.waitForWork();
        }
        QVERIFY(QFile::exists(dir.filePath(kRecordFileName)));

        session::ShootKeeper again;
        QStringList lines;
        connect(&again, &session::ShootKeeper::logLine, [&](const QString& l) { lines << l; });
        QSignalSpy pictures(&again, &session::ShootKeeper::framePicture);
        QSignalSpy warnings(&again, &session::ShootKeeper::frameWarning);
        // Opening the folder again has to bring back the thumbnail and the outline too. Neither
        // can be taken from the first keeper, so the pictures are read again.
        again.open(dir.path(), 12, 18);
        QCOMPARE(lines, QStringList{"Panorama restored: 1 of 12 positions shot"});
        again.waitForWork();
        QTRY_VERIFY(pictures.count() >= 1);
        QTRY_COMPARE(warnings.count(), 1);
        QCOMPARE(warnings.last(), (QVariantList{2, true}));
        QCOMPARE(lines.size(), 1);  // a restored set's warning is shown, not said again
        QCOMPARE(again.record().panorama().sets.size(), std::size_t(1));
    }

    // A shortest frame that clips only the sun, 0.01% of a picture the thumbnail shrinks six
    // times, is said and outlined; its longest frame holds the shadows.
    void keeperSaysTheClippedSun()
    {
        QTemporaryDir dir;
        // Radius 8 gives 197 white pixels among 1,920,000, about 0.01%. Once averaged down into a
        // thumbnail so small a disc may no longer be pure white.
        writeJpeg(dir.filePath("IMG_0001.JPG"), sky(1600, 1200, {{1200, 300, 8, qRgb(255, 255, 255)}}));
        writeJpeg(dir.filePath("IMG_0002.JPG"), sky(1600, 1200, {}));
        const PictureLook look = readPicture(dir.filePath("IMG_0001.JPG"));
        // Confirms the setting before the keeper is tried: something is clipped, but less than a
        // fifth of the share that brings a warning. If the keeper says anything about this frame,
        // it must be the rule for the sun that does so.
        QVERIFY2(look.clippedPercent > 0 && look.clippedPercent < kMaxClippedPercent / 5, qPrintable(QString::number(look.clippedPercent)));
        QCOMPARE(look.sunPercent, look.clippedPercent);

        session::ShootKeeper keeper;
        QStringList lines;
        connect(&keeper, &session::ShootKeeper::logLine, [&](const QString& l) { lines << l; });
        QSignalSpy warnings(&keeper, &session::ShootKeeper::frameWarning);
        keeper.open(dir.path(), 12, 18);
        ShotTaken shot;
        shot.position = 1;
        shot.imageCount = 12;
        shot.slot = 0;
        // The code decides the speed named in the line: the log says 1/2000 since this slot's
        // shot, the shortest of the set, carries it.
        shot.shutterCode = 0x90;  // "1/2000"
        keeper.shotTaken(shot, {});
        keeper.pictureSaved("IMG_0001.JPG", true, {});
        shot.slot = 2;
        shot.shutterCode = kCode1_15;
        keeper.shotTaken(shot, {});
        keeper.passDone();
        keeper.runFinished({});
        keeper.pictureSaved("IMG_0002.JPG", false, {});
        keeper.waitForWork();
        // Two "Saved" lines and the one about the sun. A fourth line would mean that the share
        // rule or the check for black had spoken as well.
        QTRY_COMPARE(lines.size(), 3);
        QCOMPARE(lines[2], QString("Position 2: the sun is clipped even at 1/2000: add a shorter exposure, a smaller "
                                   "aperture or an ND filter"));
        QTRY_VERIFY(!warnings.isEmpty());
        QCOMPARE(warnings.last(), (QVariantList{1, true}));
        keeper.waitForWork();
    }

    // A picture that cannot be decoded is recorded, its frame goes grey, and the log says why.
    void keeperUndecodablePicture()
    {
        QTemporaryDir dir;
        QFile cut(dir.filePath("IMG_0001.JPG"));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        // Eleven bytes are too few to hold a picture. The file exists and can be opened, so the
        // failure comes from decoding it and not from finding it.
        cut.write(QByteArray::fromHex("ffd8ffe000104a46494600"));
        cut.close();
        session::ShootKeeper keeper;
        QStringList lines;
        connect(&keeper, &session::ShootKeeper::logLine, [&](const QString& l) { lines << l; });
        QSignalSpy grey(&keeper, &session::ShootKeeper::frameUnreadable);
        keeper.open(dir.path(), 12, 18);
        ShotTaken shot;
        shot.position = 4;
        shot.imageCount = 12;
        keeper.shotTaken(shot, {});
        // The run ends first and the picture comes after it, so it is the waiting shot at index 4
        // that gives the file its position.
        keeper.runFinished({});
        keeper.pictureSaved("IMG_0001.JPG", false, {});
        keeper.waitForWork();
        QTRY_COMPARE(grey.count(), 1);
        QCOMPARE(grey.at(0).at(0).toInt(), 4);
        // The file is logged as saved first and then as impossible to show. It keeps its entry in
        // the record all the same: a picture Quorbel cannot display is still one the camera took.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[1].startsWith("IMG_0001.JPG (position 5) cannot be shown: "), qPrintable(lines[1]));
        QCOMPARE(keeper.record().entries().size(), std::size_t(1));
    }

    // A record that cannot be used is set aside and a new one begins; one that is a link, a
    // folder or cannot be read is left alone, and the shoot goes on in memory only.
    void keeperFindsABadRecord_data()
    {
        // "line" is the beginning of the log line, not the whole of it: where the rest depends on
        // the system or on the JSON parser, as after "it cannot be read (", the row stops short.
        // "kept" says whether this shoot is written to disk.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("kept");
        QTest::newRow("truncated") << "truncated"
                                   << "The shoot record quorbel-shoot.json cannot be used (it is not whole JSON" << true;
        QTest::newRow("foreign") << "foreign"
                                 << "The shoot record quorbel-shoot.json cannot be used (it is not a Quorbel shoot "
                                    "record): it is kept as quorbel-shoot.json.unreadable-1 and a new record begins"
                                 << true;
        QTest::newRow("link") << "link"
                              << "The shoot record quorbel-shoot.json is left alone: it is a link to another file, which "
                                 "Quorbel neither reads nor replaces. This shoot is kept in memory only, not on disk"
                              << false;
        QTest::newRow("folder") << "folder"
                                << "The shoot record quorbel-shoot.json is left alone: it is a folder. This shoot is kept "
                                   "in memory only, not on disk"
                                << false;
        QTest::newRow("a pipe") << "pipe"
                                << "The shoot record quorbel-shoot.json is left alone: it is not an ordinary file. This "
                                   "shoot is kept in memory only, not on disk"
                                << false;
        QTest::newRow("unreadable") << "unreadable"
                                    << "The shoot record quorbel-shoot.json is left alone: it cannot be read (" << false;
    }

    void keeperFindsABadRecord()
    {
        QFETCH(QString, kind);
        QFETCH(QString, line);
        QFETCH(bool, kept);
        // Root can read a file whatever its permissions say, so the case cannot be set up when the
        // tests run as root, as they may in a container.
        if (kind == "unreadable" && ::geteuid() == 0)
            QSKIP("root reads any file");
        QTemporaryDir dir;
        const QString path = dir.filePath(kRecordFileName);
        const QString target = dir.filePath("elsewhere.json");
        const QByteArray foreign = "{\"name\": \"a shopping list\"}";
        const auto write = [](const QString& p, const QByteArray& b) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(b);
        };
        if (kind == "truncated")
            write(path, "{\"format\": \"quorbel-shoot\", \"version\": 1, \"pano");
        if (kind == "foreign")
            write(path, foreign);
        // The target holds the same unusable JSON as the "foreign" row. If the keeper followed the
        // link it would set a record aside; being left alone shows that the link was noticed
        // first.
        if (kind == "link") {
            write(target, foreign);
            QVERIFY(QFile::link(target, path));
        }
        if (kind == "folder")
            QVERIFY(QDir(dir.path()).mkdir(kRecordFileName));
        if (kind == "pipe")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // The owner may write the file but not read it. Replacing it would be possible, so the
        // test shows that a record which merely cannot be read is not overwritten.
        if (kind == "unreadable") {
            write(path, foreign);
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        }

        session::ShootKeeper keeper;
        QStringList lines;
        connect(&keeper, &session::ShootKeeper::logLine, [&](const QString& l) { lines << l; });
        keeper.open(dir.path(), 12, 18);
        // One line for each kind of trouble, and no second one about a restored panorama, since
        // nothing was restored.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(line), qPrintable(lines[0]));
        QCOMPARE(keeper.isKept(), kept);

        // A picture shot after it: recorded in memory, written only where the record is kept.
        writeJpeg(dir.filePath("IMG_0001.JPG"), scene(40, 30, 0, 0));
        keeper.pictureSaved("IMG_0001.JPG", false, {});
        keeper.waitForWork();
        // The picture is in the record in memory in every row. The difference lies on disk: where
        // the record is kept, the bad one stands aside under its new name and the file at the path
        // loads again.
        QCOMPARE(keeper.record().entries().size(), std::size_t(1));
        if (kept) {
            QVERIFY(QFile::exists(path + ".unreadable-1"));
            QVERIFY(ShootRecord::fromJson(openRecord(path).bytes, nullptr));
        }
        // The link is still a link and the file behind it has its old content, even after a
        // picture was recorded. Checking the target matters because a write through the link would
        // leave the link itself looking untouched.
        if (kind == "link") {
            QVERIFY(QFileInfo(path).isSymLink());
            QFile f(target);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), foreign);
        }
        if (kind == "folder")
            QVERIFY(QFileInfo(path).isDir());
        if (kind == "unreadable")
            QFile::setPermissions(path, QFileDevice::WriteOwner | QFileDevice::ReadOwner);
    }

    // Pictures named by the record but gone from the folder leave their positions unshot.
    void keeperRestoresWithFilesGone()
    {
        // The record names A.JPG, which is never written, and B.JPG, which is. The index 3 of the
        // first becomes position 4 in the log, and the count falls to 1 of 12 while the other
        // position stays shot.
        QTemporaryDir dir;
        Script script;
        script.play("run shot:3/2 save:A.JPG done shot:5/2 save:B.JPG done end");
        QString error;
        QVERIFY(writeWhole(dir.filePath(kRecordFileName), script.record.toJson(), &error));
        writeJpeg(dir.filePath("B.JPG"), scene(40, 30, 0, 0));
        session::ShootKeeper keeper;
        QStringList lines;
        connect(&keeper, &session::ShootKeeper::logLine, [&](const QString& l) { lines << l; });
        keeper.open(dir.path(), 12, 18);
        // The whole list is compared, so the order is fixed as well: first how much was restored,
        // then what is missing and which position it costs.
        QCOMPARE(lines, (QStringList{"Panorama restored: 1 of 12 positions shot",
                                     "1 of the record's pictures are gone from the folder (A.JPG): position 4 now counts "
                                     "as not shot"}));
        keeper.waitForWork();
    }
};

// Runs the tests without a window system; the application object still gives the event loop that
// the QTRY checks need. The include after it brings in the code moc generates, which has to be
// here because the Q_OBJECT class is defined in a .cpp file and not in a header.
QTEST_GUILESS_MAIN(TestShoot)
#include "tst_shoot.moc"
