/*
 * Keeps the history of a panorama shoot: which shots were fired at which position, which files
 * came from them, and which set of shots a position now shows. shotTaken() and pictureSaved()
 * report the two halves of a picture in either order, and queues pair them before attach() adds an
 * entry. passDone(), passCutShort() and runFinished() close the open set, so that the next shot
 * starts another. current_ says what is shown: attach() updates it in place, rebuildCurrent()
 * derives it afresh from sets_ and entries_. toJson() writes the lasting part, and fromJson()
 * checks it field by field and derives the rest.
 */
#include "shoot/ShootRecord.h"

#include "camera/CameraCodes.h"
#include "shoot/PictureReader.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace quorbel::shoot {

namespace {

constexpr int kMaxImageCount = 360;

// Only the last suffix is cut, so IMG_0001.CR3 and IMG_0001.JPG both give IMG_0001. That shared
// name is how two files of one shot are recognised when the shot carries no id.
QString baseName(const QString& fileName) { return QFileInfo(fileName).completeBaseName(); }

QString timeText(const QDateTime& t) { return t.isValid() ? t.toString(Qt::ISODateWithMs) : QString(); }
QDateTime timeValue(const QJsonValue& v) { return QDateTime::fromString(v.toString(), Qt::ISODateWithMs); }

// A name in the working folder and nothing else: a record edited to name a path elsewhere is
// not followed there.
bool plainFileName(const QString& name)
{
    // A NUL is refused because system calls that take C strings would stop at it and open a
    // shorter name than the one checked here.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// A folder of a time lapse's panorama: one name inside the working folder, of letters, digits,
// '-', '_' and '.', not starting with a dot or a dash, so no shell or file system trips on it.
bool safeFolderName(const QString& name)
{
    // The ban on a leading dot also rules out "." and "..". As the rest must be ASCII, 255
    // characters are also 255 bytes, the longest single name that common file systems take.
    if (name.isEmpty() || name.size() > 255 || name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char('-')))
        return false;
    // The ranges are spelled out because QChar::isLetterOrNumber() would also accept letters such
    // as é.
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_'
               || c == u'.';
    });
}

double shotSeconds(std::uint32_t code) { return code == 0 ? 0 : codes::shutterSeconds(code); }

// Why a record cannot be used; thrown only inside fromJson.
struct Unusable {
    QString reason;
};

// An absent key gives an empty string. A key that is present must hold a usable name: an empty
// one, or a value that is not a string, throws too, because toString() then gives an empty name
// and safeFolderName() refuses it.
QString folderField(const QJsonObject& o, const QString& what)
{
    const QString folder = o.value("folder").toString();
    if (o.contains(QLatin1String("folder")) && !safeFolderName(folder))
        throw Unusable{QStringLiteral("%1 names a folder \"%2\" that is not one plain name inside the working folder").arg(what, folder)};
    return folder;
}

// The largest value each measure can take in a record; a larger one (an ISO of 1e300) sets the
// record aside rather than be turned into a number it does not fit.
constexpr double kMaxExposureSeconds = 86400;
constexpr double kMaxFNumber = 1000;
// Well inside an int, so the conversions of an ISO to int in fromJson() cannot overflow.
constexpr double kMaxIso = 10'000'000;
constexpr double kMaxFocalMm = 10'000;

// Throws Unusable unless the key holds a whole number from low to high, both included; an absent
// key is refused as well. With 0 to 4, for example, 4 passes while 5, 2.5 and the text "2" throw.
int intField(const QJsonObject& o, const char* key, int low, int high, const char* what)
{
    const QJsonValue v = o.value(QLatin1String(key));
    const double d = v.toDouble(-1e18);
    // In range before it is made an integer: a double beyond an integer's range has no integer.
    if (!v.isDouble() || !(d >= low && d <= high) || d != std::floor(d))
        throw Unusable{QStringLiteral("%1 has no valid \"%2\"").arg(QLatin1String(what), QLatin1String(key))};
    return int(d);
}

// What a field belongs to, said only when it is refused: "picture IMG_0001.JPG", "a shot of set 3".
using Owner = std::function<QString()>;

// A measure that is absent, or not above 0, is unknown (0).
double realField(const QJsonObject& o, const char* key, double high, const Owner& what)
{
    // Zero and negative values are answered before the upper limit is tested, so they do not set
    // the record aside. With kMaxIso as the limit, -5 gives 0, 400 gives 400 and 1e300 throws.
    const double d = o.value(QLatin1String(key)).toDouble(0);
    if (!std::isfinite(d) || d <= 0)
        return 0;
    if (d > high)
        throw Unusable{QStringLiteral("%1 has an out-of-range \"%2\": %3 (at most %4)")
                           .arg(what(), QLatin1String(key), QString::number(d), QString::number(high, 'f', 0))};
    return d;
}

// The lenient reading of a camera code, for shots and pictures: an absent key or a value that is
// no number gives 0, and only a number that is negative, fractional or beyond 32 bits throws. The
// overload without an owner throws in all these cases.
std::uint32_t codeField(const QJsonObject& o, const char* key, const Owner& what)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    if (!(d >= 0 && d <= double(UINT32_MAX)) || d != std::floor(d))
        throw Unusable{QStringLiteral("%1 has an out-of-range \"%2\": %3").arg(what(), QLatin1String(key), QString::number(d))};
    return std::uint32_t(d);
}

// Camera codes are 32-bit values, written as numbers.
std::uint32_t codeField(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    const double d = v.toDouble(-1);
    if (!v.isDouble() || d != std::floor(d) || d < 0 || d > double(UINT32_MAX))
        throw Unusable{QStringLiteral("a panorama's exposures have no valid \"%1\"").arg(QLatin1String(key))};
    return std::uint32_t(d);
}

