#include "session/ShootKeeper.h"

#include "base/FolderFile.h"
#include "base/WholeFile.h"
#include "camera/FileNames.h"
#include "session/CaptureSequence.h"
#include "shoot/BracketCheck.h"
#include "shoot/PictureReader.h"
#include "shoot/RecordFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorbel::session {

namespace {

constexpr int kBaseSlot = 2;
constexpr int kMissingNamesShown = 3;
constexpr int kMoveTries = 1000;  // names tried for a picture moved into its panorama's folder

// Reading pictures yields to the window's thread: a picture may show a little later, the window
// never waits for one.
constexpr int kReaderNice = 10;

void yieldToTheWindow()
{
    static thread_local bool done = false;
    if (!std::exchange(done, true))
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kReaderNice);
}

// Positions as the photographer counts them round the ring: the first is 1.
int shown(int position) { return position + 1; }

QString positionList(std::vector<int> positions)
{
    std::sort(positions.begin(), positions.end());
    QStringList out;
    for (int p : positions)
        out << QString::number(shown(p));
    return out.join(QStringLiteral(", "));
}

}  // namespace

ShootKeeper::ShootKeeper(QObject* parent) : QObject(parent)
{
    // One picture at a time: the other core stays with the window and the camera.
    readers_.setMaxThreadCount(1);
    writer_.setMaxThreadCount(1);
    // What the threads hand back goes through lists under a lock of their own; the signal only
    // says there is something to take.
    connect(this, &ShootKeeper::lookRead, this, &ShootKeeper::takeLooks, Qt::QueuedConnection);
    connect(this, &ShootKeeper::recordWritten, this, &ShootKeeper::takeWrites, Qt::QueuedConnection);
}

ShootKeeper::~ShootKeeper()
{
    readers_.clear();
    readers_.waitForDone();
    writer_.waitForDone();
}

QString ShootKeeper::recordPath() const { return path(QString::fromLatin1(shoot::kRecordFileName)); }

QString ShootKeeper::path(const QString& fileName) const { return QDir(folder_).filePath(fileName); }

void ShootKeeper::waitForWork()
{
    readers_.waitForDone();
    writer_.waitForDone();
}

