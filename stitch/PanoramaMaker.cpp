#include "stitch/PanoramaMaker.h"

#include "stitch/ChildSteps.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include <unistd.h>

namespace quorbel::stitch {

using shoot::ControlPoint;
using shoot::ProjectLayout;
using shoot::ProjectOptions;

namespace {

// How far the whole has come when each step starts, in percent.
constexpr int kAtPoints = 2;
constexpr int kAtCleaning = 14;
constexpr int kAtOptimising = 16;
constexpr int kAtSizing = 19;
constexpr int kAtMerging = 20;
constexpr int kAtRemapping = 35;
constexpr int kAtFusing = 65;
constexpr int kAtBlending = 80;

// A head is never this far off where it was told to point: a point pair that is, is a false match.
constexpr double kMaxPointErrorDegrees = 5.0;

// Within one pair of positions, a point this many of the pictures' pixels away from where the
// pair's other points put it is a mismatch the cleaner let through; squared by the optimiser, one
// such point outweighs hundreds of good ones and turns the ring.
constexpr double kMaxPointScatterPixels = 4.0;

// Where a point's end in a stack looks, with the stack where its position puts it (points on
// the middle exposures, numbered by stack).
std::array<double, 3> knownDirection(const shoot::ProjectLayout& layout, int stackIndex, double x, double y)
{
    const shoot::ProjectStack& stack = layout.stacks[static_cast<std::size_t>(stackIndex)];
    const shoot::ProjectImage& image = layout.images[static_cast<std::size_t>(stack.middle)];
    const double f = image.width / 2.0 / std::tan(layout.hfov / 2 * M_PI / 180.0);
    const double across = x - image.width / 2.0, down = y - image.height / 2.0;
    const double yaw = shoot::yawOfPosition(stack.position, layout.imageCount) * M_PI / 180.0;
    const double n = std::sqrt(across * across + down * down + f * f);
    const double cx = across / n, cy = -down / n, cz = f / n;
    return {cx * std::cos(yaw) + cz * std::sin(yaw), cy, cz * std::cos(yaw) - cx * std::sin(yaw)};
}

// The angle between the directions a point pair's two ends look in.
double angleFromKnownPositions(const shoot::ProjectLayout& layout, const shoot::ControlPoint& p)
{
    const auto a = knownDirection(layout, p.first, p.x1, p.y1);
    const auto b = knownDirection(layout, p.second, p.x2, p.y2);
    const double dot = std::clamp(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], -1.0, 1.0);
    return std::acos(dot) * 180.0 / M_PI;
}

// How far the second end looks from the first, as yaw and pitch in degrees: the same for every
// point of a pair when the pair's positions are off by a turn of the head.
std::array<double, 2> offsetFromKnownPositions(const shoot::ProjectLayout& layout, const shoot::ControlPoint& p)
{
    const auto a = knownDirection(layout, p.first, p.x1, p.y1);
    const auto b = knownDirection(layout, p.second, p.x2, p.y2);
    const auto yaw = [](const std::array<double, 3>& d) { return std::atan2(d[0], d[2]) * 180.0 / M_PI; };
    const auto pitch = [](const std::array<double, 3>& d) { return std::asin(std::clamp(d[1], -1.0, 1.0)) * 180.0 / M_PI; };
    return {std::remainder(yaw(b) - yaw(a), 360.0), pitch(b) - pitch(a)};
}

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

QString duration(qint64 ms)
{
    const qint64 s = (ms + 500) / 1000;
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString positionList(const std::vector<int>& positions)
{
    QStringList names;
    for (int p : positions)
        names << QString::number(p);
    return names.join(QStringLiteral(", "));
}

// Hard links refuse a name that is taken, where a rename would replace the file there.
QString placeWhole(const QString& from, const QString& to)
{
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return QString::fromLocal8Bit(strerror(errno));
    QFile::remove(from);
    return {};
}

}  // namespace

const QStringList& PanoramaMaker::tools()
{
    static const QStringList names{QStringLiteral("cpfind"),     QStringLiteral("cpclean"),
                                   QStringLiteral("autooptimiser"), QStringLiteral("pano_modify"),
                                   QStringLiteral("nona"),       QStringLiteral("hugin_hdrmerge"),
                                   QStringLiteral("enfuse"),     QStringLiteral("enblend")};
    return names;
}

PanoramaMaker::PanoramaMaker(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<PanoramaResult>();
}

PanoramaMaker::~PanoramaMaker()
{
    cancel();
    wait();
}

bool PanoramaMaker::start(const shoot::Panorama& panorama, const QString& folder)
{
    if (running_.exchange(true))
        return false;
    if (thread_.joinable())
        thread_.join();
    cancel_.store(false);
    thread_ = std::thread([this, panorama, folder] { run(panorama, folder); });
    return true;
}

void PanoramaMaker::wait()
{
    if (thread_.joinable())
        thread_.join();
}

void PanoramaMaker::run(shoot::Panorama panorama, QString folderPath)
{
    QElapsedTimer clock;
    clock.start();
    PanoramaResult result;
    const auto finish = [&](PanoramaResult::Outcome outcome) {
        result.outcome = outcome;
        result.milliseconds = clock.elapsed();
        running_.store(false);
        emit finished(result);
    };
    const QDir folder(folderPath);

    shoot::LayoutResult planned = shoot::layoutPanorama(panorama, folder);
    if (!planned.layout) {
        emit logLine(QStringLiteral("Panorama refused: %1").arg(planned.error));
        finish(PanoramaResult::Outcome::Refused);
        return;
    }
    ProjectLayout& layout = *planned.layout;
    for (const QString& note : layout.notes)
        emit logLine(note);
    if (!layout.missingPositions.empty())
        emit logLine(QStringLiteral("Position%1 %2 of %3 not shot: the panorama is made from the %4 there are")
                         .arg(layout.missingPositions.size() == 1 ? QString() : QStringLiteral("s"),
                              positionList(layout.missingPositions))
                         .arg(layout.imageCount)
                         .arg(layout.stacks.size()));

    const ToolFinder finder(toolDir);
    const QString missing = finder.missingLine(tools());
    if (!missing.isEmpty()) {
        emit logLine(missing);
        finish(PanoramaResult::Outcome::Failed);
        return;
    }

    // A name none of the three files has yet: the project, the HDR image and the JPEG.
    QString name = layout.name;
    for (int n = 2; QFileInfo::exists(folder.filePath(name + QStringLiteral(".pto")))
                    || QFileInfo::exists(folder.filePath(name + QStringLiteral("_hdr.exr")))
                    || QFileInfo::exists(folder.filePath(name + QStringLiteral(".jpg")));
         ++n)
        name = QStringLiteral("%1-%2").arg(layout.name).arg(n);
    result.projectPath = folder.filePath(name + QStringLiteral(".pto"));
    const QString hdrName = name + QStringLiteral("_hdr.exr");
    const QString jpegName = name + QStringLiteral(".jpg");

    const QString written = shoot::writeWholeFile(result.projectPath, shoot::keptProjectText(layout));
    if (!written.isEmpty()) {
        emit logLine(QStringLiteral("Panorama not made: the project %1").arg(written));
        result.projectPath.clear();
        finish(PanoramaResult::Outcome::Failed);
        return;
    }
    emit logLine(QStringLiteral("Making the panorama %1 from %2 positions (%3 pictures); project %4.pto")
                     .arg(name).arg(layout.stacks.size()).arg(layout.images.size()).arg(name));

    // Inside the working folder, so the results are renamed into place on the same disk.
    QTemporaryDir work(folder.filePath(QStringLiteral(".quorbel-panorama-XXXXXX")));
    if (!work.isValid()) {
        emit logLine(QStringLiteral("Panorama not made: no working folder can be made in %1: %2")
                         .arg(folder.absolutePath(), work.errorString()));
        finish(PanoramaResult::Outcome::Failed);
        return;
    }
    const QDir tmp(work.path());
    ChildSteps steps(work.path(), cancel_);
    const auto tool = [&finder](const char* name) { return finder.find(QLatin1String(name)); };
    const auto writeTemp = [&](const QString& file, const QByteArray& text) {
        QFile f(tmp.filePath(file));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size() && f.flush();
    };
    const auto readTemp = [&](const QString& file) {
        QFile f(tmp.filePath(file));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // A failed step is said with its tool's own last words; the project stays for Hugin.
    const auto failed = [&](const QString& step, const StepFailure& f) {
        QString line = QStringLiteral("Panorama failed while %1: %2 %3").arg(step, f.tool, f.status);
        if (!f.lastLines.isEmpty())
            line += QStringLiteral(": ") + f.lastLines.join(QStringLiteral(" / "));
        emit logLine(line);
        emit logLine(QStringLiteral("The project %1 is kept: open it in Hugin to go on by hand")
                         .arg(QFileInfo(result.projectPath).fileName()));
        finish(PanoramaResult::Outcome::Failed);
    };
    const auto cancelled = [&] {
        emit logLine(QStringLiteral("Panorama cancelled: nothing was written but the project %1")
                         .arg(QFileInfo(result.projectPath).fileName()));
        finish(PanoramaResult::Outcome::Cancelled);
    };
    const auto runSteps = [&](const QString& step, const std::vector<Command>& commands, int at,
                              const std::function<void(int)>& ended = {},
                              const std::function<void(int, const QString&)>& output = {}) {
        emit progress(step, at);
        const std::optional<StepFailure> f = steps.run(commands, parallel, ended, output);
        if (steps.cancelled()) {
            cancelled();
            return false;
        }
        if (f) {
            static const QRegularExpression counter(QStringLiteral(" \\d+/\\d+$"));
            failed(QString(step).remove(counter).toLower(), *f);
            return false;
        }
        return true;
    };
    const int stackCount = static_cast<int>(layout.stacks.size());

    // Control points between neighbours' middle exposures only: the frames of a stack share
    // their position, so matching between exposures adds nothing but time.
    ProjectOptions middles;
    middles.imagePrefix = QStringLiteral("../");
    middles.middlesOnly = true;
    if (!writeTemp(QStringLiteral("middles.pto"), shoot::projectText(layout, middles))) {
        failed(QStringLiteral("finding control points"),
               {QStringLiteral("Quorbel"), QStringLiteral("could not write its working project in %1").arg(work.path()), {}});
        return;
    }
    const QString findStep = QStringLiteral("Finding control points");
    static const QRegularExpression analysed(QStringLiteral("(?:Analy[sz]ing image|^i)\\s*(\\d+)"));
    std::set<int> analysedImages;
    const auto cpfindOutput = [&](int, const QString& line) {
        const auto m = analysed.match(line);
        if (!m.hasMatch())
            return;
        analysedImages.insert(m.captured(1).toInt());
        const int done = static_cast<int>(analysedImages.size());
        emit progress(QStringLiteral("%1 %2/%3").arg(findStep).arg(done).arg(stackCount),
                      kAtPoints + (kAtCleaning - kAtPoints) * done / std::max(1, stackCount));
    };
    if (!runSteps(QStringLiteral("%1 0/%2").arg(findStep).arg(stackCount),
                  {{tool("cpfind"), {QStringLiteral("--prealigned"), QStringLiteral("-o"), QStringLiteral("points.pto"),
                                     QStringLiteral("middles.pto")}}},
                  kAtPoints, {}, cpfindOutput))
        return;
    if (!runSteps(QStringLiteral("Cleaning control points"),
                  {{tool("cpclean"), {QStringLiteral("-o"), QStringLiteral("cleaned.pto"), QStringLiteral("points.pto")}}},
                  kAtCleaning))
        return;

    // Points found, as pairs of stacks; a pair with too few gets the points its known positions
    // predict, and a stack with none of its own keeps its known position.
    std::map<std::pair<int, int>, std::vector<ControlPoint>> byPair;
    for (ControlPoint p : shoot::readControlPoints(readTemp(QStringLiteral("cleaned.pto")))) {
        if (p.first < 0 || p.second < 0 || p.first >= stackCount || p.second >= stackCount || p.first == p.second)
            continue;
        // Repeated texture (windows, foliage) matches across the sliver where two positions apart
        // barely overlap; the cleaner keeps such a coherent set, and it pulls the ring apart.
        if (angleFromKnownPositions(layout, p) > kMaxPointErrorDegrees)
            continue;
        if (p.first > p.second) {
            std::swap(p.first, p.second);
            std::swap(p.x1, p.x2);
            std::swap(p.y1, p.y2);
        }
        byPair[{p.first, p.second}].push_back(p);
    }
    const double degreesPerPixel = layout.hfov / std::max(1, layout.images.front().width);
    std::vector<ControlPoint> points;
    std::map<std::pair<int, int>, int> found;
    for (auto& [pair, candidates] : byPair) {
        std::vector<double> yaws, pitches;
        for (const ControlPoint& p : candidates) {
            const auto offset = offsetFromKnownPositions(layout, p);
            yaws.push_back(offset[0]);
            pitches.push_back(offset[1]);
        }
        const double yaw = median(yaws), pitch = median(pitches);
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (candidates.size() >= 3
                && std::hypot(yaws[i] - yaw, pitches[i] - pitch) > kMaxPointScatterPixels * degreesPerPixel)
                continue;
            found[pair] += 1;
            ControlPoint p = candidates[i];
            p.first = layout.stacks[static_cast<std::size_t>(p.first)].middle;
            p.second = layout.stacks[static_cast<std::size_t>(p.second)].middle;
            points.push_back(p);
        }
    }
    std::set<int> optimised;
    for (const auto& [pair, count] : found) {
        if (count >= kMinPointsPerPair) {
            optimised.insert(pair.first);
            optimised.insert(pair.second);
        }
    }
    for (const auto& [a, b] : layout.neighbourStacks()) {
        const int count = found.count({std::min(a, b), std::max(a, b)}) ? found.at({std::min(a, b), std::max(a, b)}) : 0;
        if (count >= kMinPointsPerPair)
            continue;
        const std::vector<ControlPoint> known = shoot::geometricPoints(layout, a, b);
        points.insert(points.end(), known.begin(), known.end());
        emit logLine(QStringLiteral("Positions %1 and %2: %3 control point%4 found; their known positions stand for them")
                         .arg(layout.stacks[static_cast<std::size_t>(a)].position)
                         .arg(layout.stacks[static_cast<std::size_t>(b)].position)
                         .arg(count)
                         .arg(count == 1 ? QString() : QStringLiteral("s")));
    }
    std::vector<int> fixed;
    for (int s = 0; s < stackCount; ++s)
        if (!optimised.count(s))
            fixed.push_back(layout.stacks[static_cast<std::size_t>(s)].position);
    if (!fixed.empty() && optimised.size() >= 2)
        emit logLine(QStringLiteral("Position%1 %2: no control points of %3 own; %4 where the head put %5")
                         .arg(fixed.size() == 1 ? QString() : QStringLiteral("s"), positionList(fixed),
                              fixed.size() == 1 ? QStringLiteral("its") : QStringLiteral("their"),
                              fixed.size() == 1 ? QStringLiteral("it stays") : QStringLiteral("they stay"),
                              fixed.size() == 1 ? QStringLiteral("it") : QStringLiteral("them")));

    ProjectOptions full;
    full.imagePrefix = QStringLiteral("../");
    full.points = points;
    if (optimised.size() >= 2)
        full.optimiseStacks = optimised;
    if (!writeTemp(QStringLiteral("placed.pto"), shoot::projectText(layout, full))) {
        failed(QStringLiteral("optimising positions"),
               {QStringLiteral("Quorbel"), QStringLiteral("could not write its working project in %1").arg(work.path()), {}});
        return;
    }
    QString current = QStringLiteral("placed.pto");
    if (optimised.size() >= 2) {
        if (!runSteps(QStringLiteral("Optimising positions"),
                      {{tool("autooptimiser"), {QStringLiteral("-n"), QStringLiteral("-o"), QStringLiteral("optimised.pto"), current}}},
                      kAtOptimising))
            return;
        current = QStringLiteral("optimised.pto");
    } else {
        emit logLine(QStringLiteral("Too few control points to optimise positions: the head's positions are used as they are"));
    }
    // The exposures are the camera's own and the response is taken as a typical camera's: fitting
    // it to a ring's overlaps samples points at random and gave a different radiance each run.
    if (!runSteps(QStringLiteral("Sizing the panorama"),
                  {{tool("pano_modify"), {QStringLiteral("--projection=2"), QStringLiteral("--fov=360x180"),
                                          QStringLiteral("--canvas=AUTO"), QStringLiteral("--output-exposure=AUTO"),
                                          QStringLiteral("-o"), QStringLiteral("final.pto"), current}}},
                  kAtSizing))
        return;
    const auto size = shoot::readOutputSize(readTemp(QStringLiteral("final.pto")));
    if (!size || size->first < 2) {
        failed(QStringLiteral("sizing the panorama"),
               {QStringLiteral("pano_modify"), QStringLiteral("wrote no output size"), {}});
        return;
    }
    const QString canvas = QStringLiteral("%1x%2").arg(size->first).arg(size->second);

    const QByteArray placed = readTemp(QStringLiteral("final.pto"));
    const std::optional<double> outputExposure = shoot::readOutputExposure(placed);
    const auto layer = [](const char* prefix, int i, const char* suffix) {
        return QStringLiteral("%1%2%3").arg(QLatin1String(prefix)).arg(i, 4, 10, QLatin1Char('0')).arg(QLatin1String(suffix));
    };

    // Each stack merged to radiance in the pictures' own geometry, before anything is resampled:
    // resampled, a clipped pixel blurs into values that look exposed and drag down the sun and
    // every highlight only the shortest frame holds.
    std::vector<Command> linearised;
    std::vector<Command> merges;
    QStringList mergedStacks;
    for (int s = 0; s < stackCount; ++s) {
        const shoot::ProjectStack& stack = layout.stacks[static_cast<std::size_t>(s)];
        ProjectOptions own;
        own.imagePrefix = QStringLiteral("../");
        own.ownGeometryStack = s;
        own.outputExposure = outputExposure;
        const QString project = layer("stack_", s, ".pto");
        if (!writeTemp(project, shoot::projectText(layout, own))) {
            failed(QStringLiteral("merging stacks"),
                   {QStringLiteral("Quorbel"), QStringLiteral("could not write its working project in %1").arg(work.path()), {}});
            return;
        }
        // The remapper names its layers <prefix>0000.exr, <prefix>0001.exr, ...
        const QString prefix = layer("linear_", s, "_");
        QStringList layers;
        for (int i = 0; i < stack.count; ++i)
            layers << prefix + layer("", i, ".exr");
        mergedStacks << layer("merged_", s, ".exr");
        linearised.push_back({tool("nona"), {QStringLiteral("-r"), QStringLiteral("hdr"), QStringLiteral("-m"), QStringLiteral("EXR_m"),
                                             QStringLiteral("-o"), prefix, project}});
        merges.push_back({tool("hugin_hdrmerge"), QStringList{QStringLiteral("-o"), mergedStacks.back(), QStringLiteral("--")} + layers});
    }
    int merged = 0;
    const QString mergeStep = QStringLiteral("Merging stacks");
    if (!runSteps(QStringLiteral("%1 0/%2").arg(mergeStep).arg(stackCount), linearised, kAtMerging)
        || !runSteps(QStringLiteral("%1 0/%2").arg(mergeStep).arg(stackCount), merges, (kAtMerging + kAtRemapping) / 2, [&](int) {
               ++merged;
               emit progress(QStringLiteral("%1 %2/%3").arg(mergeStep).arg(merged).arg(stackCount),
                             (kAtMerging + kAtRemapping) / 2 + (kAtRemapping - kAtMerging) / 2 * merged / stackCount);
           }))
        return;
    const QByteArray mergedProject = shoot::mergedStacksProjectText(layout, placed, mergedStacks);
    if (mergedProject.isEmpty() || !writeTemp(QStringLiteral("merged.pto"), mergedProject)) {
        failed(QStringLiteral("remapping"),
               {QStringLiteral("Quorbel"), QStringLiteral("could not write its working project in %1").arg(work.path()), {}});
        return;
    }

    // The merged stacks remapped for the HDR image; every picture as it is (its exposure kept)
    // for the fusion. One run of the remapper per kind: it loads the project once.
    const int layerTotal = stackCount + static_cast<int>(layout.images.size());
    const std::vector<Command> remaps{
        {tool("nona"), {QStringLiteral("-v"), QStringLiteral("-r"), QStringLiteral("hdr"), QStringLiteral("-m"),
                        QStringLiteral("EXR_m"), QStringLiteral("-o"), QStringLiteral("hdr_"), QStringLiteral("merged.pto")}},
        {tool("nona"), {QStringLiteral("-v"), QStringLiteral("-r"), QStringLiteral("ldr"), QStringLiteral("-m"),
                        QStringLiteral("TIFF_m"), QStringLiteral("-z"), QStringLiteral("LZW"), QStringLiteral("--ignore-exposure"),
                        QStringLiteral("-o"), QStringLiteral("ldr_"), QStringLiteral("final.pto")}},
    };
    static const QRegularExpression saving(QStringLiteral("^saving (?:hdr|ldr)_\\d+"));
    int remapped = 0;
    const auto remapOutput = [&](int, const QString& line) {
        if (!saving.match(line).hasMatch() || remapped >= layerTotal)
            return;
        ++remapped;
        emit progress(QStringLiteral("Remapping %1/%2").arg(remapped).arg(layerTotal),
                      kAtRemapping + (kAtFusing - kAtRemapping) * remapped / layerTotal);
    };
    if (!runSteps(QStringLiteral("Remapping 0/%1").arg(layerTotal), remaps, kAtRemapping, {}, remapOutput))
        return;

    std::vector<Command> fusions;
    QStringList hdrStacks;
    QStringList ldrStacks;
    for (int s = 0; s < stackCount; ++s) {
        const shoot::ProjectStack& stack = layout.stacks[static_cast<std::size_t>(s)];
        QStringList ldrLayers;
        for (int i = stack.first; i < stack.first + stack.count; ++i)
            ldrLayers << layer("ldr_", i, ".tif");
        hdrStacks << layer("hdr_", s, ".exr");
        ldrStacks << layer("stack_ldr_", s, ".tif");
        fusions.push_back({tool("enfuse"), QStringList{QStringLiteral("-w"), QStringLiteral("-f") + canvas,
                                                       QStringLiteral("--compression=LZW"), QStringLiteral("-o"),
                                                       ldrStacks.back(), QStringLiteral("--")} + ldrLayers});
    }
    int fused = 0;
    if (!runSteps(QStringLiteral("Fusing stacks 0/%1").arg(stackCount), fusions, kAtFusing, [&](int) {
            ++fused;
            emit progress(QStringLiteral("Fusing stacks %1/%2").arg(fused).arg(stackCount),
                          kAtFusing + (kAtBlending - kAtFusing) * fused / stackCount);
        }))
        return;
    const std::vector<Command> blends{
        {tool("enblend"), QStringList{QStringLiteral("-w"), QStringLiteral("-f") + canvas, QStringLiteral("-o"), hdrName,
                                      QStringLiteral("--")} + hdrStacks},
        {tool("enblend"), QStringList{QStringLiteral("-w"), QStringLiteral("-f") + canvas, QStringLiteral("--compression=95"),
                                      QStringLiteral("-o"), jpegName, QStringLiteral("--")} + ldrStacks},
    };
    if (!runSteps(QStringLiteral("Blending"), blends, kAtBlending))
        return;
    if (cancel_.load()) {
        cancelled();
        return;
    }

    emit progress(QStringLiteral("Blending"), 99);
    for (const QString& file : {hdrName, jpegName}) {
        if (!QFileInfo(tmp.filePath(file)).isFile()) {
            failed(QStringLiteral("blending"), {QStringLiteral("enblend"), QStringLiteral("wrote no %1").arg(file), {}});
            return;
        }
    }
    QImageReader reader(tmp.filePath(jpegName));
    const QSize jpegSize(reader.size());
    if (jpegSize.isValid() && jpegSize.width() > 0)
        reader.setScaledSize(QSize(kThumbnailWidth, std::max(1, jpegSize.height() * kThumbnailWidth / jpegSize.width())));
    result.thumbnail = reader.read();

    result.hdrPath = folder.filePath(hdrName);
    result.jpegPath = folder.filePath(jpegName);
    for (const auto& [from, to] : {std::pair{tmp.filePath(hdrName), result.hdrPath}, std::pair{tmp.filePath(jpegName), result.jpegPath}}) {
        const QString why = placeWhole(from, to);
        if (!why.isEmpty()) {
            emit logLine(QStringLiteral("Panorama made but %1 cannot be saved: %2").arg(QFileInfo(to).fileName(), why));
            if (to == result.jpegPath)
                QFile::remove(result.hdrPath);
            finish(PanoramaResult::Outcome::Failed);
            return;
        }
    }
    emit logLine(QStringLiteral("Panorama made in %1: %2 and %3").arg(duration(clock.elapsed()), hdrName, jpegName));
    emit progress(QStringLiteral("Done"), 100);
    finish(PanoramaResult::Outcome::Made);
}

}  // namespace quorbel::stitch
