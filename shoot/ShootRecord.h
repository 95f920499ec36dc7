#pragma once
// The record of a shoot: every picture saved, which shot of which run it came from, and the
// panoramas those shots make. A panorama is a ring of positions; each position shows the latest
// set shot there (the pictures of one pass at one position), and a set shot again at a position
// replaces the older one in the panorama while its files stay in the folder and in the record.
// Plain logic: the panel hands it shots, saved files and pass ends, and writes it out as JSON.

#include "shoot/ShootTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace quorbel::shoot {

struct ExifValues;

constexpr const char* kRecordFormat = "quorbel-shoot";
// 2: each panorama's plan (kind, lens type, rows, positions); 3: a panorama's and a picture's
// folder. A record that holds no folder is written as version 2, which older readers take.
constexpr int kRecordVersion = 3;

class ShootRecord {
public:
    struct Shot {
        int slot = 2;
        std::uint32_t shutterCode = 0;
        QDateTime taken;
        ShotSettings settings;
        int files = 0;  // pictures saved from it so far
    };
    struct Set {
        int id = 0;
        int panoramaId = 0;
        int position = 0;
        int pass = 0;
        bool closed = false;  // no more shots come: its pass ended
        std::vector<Shot> shots;  // in the order taken
        bool incomplete = false;  // its pass was stopped part-way
        std::optional<head::Aim> measured;  // where the head measured itself before the set; unset: not said
    };
    struct Ring {
        int id = 0;
        int imageCount = 0;
        double focalMm = 0;
        QDateTime started;
        std::optional<ShootExposures> exposures;  // those of its first press; none before
        // Its plan; a level ring of imageCount (a version 1 record's) when `positions` is empty.
        ring::PanoramaKind kind = ring::PanoramaKind::Ring;
        ring::LensType lensType = ring::LensType::Rectilinear;
        std::vector<double> rowPitches;
        std::vector<ring::PlannedPosition> positions;
        QString folder;  // inside the working folder, where its pictures go (a time lapse's); empty: none
    };
    struct Entry {
        Picture picture;
        int panoramaId = 0;
        std::uint32_t shutterCode = 0;  // 0 for a picture no run accounts for
        bool exifRead = false;
        bool missing = false;  // named by a restored record but gone from the folder
    };

    ShootRecord() = default;
    ShootRecord(int imageCount, double focalMm) { startRing(imageCount, focalMm); }

    // The ring in use changed size (the lens): a panorama with positions shot is left as it is and
    // an empty one begins; an empty one just takes the new size. True when one was left.
    bool ringChanged(int imageCount, double focalMm);
    // An empty ring of the same size begins; everything shot so far stays in the record.
    void newPanorama();
    // The current panorama follows `plan`, whose positions are its imageCount (the caller changed
    // the ring first); a plan of another count is not taken.
    void setPlan(const ring::ShootPlan& plan);
    // The current panorama's plan, as set or as restored.
    ring::ShootPlan plan() const;
    // Where position `position` of the current panorama looks.
    ring::PlannedPosition plannedPosition(int position) const;

    // A panorama of a time lapse begins, its pictures kept in `folder` (inside the working folder):
    // a new panorama of the same plan, or the current one while nothing is shot in it.
    void beginPanoramaIn(const QString& folder, const QDateTime& started);
    // The folder panorama `panoramaId`'s pictures go to; empty: the working folder.
    QString folderOf(int panoramaId) const;
    // Picture `picture` now stands in `folder` (inside the working folder), as `fileName`.
    void pictureMoved(int picture, const QString& folder, const QString& fileName);
    // The head measured itself at `position`: the next set begun there keeps it.
    void headMeasured(int position, head::Aim aim);