void ShootKeeper::open(const QString& folder, int imageCount, double focalMm)
{
    folder_ = folder;
    open_ = true;
    record_ = shoot::ShootRecord(imageCount, focalMm);
    const QString name = QString::fromLatin1(shoot::kRecordFileName);
    if (folder.isEmpty()) {
        kept_ = false;  // the folder Quorbel was started in is gone, as its start-up said: nothing to read or write
        return;
    }
    const shoot::RecordOpen found = shoot::openRecord(recordPath());
    if (found.kind == shoot::RecordOpen::Kind::Absent)
        return;
    if (found.kind == shoot::RecordOpen::Kind::Refused) {
        kept_ = false;
        emit logLine(QStringLiteral("The shoot record %1 is left alone: %2. This shoot is kept in memory only, not on disk")
                         .arg(name, found.reason));
        return;
    }
    QString why = found.reason;
    std::optional<shoot::ShootRecord> restored;
    if (found.kind == shoot::RecordOpen::Kind::Read)
        restored = shoot::ShootRecord::fromJson(found.bytes, &why);
    if (!restored) {
        QString error;
        const QString aside = shoot::setAside(recordPath(), &error);
        if (aside.isEmpty()) {
            kept_ = false;
            emit logLine(QStringLiteral("The shoot record %1 cannot be used (%2) nor set aside (%3): this shoot is kept "
                                        "in memory only, not on disk")
                             .arg(name, why, error));
        } else {
            emit logLine(QStringLiteral("The shoot record %1 cannot be used (%2): it is kept as %3 and a new record begins")
                             .arg(name, why, aside));
        }
        return;
    }

    record_ = std::move(*restored);
    std::vector<int> before;
    for (int p = 0; p < record_.ring().imageCount; ++p)
        if (record_.currentSetAt(p) != 0)
            before.push_back(p);
    const QDir dir(folder_);
    // A link or a device at a picture's name counts as missing: it is never opened.
    // Each name is looked at once, however often the record names it.
    QSet<QString> notFiles;
    QHash<QString, bool> looked;
    const std::vector<int> gone = record_.markMissing([&dir, &notFiles, &looked](const QString& file) {
        if (const auto it = looked.constFind(file); it != looked.cend())
            return *it;
        const base::FolderFile::Found found = base::FolderFile::look(dir.filePath(file));
        if (found == base::FolderFile::Found::Link || found == base::FolderFile::Found::NotAFile)
            notFiles.insert(file);
        return looked[file] = found == base::FolderFile::Found::File;
    });
    looks_.assign(record_.entries().size(), Look{});
    emit ringRestored(record_.ring().imageCount, record_.ring().focalMm);
    emit planRestored(record_.plan());
    if (record_.positionsShot() - record_.positionsIncomplete() >= record_.ring().imageCount)
        completeSaid_ = record_.ring().id;   // the restore's own line says it
    // A set stopped part-way is no shot position: said apart, and shot again by the next press there.
    const int incomplete = record_.positionsIncomplete();
    emit logLine(QStringLiteral("Panorama restored: %1 of %2 positions shot%3")
                     .arg(record_.positionsShot() - incomplete)
                     .arg(record_.ring().imageCount)
                     .arg(incomplete > 0 ? QStringLiteral(", %1 incomplete").arg(incomplete) : QString()));
    if (!gone.empty()) {
        std::vector<int> absent, notFile;
        for (int picture : gone)
            (notFiles.contains(shoot::relativePath(record_.entries()[std::size_t(picture)].picture)) ? notFile : absent).push_back(picture);
        const auto names = [this](const std::vector<int>& pictures) {
            QStringList out;
            for (std::size_t i = 0; i < pictures.size() && i < std::size_t(kMissingNamesShown); ++i)
                out << record_.entries()[std::size_t(pictures[i])].picture.fileName;
            if (pictures.size() > std::size_t(kMissingNamesShown))
                out << QStringLiteral("...");
            return out.join(QStringLiteral(", "));
        };
        std::vector<int> unshot;
        for (int p : before)
            if (record_.currentSetAt(p) == 0)
                unshot.push_back(p);
        QStringList parts;
        if (!absent.empty())
            parts << QStringLiteral("%1 of the record's pictures are gone from the folder (%2)").arg(absent.size()).arg(names(absent));
        if (!notFile.empty())
            parts << QStringLiteral("%1 of the record's pictures are links or not ordinary files, which Quorbel does not "
                                    "open, and count as missing (%2)")
                         .arg(notFile.size())
                         .arg(names(notFile));
        QString line = parts.join(QStringLiteral("; "));
        if (!unshot.empty())
            line += QStringLiteral(": position%1 %2 now count%3 as not shot")
                        .arg(QLatin1String(unshot.size() == 1 ? "" : "s"), positionList(unshot),
                             QLatin1String(unshot.size() == 1 ? "s" : ""));
        emit logLine(line);
    }
    for (int p = 0; p < record_.ring().imageCount; ++p) {
        const int setId = record_.currentSetAt(p);
        if (setId == 0)
            continue;
        ringSet_.insert(p, setId);
        quiet_.insert(setId);
        if (record_.isIncomplete(setId))
            emit frameWarning(p, true);
        for (int picture : shownPictures(setId))
            read(picture, true);
    }
}

// What a restored set needs read: its thumbnail and its bracket check measure one picture a
// shot (a raw file may come first, so two files a shot at most), each file once however often a
// record names it. A record of a hundred thousand entries costs a few reads a position.
std::vector<int> ShootKeeper::shownPictures(int setId) const
{
    constexpr int kFilesPerShot = 2;
    std::vector<int> out;
    QSet<QString> names;
    QHash<int, int> perSlot;
    for (int picture : record_.picturesOf(setId)) {
        const shoot::Picture& p = record_.entries()[std::size_t(picture)].picture;
        int& taken = perSlot[p.slot];
        if (taken >= kFilesPerShot || names.contains(p.fileName))
            continue;
        names.insert(p.fileName);
        ++taken;
        out.push_back(picture);
    }
    return out;
}