// Codes pass through qint64 because QJsonValue has no constructor for unsigned 32-bit values, and
// an int would turn codes above 2147483647 negative, which exposuresFrom() refuses.
QJsonObject exposuresJson(const ShootExposures& e)
{
    QJsonArray used;
    for (bool u : e.used)
        used.append(u);
    QJsonObject o{{"baseShutter", qint64(e.baseShutter)}, {"step", e.step},
                  {"used", used},   {"aperture", qint64(e.aperture)},
                  {"iso", qint64(e.iso)}, {"whiteBalance", qint64(e.whiteBalance)},
                  {"quality", qint64(e.quality)}};
    // The key is left out when there are no speeds to keep, not filled with zeros: exposuresFrom()
    // tells the two cases apart by whether the key is present.
    if (e.keepsShutters()) {
        QJsonArray shutters;
        for (std::uint32_t code : e.shutters)
            shutters.append(qint64(code));
        o.insert(QStringLiteral("shutters"), shutters);
    }
    return o;
}

ShootExposures exposuresFrom(const QJsonObject& o)
{
    ShootExposures e;
    e.baseShutter = codeField(o, "baseShutter");
    e.step = intField(o, "step", INT_MIN, INT_MAX, "a panorama's exposures");
    const QJsonArray used = o.value(QLatin1String("used")).toArray();
    // The size is compared before the loop because the loop indexes e.used without a check of its
    // own; a longer list would write past its end.
    if (used.size() != qsizetype(e.used.size()))
        throw Unusable{QStringLiteral("a panorama's exposures do not name the five slots ticked")};
    for (qsizetype i = 0; i < used.size(); ++i)
        e.used[std::size_t(i)] = used.at(i).toBool();
    // Records written before the slots' speeds were kept have none: the bracket is then base and step.
    if (o.contains(QLatin1String("shutters"))) {
        const QJsonArray shutters = o.value(QLatin1String("shutters")).toArray();
        if (shutters.size() != qsizetype(e.shutters.size()))
            throw Unusable{QStringLiteral("a panorama's exposures do not give the five slots' shutter speeds")};
        for (qsizetype i = 0; i < shutters.size(); ++i) {
            const double d = shutters.at(i).toDouble(-1);
            if (!shutters.at(i).isDouble() || d != std::floor(d) || d < 0 || d > double(UINT32_MAX))
                throw Unusable{QStringLiteral("a panorama's exposures have an invalid shutter speed for slot %1").arg(i + 1)};
            e.shutters[std::size_t(i)] = std::uint32_t(d);
        }
    }
    e.aperture = codeField(o, "aperture");
    e.iso = codeField(o, "iso");
    e.whiteBalance = codeField(o, "whiteBalance");
    e.quality = codeField(o, "quality");
    return e;
}

// These words and those of lensTypeKey() are part of the saved format. readPlan() compares against
// the same literals and refuses others, so changing one here alone would make new records
// unreadable.
const char* kindName(ring::PanoramaKind kind) { return kind == ring::PanoramaKind::WholeSphere ? "sphere" : "ring"; }
const char* lensTypeKey(ring::LensType type) { return type == ring::LensType::Fisheye ? "fisheye" : "rectilinear"; }

QJsonObject ringJson(const ShootRecord::Ring& r)
{
    QJsonObject o{{"id", r.id},
                  {"imageCount", r.imageCount},
                  {"focalMm", r.focalMm},
                  {"started", timeText(r.started)},
                  {"kind", QLatin1String(kindName(r.kind))},
                  {"lensType", QLatin1String(lensTypeKey(r.lensType))}};
    if (!r.positions.empty()) {
        QJsonArray rows;
        for (double pitch : r.rowPitches)
            rows.append(pitch);
        QJsonArray positions;
        for (const ring::PlannedPosition& p : r.positions)
            positions.append(QJsonObject{{"yaw", p.yawDegrees}, {"pitch", p.pitchDegrees}, {"row", p.row}});
        o.insert("rows", rows);
        o.insert("positions", positions);
    }
    if (!r.folder.isEmpty())
        o.insert("folder", r.folder);
    return o;
}

// Accepts an angle of either sign up to `most` degrees, the limit included: with 90, -90 passes
// and 90.5 throws.
double angleField(const QJsonValue& v, double most, const char* what)
{
    const double d = v.toDouble(1e300);
    if (!v.isDouble() || !std::isfinite(d) || std::abs(d) > most)
        throw Unusable{QStringLiteral("%1 has no valid angle").arg(QLatin1String(what))};
    return d;
}