    // A shot of a run. Returns the pictures that had arrived before it and are now its own.
    std::vector<int> shotTaken(const ShotTaken& shot, const ShotSettings& settings);
    // A picture saved in the folder. With the shot id its camera named (not 0), it joins that
    // shot, or waits for it while a run goes on; outside a run a shot never heard of was not one
    // of the record's. Without one, it was shot on the camera body, or by a camera that names no
    // shots, and arrival order decides: a second file of the shot before (raw and JPEG share their
    // base name) joins that shot, and so does a picture saved after its download failed (the
    // camera kept it); otherwise it belongs to the oldest shot still waiting for its file. With none waiting it waits itself while a run goes on (its shot is on its way);
    // outside a run it was shot on the camera body. Returns the pictures recorded now.
    std::vector<int> pictureSaved(const QString& fileName, const QDateTime& when, bool runGoing,
                                  const ShotSettings& current, int shotId = 0);
    // A download failed: its shot gets no file, so later files are not taken for it; should the
    // picture be saved after all, it joins that shot. A file with its shot id needs nothing.
    void downloadFailed(const QString& fileName, int shotId = 0);
    // The pass in progress is over. Returns the set it closed, or 0.
    int passDone();
    // The run ended in the middle of a pass: its set is closed as incomplete, and the position
    // shows the latest complete set shot there, if any. Returns the set, or 0 when no pass was open.
    int passCutShort();
    // The run is over: its set is closed, and pictures still waiting for a shot were shot on the
    // camera body. Returns those pictures.
    std::vector<int> runFinished(const ShotSettings& current);
    // The exposures of a press: kept as the current panorama's while it has no position shot.
    void pressExposures(const ShootExposures& exposures);
    // The camera's own values, read from the file, replace what Quorbel set.
    void setExif(int picture, const ExifValues& exif);
    // Pictures whose file is gone are marked missing; their sets leave the panorama. Returns them.
    // `exists` is asked with the picture's path from the working folder (relativePath).
    std::vector<int> markMissing(const std::function<bool(const QString& fileName)>& exists);

    const Ring& ring() const { return ring_; }
    // The set the shots of the pass in progress join; 0 before the first.
    int openSetId() const { return openSet_; }
    const std::vector<Entry>& entries() const { return entries_; }
    const Set* set(int id) const;
    std::vector<int> picturesOf(int setId) const;
    // The set the panorama shows at `position`, or 0.
    int currentSetAt(int position) const { return current_.value(position, 0); }
    int positionsShot() const { return int(current_.size()); }
    // Positions whose only sets were stopped part-way: counted in positionsShot, shot again next.
    int positionsIncomplete() const;
    bool isIncomplete(int setId) const;
    // Closed, and every shot has its file.
    bool isComplete(int setId) const;
    // For each position shot, its latest set; pictures in slot order.
    Panorama panorama() const;
    // The same for any panorama of the record (one of a time lapse); empty when there is none.
    Panorama panoramaOf(int panoramaId) const;
    // Every panorama of the record by number, the current one last.
    std::vector<int> panoramaIds() const;

    QByteArray toJson() const;
    // Reads a record; absent with `reason` said in words when it cannot be used.
    static std::optional<ShootRecord> fromJson(const QByteArray& bytes, QString* reason);

private:
    void startRing(int imageCount, double focalMm);
    int attach(const QString& fileName, const QDateTime& when, int setId, int shotIndex);
    int attachLoose(const QString& fileName, const QDateTime& when, const ShotSettings& current);
    Set* findSet(int id);
    void rebuildCurrent();
    // Whether set `candidate` shows at its position rather than `shown`: a complete set before
    // one stopped part-way, then the later.
    bool shows(int candidate, int shown) const;

    struct Waiting {
        int setId = 0;
        int shot = 0;
    };
    struct Held {
        QString fileName;
        QDateTime when;
    };

    Ring ring_;
    std::vector<Ring> rings_;  // every panorama begun, the current one last
    std::vector<Set> sets_;
    std::vector<Entry> entries_;
    QHash<int, int> current_;  // position -> set shown
    int openSet_ = 0;          // the set shots of the pass in progress join
    std::deque<Waiting> waiting_;  // shots whose file has not come yet, oldest first
    std::optional<Waiting> lastShot_;
    QString lastBase_;
    std::deque<Held> held_;  // pictures that came before their shot
    std::deque<std::pair<QString, Waiting>> failed_;  // base names whose download failed, and their shots
    std::map<int, Waiting> byShotId_;  // the shots of this session by their camera's shot id
    struct HeldById {
        int shotId = 0;
        QString fileName;
        QDateTime when;
    };
    std::deque<HeldById> heldById_;  // pictures whose shot is not known yet
    int nextSetId_ = 1;
    std::optional<ShootExposures> pressed_;  // the last press's, for a time lapse's next panorama
    QHash<int, head::Aim> measured_;  // position -> the head's last measure there, for its next set
};

}  // namespace quorbel::shoot