void ShootKeeper::ringChanged(int imageCount, double focalMm)
{
    if (!open_)
        return;
    const int before = record_.ring().imageCount;
    const int shot = record_.positionsShot();
    if (!record_.ringChanged(imageCount, focalMm))
        return;
    shown_.clear();
    ringSet_.clear();
    emit framesCleared();
    emit logLine(QStringLiteral("New panorama: the lens now needs %1 positions; the last ring of %2 had %3 shot, and its "
                                "pictures stay in the folder")
                     .arg(imageCount)
                     .arg(before)
                     .arg(shot));
    save();
}

void ShootKeeper::planChanged(const ring::ShootPlan& plan)
{
    if (!open_)
        return;
    record_.setPlan(plan);
    save();
}

void ShootKeeper::newPanorama()
{
    if (!open_)
        return;
    record_.newPanorama();
    shown_.clear();
    ringSet_.clear();
    emit framesCleared();
    emit logLine(QStringLiteral("New panorama: an empty ring of %1 positions; the pictures shot so far stay in the folder")
                     .arg(record_.ring().imageCount));
    save();
}

QString ShootKeeper::beginTimeLapsePanorama(const QDateTime& started)
{
    if (!open_)
        return {};
    // Digits, '-' and '_' only: a name no file system or shell trips on, sorted as it was shot.
    const QString wanted = started.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    std::string made;
    constexpr int kTries = 100;
    const int error = folder_.isEmpty() ? ENOENT
                                        : base::makeNewFolder(QFile::encodeName(folder_).toStdString(),
                                                              wanted.toStdString(), kTries, made);
    const QString folder = error == 0 ? QString::fromStdString(made) : QString();
    record_.beginPanoramaIn(folder, started);
    shown_.clear();
    ringSet_.clear();
    emit framesCleared();
    if (error != 0)
        emit logLine(QStringLiteral("The folder %1 for this panorama cannot be made in %2 (%3): its pictures stay in "
                                    "the working folder")
                         .arg(wanted, folder_, base::errorWords(error)));
    save();
    return folder;
}

void ShootKeeper::headMeasured(int position, head::Aim aim)
{
    if (open_)
        record_.headMeasured(position, aim);
}

void ShootKeeper::moveIntoFolder(int picture)
{
    const shoot::Picture& p = record_.entries()[std::size_t(picture)].picture;
    const shoot::ShootRecord::Set* set = record_.set(p.setId);
    if (set == nullptr || !p.folder.isEmpty())
        return;
    const QString folder = record_.folderOf(set->panoramaId);
    if (folder.isEmpty())
        return;
    // A rename inside the working folder, never over a file: the picture is in one place or the
    // other, under its own name or, when that is taken there, "IMG_0001-1.JPG" and on.
    const std::string name = QFile::encodeName(p.fileName).toStdString();
    const std::string into = QFile::encodeName(path(folder)).toStdString();
    std::string placed;
    int chosen = 0;
    const int error = base::placeAtFreeName(
        QFile::encodeName(path(p.fileName)).toStdString(),
        [&](int n) { return into + '/' + numberedFileName(name, n); }, kMoveTries, placed, &chosen);
    if (error != 0) {
        emit logLine(QStringLiteral("%1 stays in the working folder: it cannot be moved into %2 (%3)")
                         .arg(p.fileName, folder, base::errorWords(error)));
        return;
    }
    record_.pictureMoved(picture, folder, QFile::decodeName(numberedFileName(name, chosen).c_str()));
    std::lock_guard lock(writeMutex_);
    unflushed_.insert(folder);
}

void ShootKeeper::shotTaken(const shoot::ShotTaken& shot, const shoot::ShotSettings& settings)
{
    if (!open_)
        return;
    recorded(record_.shotTaken(shot, settings));
}

void ShootKeeper::pictureSaved(const QString& fileName, bool runGoing, const shoot::ShotSettings& current, int shotId)
{
    if (!open_)
        return;
    recorded(record_.pictureSaved(fileName, QDateTime::currentDateTime(), runGoing, current, shotId));
}