// A panorama's plan; a record without one (version 1) holds level rings through rectilinear lenses.
void readPlan(const QJsonObject& o, ShootRecord::Ring& r)
{
    // toString() falls back to its default when the key is absent and also when its value is not a
    // string; only a string with some other word is refused below.
    const QString kind = o.value("kind").toString(QStringLiteral("ring"));
    const QString type = o.value("lensType").toString(QStringLiteral("rectilinear"));
    if (kind != QLatin1String("ring") && kind != QLatin1String("sphere"))
        throw Unusable{QStringLiteral("panorama %1 is of an unknown kind \"%2\"").arg(r.id).arg(kind)};
    if (type != QLatin1String("rectilinear") && type != QLatin1String("fisheye"))
        throw Unusable{QStringLiteral("panorama %1 names an unknown lens type \"%2\"").arg(r.id).arg(type)};
    r.kind = kind == QLatin1String("sphere") ? ring::PanoramaKind::WholeSphere : ring::PanoramaKind::Ring;
    r.lensType = type == QLatin1String("fisheye") ? ring::LensType::Fisheye : ring::LensType::Rectilinear;
    const QJsonArray positions = o.value("positions").toArray();
    // An empty list is valid for a level ring, whose yaws plan() and plannedPosition() compute
    // from imageCount. A sphere's pitches cannot be computed that way, so there it is refused.
    if (positions.isEmpty()) {
        if (r.kind == ring::PanoramaKind::WholeSphere)
            throw Unusable{QStringLiteral("panorama %1 is a whole sphere without its positions").arg(r.id)};
        return;
    }
    // plannedPosition() looks positions up by index, and with a shorter list it would fall back to
    // level aims for the rest.
    if (positions.size() != r.imageCount)
        throw Unusable{QStringLiteral("panorama %1 plans %2 positions but holds %3").arg(r.id).arg(r.imageCount).arg(positions.size())};
    // Rows are read first because a position's row is checked against how many there are: three
    // rows allow 0 to 2. Without rows the upper limit stays 0 rather than -1, so only row 0
    // passes.
    for (const QJsonValue& v : o.value("rows").toArray())
        r.rowPitches.push_back(angleField(v, 90, "a row"));
    for (const QJsonValue& v : positions) {
        const QJsonObject p = v.toObject();
        ring::PlannedPosition planned;
        planned.yawDegrees = angleField(p.value("yaw"), 720, "a planned position");
        planned.pitchDegrees = angleField(p.value("pitch"), 90, "a planned position");
        planned.row = intField(p, "row", 0, std::max(0, int(r.rowPitches.size()) - 1), "a planned position");
        r.positions.push_back(planned);
    }
}

}  // namespace

void ShootRecord::startRing(int imageCount, double focalMm)
{
    // The new number is one above the highest in use: with 2 and 5 put away and 3 current it
    // becomes 6. The current ring need not have the highest number, since a loaded record may name
    // any of its panoramas as current.
    int id = ring_.id;
    for (const Ring& r : rings_)
        id = std::max(id, r.id);
    // Overwrites the present ring, so a caller that wants to keep it must push it to rings_ first.
    // Only the number, image count, focal length and start time are set here; newPanorama() copies
    // the plan afterwards.
    ring_ = Ring{id + 1, imageCount, focalMm, QDateTime::currentDateTime()};
    current_.clear();
    openSet_ = 0;
}

// Returns true only when the ring was put away and a new one started. A ring with nothing shot is
// adjusted in place and keeps its number, so trying 8, 10 and 12 images before the first shot
// leaves one panorama, not three. Once positions are shot, a new focal length alone changes
// nothing.
bool ShootRecord::ringChanged(int imageCount, double focalMm)
{
    if (imageCount == ring_.imageCount) {
        if (positionsShot() == 0)
            ring_.focalMm = focalMm;
        return false;
    }
    if (positionsShot() == 0) {
        ring_.imageCount = imageCount;
        ring_.focalMm = focalMm;
        openSet_ = 0;
        return false;
    }
    rings_.push_back(ring_);
    startRing(imageCount, focalMm);
    return true;
}

void ShootRecord::newPanorama()
{
    rings_.push_back(ring_);
    startRing(ring_.imageCount, ring_.focalMm);
    // startRing() adds nothing to rings_, so this reference stays valid while the plan is copied.
    // Exposures and folder are not carried over; beginPanoramaIn() sets them itself.
    const Ring& last = rings_.back();
    ring_.kind = last.kind;
    ring_.lensType = last.lensType;
    ring_.rowPitches = last.rowPitches;
    ring_.positions = last.positions;
}

void ShootRecord::setPlan(const ring::ShootPlan& plan)
{
    // A plan for another number of images is ignored without notice, so imageCount has to match,
    // through startRing() or ringChanged(), before this is called.
    if (!plan.isValid() || plan.positionCount() != ring_.imageCount)
        return;
    ring_.kind = plan.kind;
    ring_.lensType = plan.lensType;
    if (plan.focalMm > 0)
        ring_.focalMm = plan.focalMm;
    // A level ring's yaws come from the ring's one source; only a plan with rows is kept whole.
    ring_.rowPitches = plan.kind == ring::PanoramaKind::Ring ? std::vector<double>{} : plan.rowPitches;
    ring_.positions = plan.kind == ring::PanoramaKind::Ring ? std::vector<ring::PlannedPosition>{} : plan.positions;
}

ring::ShootPlan ShootRecord::plan() const
{
    // Rebuilds the full plan that setPlan() reduced: a level ring becomes one row at pitch 0 with
    // imageCount positions on it, their yaws computed from the index.
    ring::ShootPlan p;
    p.kind = ring_.kind;
    p.lensType = ring_.lensType;
    p.focalMm = ring_.focalMm;
    if (ring_.positions.empty()) {
        p.rowPitches = {0.0};
        for (int k = 0; k < ring_.imageCount; ++k)
            p.positions.push_back({ring::yawOfPosition(k, ring_.imageCount), 0.0, 0});
    } else {
        p.rowPitches = ring_.rowPitches;
        p.positions = ring_.positions;
    }
    // The comparison is exact: a row at 90.0 counts as the zenith, one at 89.9 does not.
    p.zenith = std::find(p.rowPitches.begin(), p.rowPitches.end(), 90.0) != p.rowPitches.end();
    p.nadir = std::find(p.rowPitches.begin(), p.rowPitches.end(), -90.0) != p.rowPitches.end();
    return p;
}

ring::PlannedPosition ShootRecord::plannedPosition(int position) const
{
    // A level ring stores no positions, so it falls through to the computed aim below; so does an
    // index outside a stored plan, instead of reading past the end.
    if (position >= 0 && position < int(ring_.positions.size()))
        return ring_.positions[std::size_t(position)];
    return {ring::yawOfPosition(position, ring_.imageCount), 0.0, 0};
}

ShootRecord::Set* ShootRecord::findSet(int id)
{
    // 0 means no set, as in openSet_ after startRing(). Keep a set's number rather than the
    // pointer returned here: adding to sets_ may move the sets.
    if (id <= 0)
        return nullptr;
    const auto it = std::find_if(sets_.begin(), sets_.end(), [id](const Set& s) { return s.id == id; });
    return it == sets_.end() ? nullptr : &*it;
}

const ShootRecord::Set* ShootRecord::set(int id) const { return const_cast<ShootRecord*>(this)->findSet(id); }

// Call this before the panorama's first shot. A set takes its panorama number when it is opened,
// so a later call would find the ring used and start another one.
void ShootRecord::beginPanoramaIn(const QString& folder, const QDateTime& started)
{
    // A ring that no set belongs to is reused, so the first panorama of a time lapse takes the
    // ring already prepared. sets_ is searched rather than current_, because a set whose pictures
    // have not arrived yet is not in current_.
    const bool used = std::any_of(sets_.begin(), sets_.end(), [this](const Set& s) { return s.panoramaId == ring_.id; });
    if (used) {
        newPanorama();
        ring_.exposures = pressed_;  // each panorama of the time lapse is shot with the press's exposures
    }
    ring_.folder = folder;
    ring_.started = started;
}

QString ShootRecord::folderOf(int panoramaId) const
{
    if (panoramaId == ring_.id)
        return ring_.folder;
    const auto it = std::find_if(rings_.begin(), rings_.end(), [panoramaId](const Ring& r) { return r.id == panoramaId; });
    return it == rings_.end() ? QString() : it->folder;
}

void ShootRecord::pictureMoved(int picture, const QString& folder, const QString& fileName)
{
    // `picture` is an index as returned by attach() or attachLoose(). The methods here only append
    // to entries_, so it stays valid; at() throws std::out_of_range for one that does not exist.
    Picture& p = entries_.at(std::size_t(picture)).picture;
    p.folder = folder;
    p.fileName = fileName;
}

// Kept until shotTaken() opens a set at this position and takes the measure over. Measuring the
// position again before that replaces the earlier value.
void ShootRecord::headMeasured(int position, head::Aim aim) { measured_.insert(position, aim); }

std::vector<int> ShootRecord::shotTaken(const ShotTaken& shot, const ShotSettings& settings)
{
    // A shot fired with another image count switches or adjusts the ring first, so that the set
    // below gets the right panorama number and the position is wrapped by the right count.
    if (shot.imageCount > 0 && shot.imageCount != ring_.imageCount)
        ringChanged(shot.imageCount, settings.focalMm);
    const int count = std::max(1, ring_.imageCount);
    // % keeps the sign in C++, so count is added before the second one to bring negative positions
    // into range. With 12 images, -1 becomes 11 and 13 becomes 1.
    const int position = (shot.position % count + count) % count;

    Set* open = findSet(openSet_);
    // A set holds the shots of one pass at one position of one panorama; a change in any of these,
    // or a closed set, starts a new one. Coming back to a position thus adds a set and leaves the
    // earlier one in sets_.
    if (open == nullptr || open->closed || open->panoramaId != ring_.id || open->position != position ||
        open->pass != shot.pass) {
        sets_.push_back(Set{nextSetId_++, ring_.id, position, shot.pass, false, {}});
        open = &sets_.back();
        if (const auto measured = measured_.constFind(position); measured != measured_.cend()) {
            open->measured = *measured;
            measured_.erase(measured);
        }
        openSet_ = open->id;
    }
    open->shots.push_back(Shot{shot.slot, shot.shutterCode, shot.taken, settings, 0});
    const Waiting here{open->id, int(open->shots.size()) - 1};

    std::vector<int> attached;
    // With a shot id the file finds its shot directly, and the order-based queues waiting_ and
    // held_ stay untouched. Files that arrived ahead of this report are collected from heldById_,
    // where one shot may have several.
    if (shot.shotId != 0) {
        constexpr std::size_t kShotsKept = 10000;  // far more than a run's files lag behind
        byShotId_[shot.shotId] = here;
        if (byShotId_.size() > kShotsKept)
            byShotId_.erase(byShotId_.begin());
        for (auto it = heldById_.begin(); it != heldById_.end();) {
            if (it->shotId == shot.shotId) {
                attached.push_back(attach(it->fileName, it->when, here.setId, here.shot));
                it = heldById_.erase(it);
            } else {
                ++it;
            }
        }
        return attached;
    }
    // No file is ahead of its shot, so the shot joins the queue. Shots go into waiting_ only while
    // held_ is empty, and pictureSaved() holds a file only when waiting_ is empty, which keeps
    // first shot and first file paired.
    if (held_.empty()) {
        waiting_.push_back(here);
        return attached;
    }
    // The oldest held file belongs to this shot, and so do those right behind it with the same
    // base name. With IMG_0001.CR3, IMG_0001.JPG and IMG_0002.JPG held, the first two are attached
    // and the third waits for the next shot.
    lastShot_ = here;
    lastBase_ = baseName(held_.front().fileName);
    while (!held_.empty() && baseName(held_.front().fileName).compare(lastBase_, Qt::CaseInsensitive) == 0) {
        attached.push_back(attach(held_.front().fileName, held_.front().when, here.setId, here.shot));
        held_.pop_front();
    }
    return attached;
}