void ShootKeeper::downloadFailed(const QString& fileName, int shotId)
{
    if (open_)
        record_.downloadFailed(fileName, shotId);
}

void ShootKeeper::passDone()
{
    if (!open_)
        return;
    if (const int setId = record_.passDone()) {
        check(setId);
        save();
    }
    sayIfComplete();
}

void ShootKeeper::runFinished(const shoot::ShotSettings& current)
{
    if (!open_)
        return;
    const int open = record_.passDone();
    recorded(record_.runFinished(current));
    if (open != 0) {
        check(open);
        save();
    }
}

void ShootKeeper::passCutShort(int shotsDue)
{
    if (!open_)
        return;
    const int setId = record_.passCutShort();
    if (setId == 0)
        return;
    const shoot::ShootRecord::Set& cut = *record_.set(setId);
    const int position = cut.position;
    const int taken = static_cast<int>(cut.shots.size());
    const int shownSet = record_.currentSetAt(position);
    if (cut.panoramaId == record_.ring().id) {
        if (shownSet == setId || shownSet == 0) {
            emit logLine(QStringLiteral("Position %1 is incomplete: its set was stopped after %2 of %3 pictures; the next "
                                        "press there shoots it again")
                             .arg(shown(position))
                             .arg(taken)
                             .arg(std::max(shotsDue, taken)));
            emit frameWarning(position, true);
        } else {
            emit logLine(QStringLiteral("Position %1: the set shot again there was stopped after %2 of %3 pictures; the "
                                        "complete set shot before stays in the panorama")
                             .arg(shown(position))
                             .arg(taken)
                             .arg(std::max(shotsDue, taken)));
            // The frame goes back to the complete set's picture.
            shown_.remove(position);
            setBegan(position, shownSet);
            for (int picture : record_.picturesOf(shownSet))
                read(picture, true);
        }
    }
    save();
}

void ShootKeeper::pressExposures(const shoot::ShootExposures& exposures)
{
    if (open_)
        record_.pressExposures(exposures);
}

// Each picture just recorded is named in the log, read off this thread, and written down.
void ShootKeeper::recorded(const std::vector<int>& pictures)
{
    if (pictures.empty())
        return;
    looks_.resize(record_.entries().size());
    for (int picture : pictures)
        moveIntoFolder(picture);
    for (int picture : pictures) {
        const shoot::Picture& p = record_.entries()[std::size_t(picture)].picture;
        // Said as soon as recorded: whoever shows the log holds it until its shot's own line.
        emit logLine(p.position >= 0 ? QStringLiteral("Saved %1 (position %2)").arg(p.fileName).arg(shown(p.position))
                                     : QStringLiteral("Saved %1 (shot outside a run: no ring position)").arg(p.fileName));
        if (p.setId != 0 && record_.currentSetAt(p.position) == p.setId)
            setBegan(p.position, p.setId);
        read(picture, p.setId != 0);
    }
    sayIfComplete();
    save();
}

// Said once a panorama: every position has a whole set, the last one's bracket shot to its end.
void ShootKeeper::sayIfComplete()
{
    const shoot::ShootRecord::Set* shooting = record_.set(record_.openSetId());
    if (shooting != nullptr && !shooting->closed)
        return;
    const int whole = record_.positionsShot() - record_.positionsIncomplete();
    if (whole <= 0 || whole < record_.ring().imageCount || completeSaid_ == record_.ring().id)
        return;
    completeSaid_ = record_.ring().id;
    const bool sphere = record_.plan().kind == ring::PanoramaKind::WholeSphere;
    emit logLine(QStringLiteral("%1 complete: %2 of %3 positions shot. Make Panorama is ready.")
                     .arg(sphere ? QStringLiteral("Sphere") : QStringLiteral("Ring"))
                     .arg(whole)
                     .arg(record_.ring().imageCount));
}