std::vector<int> ShootRecord::pictureSaved(const QString& fileName, const QDateTime& when, bool runGoing,
                                          const ShotSettings& current, int shotId)
{
    if (shotId != 0) {
        // The entry stays after a match, so a second file of the same shot finds it too.
        if (const auto it = byShotId_.find(shotId); it != byShotId_.end())
            return {attach(fileName, when, it->second.setId, it->second.shot)};
        // During a run the file may simply be ahead of its shot's report. The empty list says that
        // nothing was attached yet; shotTaken() or runFinished() does it later.
        if (runGoing) {
            heldById_.push_back(HeldById{shotId, fileName, when});
            return {};
        }
        return {attachLoose(fileName, when, current)};
    }
    const QString base = baseName(fileName);
    // Tested before waiting_: the JPG that follows a CR3 would otherwise take the next shot, and
    // the files after it would be paired one shot too late.
    if (lastShot_ && base.compare(lastBase_, Qt::CaseInsensitive) == 0)
        return {attach(fileName, when, lastShot_->setId, lastShot_->shot)};
    // Saved after its download failed: it belongs to the shot that failure answered.
    const auto failed = std::find_if(failed_.begin(), failed_.end(), [&](const auto& f) {
        return f.first.compare(base, Qt::CaseInsensitive) == 0;
    });
    if (failed != failed_.end()) {
        // Copied because erase() makes the iterator invalid.
        const Waiting shot = failed->second;
        failed_.erase(failed);
        return {attach(fileName, when, shot.setId, shot.shot)};
    }
    if (!waiting_.empty()) {
        // Files without an id are paired in the order of the shots, so the oldest waiting shot
        // takes this one. runFinished() leaves waiting_ alone, so a file that comes late still
        // finds its shot here.
        lastShot_ = waiting_.front();
        lastBase_ = base;
        waiting_.pop_front();
        return {attach(fileName, when, lastShot_->setId, lastShot_->shot)};
    }
    if (runGoing) {
        held_.push_back(Held{fileName, when});
        return {};
    }
    // Once an unrelated picture has arrived, the last shot takes no more files by name; a later
    // file that happens to repeat its base name is not added to it.
    lastShot_.reset();
    return {attachLoose(fileName, when, current)};
}

void ShootRecord::downloadFailed(const QString& fileName, int shotId)
{
    if (shotId != 0)
        return;  // should the picture be saved after all, it names its shot itself
    constexpr std::size_t kFailedKept = 1000;  // a camera's memory holds far fewer
    // A failed file still uses up its shot. With shots 1, 2 and 3 waiting, the failure of shot 1's
    // file takes shot 1 out of the queue, so the next file goes to shot 2 and not to shot 1.
    const QString base = baseName(fileName);
    // If IMG_0001.CR3 was saved and IMG_0001.JPG then fails, the failure is noted against the same
    // shot and no further shot leaves the queue.
    const bool secondFile = lastShot_ && base.compare(lastBase_, Qt::CaseInsensitive) == 0;
    if (!secondFile) {
        if (waiting_.empty())
            return;
        lastShot_ = waiting_.front();
        lastBase_ = base;
        waiting_.pop_front();
    }
    failed_.emplace_back(base, *lastShot_);
    if (failed_.size() > kFailedKept)
        failed_.pop_front();
}

int ShootRecord::passDone()
{
    // Returns the number of the set it closed, or 0 when none was open, so a second call does
    // nothing. After closing, the next shot opens a new set even at the same position and pass.
    Set* open = findSet(openSet_);
    if (open == nullptr || open->closed)
        return 0;
    open->closed = true;
    return open->id;
}

int ShootRecord::passCutShort()
{
    Set* open = findSet(openSet_);
    if (open == nullptr || open->closed)
        return 0;
    open->closed = true;
    open->incomplete = true;
    // attach() may already have made this set the one its position shows. Marking it incomplete
    // can hand the position back to an older whole set, which only a rebuild finds.
    rebuildCurrent();
    return open->id;
}

bool ShootRecord::isIncomplete(int setId) const
{
    const Set* s = set(setId);
    return s != nullptr && s->incomplete;
}

int ShootRecord::positionsIncomplete() const
{
    int count = 0;
    // Only the shown sets are counted: a set cut short behind a whole one does not add to the
    // number.
    for (auto it = current_.cbegin(); it != current_.cend(); ++it)
        count += isIncomplete(it.value()) ? 1 : 0;
    return count;
}

bool ShootRecord::shows(int candidate, int shown) const
{
    if (shown == 0)
        return true;
    // A whole set beats one cut short whatever their numbers; between two alike, the higher number
    // wins. Whole set 3 stays shown against cut set 5, and whole set 6 replaces either. The
    // outcome does not depend on the order in which sets are compared.
    const bool candidateCut = isIncomplete(candidate), shownCut = isIncomplete(shown);
    if (candidateCut != shownCut)
        return shownCut;
    return candidate > shown;
}

std::vector<int> ShootRecord::runFinished(const ShotSettings& current)
{
    // Files still held at the end of a run found no shot, and are kept as loose pictures rather
    // than dropped. Their indices are returned, those held by name first.
    passDone();
    measured_.clear();  // a measure no set of the run took belongs to no later one
    std::vector<int> loose;
    for (const Held& h : held_)
        loose.push_back(attachLoose(h.fileName, h.when, current));
    held_.clear();
    for (const HeldById& h : heldById_)
        loose.push_back(attachLoose(h.fileName, h.when, current));
    heldById_.clear();
    return loose;
}

int ShootRecord::attach(const QString& fileName, const QDateTime& when, int setId, int shotIndex)
{
    // The set and the shot must exist: the result of findSet() is dereferenced without a test.
    // Callers take both numbers from a Waiting made in shotTaken(), and the methods here remove no
    // sets or shots.
    Set& s = *findSet(setId);
    Shot& shot = s.shots.at(std::size_t(shotIndex));
    ++shot.files;
    Entry e;
    e.picture.fileName = fileName;
    e.picture.position = s.position;
    e.picture.pass = s.pass;
    e.picture.slot = shot.slot;
    e.picture.setId = s.id;
    e.picture.exposureSeconds = shotSeconds(shot.shutterCode);
    e.picture.fNumber = shot.settings.fNumber;
    e.picture.iso = shot.settings.iso;
    e.picture.focalMm = shot.settings.focalMm;
    e.picture.taken = shot.taken.isValid() ? shot.taken : when;
    e.panoramaId = s.panoramaId;
    e.shutterCode = shot.shutterCode;
    entries_.push_back(e);
    // current_ covers the current panorama alone, so a late file for an earlier ring is recorded
    // without changing what is shown. A set appears with its first file, before the others have
    // arrived.
    if (s.panoramaId == ring_.id && shows(s.id, current_.value(s.position, 0)))
        current_.insert(s.position, s.id);
    return int(entries_.size()) - 1;
}

int ShootRecord::attachLoose(const QString& fileName, const QDateTime& when, const ShotSettings& current)
{
    Entry e;
    e.picture.fileName = fileName;
    // -1 marks a picture that belongs to no position. It is still counted to the current panorama,
    // and takes the settings passed in because no shot supplies any.
    e.picture.position = -1;
    e.picture.fNumber = current.fNumber;
    e.picture.iso = current.iso;
    e.picture.focalMm = current.focalMm;
    e.picture.taken = when;
    e.panoramaId = ring_.id;
    entries_.push_back(e);
    return int(entries_.size()) - 1;
}

void ShootRecord::pressExposures(const ShootExposures& exposures)
{
    pressed_ = exposures;
    // A panorama under way keeps the exposures it began with. pressed_ takes the new ones in any
    // case, for the panoramas that beginPanoramaIn() starts next.
    if (!ring_.exposures || positionsShot() == 0)
        ring_.exposures = exposures;
}

void ShootRecord::setExif(int picture, const ExifValues& exif)
{
    Picture& p = entries_.at(std::size_t(picture)).picture;
    // Values from the file replace those noted at the shot, but only where the file has them: 0 or
    // an invalid time leaves the earlier value standing.
    if (exif.exposureSeconds > 0)
        p.exposureSeconds = exif.exposureSeconds;
    if (exif.fNumber > 0)
        p.fNumber = exif.fNumber;
    if (exif.iso > 0)
        p.iso = exif.iso;
    if (exif.focalMm > 0)
        p.focalMm = exif.focalMm;
    if (exif.taken.isValid())
        p.taken = exif.taken;
    entries_.at(std::size_t(picture)).exifRead = true;
}

std::vector<int> ShootRecord::markMissing(const std::function<bool(const QString&)>& exists)
{
    std::vector<int> gone;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // Pictures already marked are not asked about again, so each is reported once. toJson()
        // does not write the mark, so a loaded record has to be checked anew.
        if (!entries_[i].missing && !exists(relativePath(entries_[i].picture))) {
            entries_[i].missing = true;
            gone.push_back(int(i));
        }
    }
    rebuildCurrent();
    return gone;
}

void ShootRecord::rebuildCurrent()
{
    std::map<int, std::pair<int, bool>> bySet;  // set -> pictures, any missing
    for (const Entry& e : entries_) {
        if (e.picture.setId == 0)
            continue;
        auto& [count, missing] = bySet[e.picture.setId];
        ++count;
        missing = missing || e.missing;
    }
    current_.clear();
    for (const Set& s : sets_) {
        const auto it = bySet.find(s.id);
        // A set without pictures, or with even one missing, is not shown: its position goes to the
        // best remaining set or drops out of current_.
        if (s.panoramaId != ring_.id || it == bySet.end() || it->second.second)
            continue;
        if (shows(s.id, current_.value(s.position, 0)))
            current_.insert(s.position, s.id);
    }
}

std::vector<int> ShootRecord::picturesOf(int setId) const
{
    std::vector<int> out;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].picture.setId == setId && setId != 0)
            out.push_back(int(i));
    return out;
}

bool ShootRecord::isComplete(int setId) const
{
    const Set* s = set(setId);
    // An open set is not complete, since more shots may follow. A set cut short is closed as well
    // and can pass this test: it asks whether the shots taken have their files, while
    // isIncomplete() tells whether the pass was cut.
    if (s == nullptr || !s->closed || s->shots.empty())
        return false;
    return std::all_of(s->shots.begin(), s->shots.end(), [](const Shot& shot) { return shot.files > 0; });
}

Panorama ShootRecord::panorama() const
{
    Panorama p;
    p.id = ring_.id;
    p.imageCount = ring_.imageCount;
    p.focalMm = ring_.focalMm;
    p.kind = ring_.kind;
    p.lensType = ring_.lensType;
    p.wholeSphere = ring_.kind == ring::PanoramaKind::WholeSphere;
    p.folder = ring_.folder;
    std::vector<int> positions(current_.keyBegin(), current_.keyEnd());
    std::sort(positions.begin(), positions.end());
    for (int position : positions) {
        PositionSet ps;
        ps.position = position;
        ps.setId = current_.value(position);
        ps.incomplete = isIncomplete(ps.setId);
        const ring::PlannedPosition aim = plannedPosition(position);
        ps.yawDegrees = aim.yawDegrees;
        ps.pitchDegrees = aim.pitchDegrees;
        // A sphere's stacks are placed where the head aimed; a ring's by its position's yaw.
        if (ring_.kind == ring::PanoramaKind::WholeSphere)
            ps.aim = head::Aim{aim.yawDegrees, aim.pitchDegrees};
        ps.measured = set(ps.setId)->measured;
        for (int i : picturesOf(ps.setId))
            ps.pictures.push_back(entries_[std::size_t(i)].picture);
        // The sort is stable, so files of the same slot, such as a CR3 and a JPG, stay in the
        // order they were recorded.
        std::stable_sort(ps.pictures.begin(), ps.pictures.end(),
                         [](const Picture& a, const Picture& b) { return a.slot < b.slot; });
        p.sets.push_back(std::move(ps));
    }
    return p;
}