// A new set at a position: its frame loses the old set's warning; its picture follows when read.
void ShootKeeper::setBegan(int position, int setId)
{
    if (ringSet_.value(position, 0) == setId)
        return;
    ringSet_.insert(position, setId);
    emit frameWarning(position, false);
}

void ShootKeeper::read(int picture, bool decode)
{
    looks_[std::size_t(picture)].state = LookState::Pending;
    ++readsAsked_;
    {
        std::lock_guard lock(readMutex_);
        readsDue_.push_back({picture, path(shoot::relativePath(record_.entries()[std::size_t(picture)].picture)), decode});
    }
    readers_.start([this] { readNext(); });
}

// On the readers' thread: the picture asked for first, read, and its look handed back.
void ShootKeeper::readNext()
{
    ReadAsked asked;
    {
        std::lock_guard lock(readMutex_);
        if (readsDue_.empty())
            return;
        asked = std::move(readsDue_.front());
        readsDue_.pop_front();
    }
    yieldToTheWindow();
    shoot::PictureLook look;
    if (asked.decode)
        look = shoot::readPicture(asked.file);
    else
        look.exif = shoot::readExif(asked.file);
    {
        std::lock_guard lock(readMutex_);
        looksRead_.emplace_back(asked.picture, std::move(look));
    }
    emit lookRead(QPrivateSignal());
}

void ShootKeeper::takeLooks()
{
    std::vector<std::pair<int, shoot::PictureLook>> read;
    {
        std::lock_guard lock(readMutex_);
        read.swap(looksRead_);
    }
    for (const auto& [picture, look] : read)
        looked(picture, look);
}

void ShootKeeper::looked(int picture, const shoot::PictureLook& look)
{
    const shoot::ShootRecord::Entry& entry = record_.entries()[std::size_t(picture)];
    Look& l = looks_[std::size_t(picture)];
    l.state = look.thumbnail.isNull() ? LookState::Unreadable : LookState::Shown;
    l.clipped = look.clippedPercent;
    l.black = look.blackPercent;
    l.sun = look.sunPercent;
    if (look.exif && !entry.exifRead) {
        record_.setExif(picture, *look.exif);
        save();
    }
    const shoot::Picture& p = entry.picture;
    if (p.setId == 0)
        return;

    const bool inRing = entry.panoramaId == record_.ring().id && record_.currentSetAt(p.position) == p.setId;
    if (l.state == LookState::Shown) {
        const int rank = std::abs(p.slot - kBaseSlot);
        Shown& s = shown_[p.position];
        if (inRing && (s.setId != p.setId || !s.picture || rank < s.rank)) {
            s = Shown{p.setId, rank, true};
            emit framePicture(p.position, look.thumbnail);
        }
    } else {
        // A raw file beside its JPEG says nothing: the JPEG shows the shot.
        bool sibling = false;
        for (int other : record_.picturesOf(p.setId)) {
            const auto& o = record_.entries()[std::size_t(other)].picture;
            sibling = sibling || (o.slot == p.slot && looks_[std::size_t(other)].state == LookState::Shown);
        }
        if (!sibling && !quiet_.contains(p.setId))
            emit logLine(QStringLiteral("%1 (position %2) cannot be shown: %3; it is kept, but left out of the bracket check")
                             .arg(p.fileName)
                             .arg(shown(p.position))
                             .arg(look.unreadableReason));
        if (inRing && shown_.value(p.position).setId != p.setId) {
            shown_.insert(p.position, Shown{p.setId, 0, false});
            emit frameUnreadable(p.position);
        }
    }
    check(p.setId);
}