Panorama ShootRecord::panoramaOf(int panoramaId) const
{
    if (panoramaId == ring_.id)
        return panorama();
    const auto it = std::find_if(rings_.begin(), rings_.end(), [panoramaId](const Ring& r) { return r.id == panoramaId; });
    if (it == rings_.end())
        return {};
    // Seen as the current one: its positions show their latest sets, as they did while it was shot.
    ShootRecord other = *this;
    // The work is done on a copy, which leaves this record as it is. ring_ must be replaced before
    // the rebuild, because rebuildCurrent() picks out sets by ring_.id.
    other.ring_ = *it;
    other.rebuildCurrent();
    return other.panorama();
}

std::vector<int> ShootRecord::panoramaIds() const
{
    std::vector<int> ids;
    for (const Ring& r : rings_)
        ids.push_back(r.id);
    ids.push_back(ring_.id);
    return ids;
}

QByteArray ShootRecord::toJson() const
{
    QJsonArray rings;
    std::vector<Ring> all = rings_;
    all.push_back(ring_);
    for (const Ring& r : all) {
        QJsonObject ring = ringJson(r);
        if (r.exposures)
            ring.insert(QStringLiteral("exposures"), exposuresJson(*r.exposures));
        rings.append(ring);
    }
    QJsonArray sets;
    for (const Set& s : sets_) {
        QJsonArray shots;
        for (const Shot& shot : s.shots)
            shots.append(QJsonObject{{"slot", shot.slot},
                                     {"shutterCode", qint64(shot.shutterCode)},
                                     {"taken", timeText(shot.taken)},
                                     {"fNumber", shot.settings.fNumber},
                                     {"iso", shot.settings.iso},
                                     {"focalMm", shot.settings.focalMm}});
        QJsonObject set{{"id", s.id}, {"panorama", s.panoramaId}, {"position", s.position}, {"pass", s.pass},
                        {"closed", s.closed}, {"shots", shots}};
        if (s.incomplete)
            set.insert(QStringLiteral("incomplete"), true);
        if (s.measured)
            set.insert(QStringLiteral("measured"),
                       QJsonObject{{"yaw", s.measured->yawDegrees}, {"pitch", s.measured->pitchDegrees}});
        sets.append(set);
    }
    QJsonArray pictures;
    // Starts from the panoramas, but the loop over the pictures can still turn it on, so the
    // version must be chosen after that loop.
    bool folders = std::any_of(all.begin(), all.end(), [](const Ring& r) { return !r.folder.isEmpty(); });
    for (const Entry& e : entries_) {
        const Picture& p = e.picture;
        QJsonObject picture{{"file", p.fileName},
                                    {"panorama", e.panoramaId},
                                    {"set", p.setId},
                                    {"position", p.position},
                                    {"pass", p.pass},
                                    {"slot", p.slot},
                                    {"shutterCode", qint64(e.shutterCode)},
                                    {"exposureSeconds", p.exposureSeconds},
                                    {"fNumber", p.fNumber},
                                    {"iso", p.iso},
                                    {"focalMm", p.focalMm},
                                    {"taken", timeText(p.taken)},
                                    {"fromExif", e.exifRead}};
        if (!p.folder.isEmpty()) {
            picture.insert("folder", p.folder);
            folders = true;
        }
        pictures.append(picture);
    }
    // Only a record with folders needs a reader that knows them; a version 2 reader would lose them.
    const QJsonObject root{{"format", QLatin1String(kRecordFormat)},
                           {"version", folders ? kRecordVersion : 2},
                           {"panorama", ring_.id},
                           {"panoramas", rings},
                           {"sets", sets},
                           {"pictures", pictures}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<ShootRecord> ShootRecord::fromJson(const QByteArray& bytes, QString* reason)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    const auto fail = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    // Tested before the parser's error, so that an empty file gets this message and not one about
    // broken JSON. `reason` may be null.
    if (bytes.trimmed().isEmpty())
        return fail(QStringLiteral("it is empty"));
    if (error.error != QJsonParseError::NoError)
        return fail(QStringLiteral("it is not whole JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset));
    const QJsonObject root = doc.object();
    if (!doc.isObject() || root.value("format").toString() != QLatin1String(kRecordFormat))
        return fail(QStringLiteral("it is not a Quorbel shoot record"));
    const QJsonValue version = root.value("version");
    // The comparison with toInt() refuses versions that are not whole or do not fit an int, such
    // as 2.5 and 3e9.
    if (!version.isDouble() || version.toDouble() < 1 || version.toDouble() != double(version.toInt()))
        return fail(QStringLiteral("it carries no record version"));
    // Tested before the panoramas, sets and pictures are read, so a newer record is refused for
    // its version and not for some field unknown here.
    if (version.toInt() > kRecordVersion)
        return fail(QStringLiteral("it was written by a newer Quorbel (record version %1; this one reads version %2)")
                        .arg(version.toInt())
                        .arg(kRecordVersion));

    ShootRecord record;
    // Sets by number, found at once: a record of many thousand sets loads in one pass.
    QHash<int, std::size_t> setIndex;
    try {
        std::map<int, Ring> rings;
        for (const QJsonValue& v : root.value("panoramas").toArray()) {
            const QJsonObject o = v.toObject();
            // A version 1 record holds level rings of at most 360 positions; later plans hold up to 1,000.
            const int most = version.toInt() < 2 ? kMaxImageCount : ring::kMostPlannedPositions;
            Ring r{intField(o, "id", 1, INT_MAX, "a panorama"), intField(o, "imageCount", 1, most, "a panorama"),
                   realField(o, "focalMm", kMaxFocalMm, [] { return QStringLiteral("a panorama"); }), timeValue(o.value("started")),
                   std::nullopt};
            if (o.contains(QLatin1String("exposures")))
                r.exposures = exposuresFrom(o.value(QLatin1String("exposures")).toObject());
            readPlan(o, r);
            r.folder = folderField(o, QStringLiteral("panorama %1").arg(r.id));
            if (!rings.emplace(r.id, r).second)
                throw Unusable{QStringLiteral("two panoramas share the number %1").arg(r.id)};
        }
        const int currentId = intField(root, "panorama", 1, INT_MAX, "the record");
        if (!rings.count(currentId))
            throw Unusable{QStringLiteral("its current panorama %1 is not among its panoramas").arg(currentId)};
        // The map hands the earlier panoramas over in order of number. It is copied from, not
        // moved, because the sets below are still checked against it.
        for (const auto& [id, r] : rings)
            if (id != currentId)
                record.rings_.push_back(r);
        record.ring_ = rings.at(currentId);

        for (const QJsonValue& v : root.value("sets").toArray()) {
            const QJsonObject o = v.toObject();
            Set s;
            s.id = intField(o, "id", 1, INT_MAX, "a set");
            s.panoramaId = intField(o, "panorama", 1, INT_MAX, "a set");
            if (!rings.count(s.panoramaId))
                throw Unusable{QStringLiteral("set %1 names a panorama that is not there").arg(s.id)};
            // The upper limit comes from the set's own panorama: with 12 images, positions 0 to 11
            // pass.
            s.position = intField(o, "position", 0, rings.at(s.panoramaId).imageCount - 1, "a set");
            s.pass = intField(o, "pass", 0, INT_MAX, "a set");
            s.closed = true;  // no shot of an earlier run is still on its way
            s.incomplete = o.value("incomplete").toBool(false);
            if (o.contains(QLatin1String("measured"))) {
                const QJsonObject m = o.value("measured").toObject();
                s.measured = head::Aim{angleField(m.value("yaw"), 720, "a set's measured aim"),
                                       angleField(m.value("pitch"), 90, "a set's measured aim")};
            }
            for (const QJsonValue& sv : o.value("shots").toArray()) {
                const QJsonObject so = sv.toObject();
                Shot shot;
                shot.slot = intField(so, "slot", 0, 4, "a shot");
                const Owner what = [id = s.id] { return QStringLiteral("a shot of set %1").arg(id); };
                shot.shutterCode = codeField(so, "shutterCode", what);
                shot.taken = timeValue(so.value("taken"));
                shot.settings = ShotSettings{realField(so, "fNumber", kMaxFNumber, what), int(realField(so, "iso", kMaxIso, what)),
                                             realField(so, "focalMm", kMaxFocalMm, what)};
                s.shots.push_back(shot);
            }
            if (setIndex.contains(s.id))
                throw Unusable{QStringLiteral("two sets share the number %1").arg(s.id)};
            // Numbering goes on above the highest number read: after sets 3 and 7 the next is 8.
            record.nextSetId_ = std::max(record.nextSetId_, s.id + 1);
            // The size is taken before push_back(), when it equals the index the set is about to
            // get.
            setIndex.insert(s.id, record.sets_.size());
            record.sets_.push_back(std::move(s));
        }

        for (const QJsonValue& v : root.value("pictures").toArray()) {
            const QJsonObject o = v.toObject();
            Entry e;
            Picture& p = e.picture;
            p.fileName = o.value("file").toString();
            if (!plainFileName(p.fileName))
                throw Unusable{QStringLiteral("it names a picture \"%1\" outside the folder").arg(p.fileName)};
            p.folder = folderField(o, QStringLiteral("picture %1").arg(p.fileName));
            e.panoramaId = intField(o, "panorama", 1, INT_MAX, "a picture");
            p.setId = intField(o, "set", 0, INT_MAX, "a picture");
            p.slot = intField(o, "slot", 0, 4, "a picture");
            p.pass = intField(o, "pass", 0, INT_MAX, "a picture");
            p.position = -1;
            if (p.setId != 0) {
                const auto found = setIndex.constFind(p.setId);
                Set* s = found == setIndex.cend() ? nullptr : &record.sets_[*found];
                if (s == nullptr)
                    throw Unusable{QStringLiteral("picture %1 names a set that is not there").arg(p.fileName)};
                const auto shot = std::find_if(s->shots.begin(), s->shots.end(), [&](const Shot& x) { return x.slot == p.slot; });
                if (shot == s->shots.end())
                    throw Unusable{QStringLiteral("picture %1 names a shot its set does not have").arg(p.fileName)};
                // toJson() does not save the count of files, so it is built up again from the
                // pictures; without it isComplete() would be false for the loaded sets.
                ++shot->files;
                // Position, pass and panorama are taken from the set and override the picture's
                // own fields, so the two cannot disagree.
                p.position = s->position;
                p.pass = s->pass;
                e.panoramaId = s->panoramaId;
            }
            const Owner what = [&p] { return QStringLiteral("picture %1").arg(p.fileName); };
            e.shutterCode = codeField(o, "shutterCode", what);
            p.exposureSeconds = realField(o, "exposureSeconds", kMaxExposureSeconds, what);
            p.fNumber = realField(o, "fNumber", kMaxFNumber, what);
            p.iso = int(realField(o, "iso", kMaxIso, what));
            p.focalMm = realField(o, "focalMm", kMaxFocalMm, what);
            p.taken = timeValue(o.value("taken"));
            e.exifRead = o.value("fromExif").toBool();
            record.entries_.push_back(e);
        }
    } catch (const Unusable& u) {
        return fail(QStringLiteral("it does not hold a record Quorbel can use: %1").arg(u.reason));
    }
    // current_ is not saved. It is derived last, when the sets, the pictures and the current ring
    // are all in place.
    record.rebuildCurrent();
    return record;
}

}  // namespace quorbel::shoot