// Once every shot of a set has its file and every file is read: did the shortest frame hold
// the light, and did the longest reach into the shadows?
void ShootKeeper::check(int setId)
{
    if (checked_.contains(setId) || !record_.isComplete(setId))
        return;
    const std::vector<int> pictures = record_.picturesOf(setId);
    for (int picture : pictures)
        if (looks_.size() <= std::size_t(picture) || looks_[std::size_t(picture)].state == LookState::Pending)
            return;
    checked_.insert(setId);

    std::vector<int> measured;
    for (int picture : pictures) {
        if (looks_[std::size_t(picture)].state != LookState::Shown)
            continue;  // undecodable pictures are left out
        const int slot = record_.entries()[std::size_t(picture)].picture.slot;
        // One picture a shot: a second file of the same shot measures the same light.
        const bool taken = std::any_of(measured.begin(), measured.end(), [&](int m) {
            return record_.entries()[std::size_t(m)].picture.slot == slot;
        });
        if (!taken)
            measured.push_back(picture);
    }
    if (measured.empty())
        return;
    const auto exposureOrder = [this](int a, int b) {
        const shoot::Picture& pa = record_.entries()[std::size_t(a)].picture;
        const shoot::Picture& pb = record_.entries()[std::size_t(b)].picture;
        return pa.exposureSeconds != pb.exposureSeconds ? pa.exposureSeconds < pb.exposureSeconds : pa.slot < pb.slot;
    };
    const auto [shortest, longest] = std::minmax_element(measured.begin(), measured.end(), exposureOrder);
    const auto end = [this](int picture, double percent, bool sun) {
        const auto& entry = record_.entries()[std::size_t(picture)];
        return shoot::BracketEnd{shutterLabel(entry.shutterCode), percent, sun};
    };
    const int position = record_.set(setId)->position;
    // A clipped sun is said on its own, whatever its share; the share rule weighs the rest.
    const Look& shortestLook = looks_[std::size_t(*shortest)];
    const QStringList lines =
        shoot::bracketLines(shown(position), end(*shortest, shortestLook.clipped - shortestLook.sun, shortestLook.sun > 0),
                            end(*longest, looks_[std::size_t(*longest)].black, false));
    if (!quiet_.contains(setId))
        for (const QString& line : lines)
            emit logLine(line);
    if (record_.set(setId)->panoramaId == record_.ring().id && record_.currentSetAt(position) == setId)
        emit frameWarning(position, !lines.isEmpty() || record_.isIncomplete(setId));
}

// The record is written whole after each change, on a thread of its own: it is copied here
// (cheap: its texts are shared) and turned into JSON there, and a burst of changes writes the
// latest state once.
void ShootKeeper::save()
{
    // A folder where nothing was saved gets no record.
    if (!kept_ || !open_ || record_.entries().empty())
        return;
    std::lock_guard lock(writeMutex_);
    pendingWrite_ = record_;
    if (writeQueued_)
        return;
    writeQueued_ = true;
    writer_.start([this] { writeOut(); });
}

void ShootKeeper::writeOut()
{
    const QString target = recordPath();
    for (;;) {
        std::optional<shoot::ShootRecord> state;
        QSet<QString> moved;
        {
            std::lock_guard lock(writeMutex_);
            if (!pendingWrite_) {
                writeQueued_ = false;
                return;
            }
            state = std::exchange(pendingWrite_, std::nullopt);
            moved = std::exchange(unflushed_, {});
        }
        // The pictures' new names reach the disk before the record that names them there.
        for (const QString& folder : moved)
            base::flushFolder(QFile::encodeName(path(folder)).toStdString());
        const QByteArray bytes = state->toJson();
        QString error;
        const bool ok = shoot::writeWhole(target, bytes, &error);
        {
            std::lock_guard lock(writeMutex_);
            writesDone_.emplace_back(ok, error);
        }
        emit recordWritten(QPrivateSignal());
    }
}

void ShootKeeper::takeWrites()
{
    std::vector<std::pair<bool, QString>> done;
    {
        std::lock_guard lock(writeMutex_);
        done.swap(writesDone_);
    }
    for (const auto& [ok, error] : done) {
        if (ok == !writeFailed_)
            continue;
        writeFailed_ = !ok;
        emit logLine(ok ? QStringLiteral("The shoot record %1 is written again").arg(QString::fromLatin1(shoot::kRecordFileName))
                        : QStringLiteral("The shoot record %1 cannot be written (%2): the shoot goes on in memory "
                                         "and Quorbel tries again after the next picture")
                              .arg(QString::fromLatin1(shoot::kRecordFileName), error));
    }
}

}  // namespace quorbel::session
