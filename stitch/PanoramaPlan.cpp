#include "stitch/PanoramaPlan.h"

#include "base/WholeFile.h"
#include "stitch/CameraResponse.h"
#include "stitch/ExrValues.h"
#include "stitch/HdrTone.h"
#include "stitch/KeptResponse.h"
#include "stitch/OverlapViews.h"
#include "ring/LensMaths.h"
#include "stitch/PanoramaTags.h"
#include "shoot/PictureReader.h"
#include "stitch/StackMerge.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <map>
#include <numeric>
#include <thread>

#include <unistd.h>

namespace quorbel::stitch {

using shoot::ProjectLayout;
using shoot::ProjectOptions;

Q_LOGGING_CATEGORY(lcStitch, "quorbel.stitch", QtWarningMsg)

namespace {

// Each step's share of the whole run, as long as it takes on a typical ring (twelve positions
// of five frames, timed at 0.3 of the Large size and at full size): the time left is told by them.
constexpr double kViewingShare = 0.02;
constexpr double kFindingShare = 0.12;
constexpr double kCleaningShare = 0.03;
constexpr double kOptimisingShare = 0.02;
constexpr double kSizingShare = 0.02;
constexpr double kResponseShare = 0.04;
constexpr double kMergingShare = 0.14;
constexpr double kRemappingShare = 0.20;
constexpr double kBlendingShare = 0.33;
constexpr double kToningShare = 0.08;

// The pictures are in the folder above the one the tools run in.
const QString kPictures = QStringLiteral("../");
// Frames are measured this wide at most: plenty of values, little memory for a ring of large pictures.
constexpr int kMeasuredWidth = 320;
// Qt's PNG writer at zlib level 1: the views are read once, by the finder.
constexpr int kViewPngQuality = 85;
// Overlap views remapped at once, at most.
constexpr int kViewThreads = 8;
// Layers mended at once.
constexpr int kMendThreads = 4;
// Each of the remapper's two projects runs in this many parts, each a share of the stacks: one
// remapper alone keeps four or five cores busy.
constexpr int kRemapParts = 2;

QString layer(const char* prefix, int i, const char* suffix)
{
    return QStringLiteral("%1%2%3").arg(QLatin1String(prefix)).arg(i, 4, 10, QLatin1Char('0')).arg(QLatin1String(suffix));
}

QByteArray readWork(const StepContext& context, const QString& file)
{
    QFile f(context.work.filePath(file));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Ring positions as the photographer counts them: from 1.
QString positionList(const std::vector<int>& positions)
{
    QStringList names;
    for (int p : positions)
        names << QString::number(p + 1);
    return names.join(QStringLiteral(", "));
}

// Mends each HDR layer the cubic kernel wrote from the same layer remapped smoothly (see
// ExrValues), then removes the smooth one: a failure when one cannot be read or rewritten. A
// layer not written is passed over: the blender says which it misses.
std::optional<StepFailure> mendLayers(const StepContext& context, int stackCount)
{
    // A few layers at a time, each on a thread of its own: a sphere has dozens of them, each read
    // beside its smooth twin and written anew.
    std::vector<QString> errors(static_cast<std::size_t>(std::max(stackCount, 0)));
    std::atomic<int> next{0};
    const auto mendSome = [&] {
        for (int s = next++; s < stackCount; s = next++) {
            const QString name = layer("hdr_", s, ".exr"), smooth = layer("smooth_", s, ".exr");
            if (!QFileInfo::exists(context.work.filePath(name)))
                continue;
            FalseValues found;
            qint64 mended = 0;
            QString error;
            if (!mendFromSmoothLayer(context.work.filePath(name), context.work.filePath(smooth), found, mended, error)) {
                errors[static_cast<std::size_t>(s)] = QStringLiteral("could not mend the ringing of %1: %2").arg(name, error);
                continue;
            }
            QFile::remove(context.work.filePath(smooth));
            if (mended > 0 || found.total() > 0)
                qCInfo(lcStitch).noquote() << name << ":" << found.negative << "negative," << found.notANumber << "NaN and"
                                           << found.infinite << "infinite values;" << mended << "values taken from the smooth remapping";
        }
    };
    std::vector<std::thread> running;
    for (int t = 1; t < std::clamp(QThread::idealThreadCount(), 1, kMendThreads); ++t)
        running.emplace_back(mendSome);
    mendSome();
    for (std::thread& t : running)
        t.join();
    for (const QString& error : errors)
        if (!error.isEmpty())
            return StepFailure{QStringLiteral("Quorbel"), error, {}};
    return std::nullopt;
}

// The remapper's project for the smooth layers: the same, with the bilinear kernel, which does
// not ring.
QByteArray smoothProject(const QByteArray& project)
{
    QList<QByteArray> lines = project.split('\n');
    for (QByteArray& line : lines)
        if (line.startsWith("m ")) {
            QList<QByteArray> words = line.split(' ');
            words.removeIf([](const QByteArray& w) { return w.startsWith('i'); });
            words << "i5";
            line = words.join(' ');
        }
    return lines.join('\n');
}

// The finder's project with only the points the head allows (see pointsTheHeadAllows), its own
// lines otherwise as it wrote them. A false match across a sliver of overlap is dropped after
// cleaning anyway; handed to the cleaner, its pair's optimising starts far from any fit and
// takes the most time, and it widens the spread the cleaner judges the good points by.
QByteArray withPointsTheHeadAllows(const ProjectLayout& layout, const QByteArray& found, int& kept, int& all)
{
    const int stackCount = static_cast<int>(layout.stacks.size());
    QList<QByteArray> lines;
    for (const QByteArray& line : found.split('\n')) {
        if (line.startsWith("c ")) {
            ++all;
            const std::vector<shoot::ControlPoint> point = shoot::readControlPoints(line);
            if (point.size() != 1)
                continue;
            const shoot::ControlPoint& p = point.front();
            if (p.first < 0 || p.second < 0 || p.first >= stackCount || p.second >= stackCount || p.first == p.second
                || degreesApartAtKnownPositions(layout, p) > kMaxPointErrorDegrees)
                continue;
            ++kept;
        }
        lines << line;
    }
    return lines.join('\n');
}

// The files of overlap view `k`: its two remapped pictures, the finder's project and its points.
// The project of the stacks' middle pictures, where points between positions are found.
ProjectOptions middlesProject()
{
    ProjectOptions middles;
    middles.imagePrefix = kPictures;
    middles.middlesOnly = true;
    return middles;
}

// What the machine holds in memory, in bytes; 0 where it cannot be told.
qint64 physicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : 0;
}

QString viewFile(int k, const char* suffix)
{
    return layer("overlap_", k, suffix);
}

QString canvasArgument(const PanoramaFindings& findings)
{
    const auto size = findings.canvas.value_or(std::pair{0, 0});
    return QStringLiteral("-f%1x%2").arg(size.first).arg(size.second);
}

}  // namespace

int rowBlendsAtOnce(qint64 canvasPixels, qint64 memoryBytes)
{
    constexpr int most = 4;
    if (memoryBytes <= 0)
        return 2;
    if (canvasPixels <= 0)
        return most;
    return static_cast<int>(std::clamp<qint64>(memoryBytes / 2 / (kBlendBytesPerPixel * canvasPixels), 1, most));
}

std::vector<std::vector<int>> blendRows(const ProjectLayout& layout)
{
    // Where each stack was planned to look: a measured aim is a little off its row and its yaw.
    const auto planned = [&layout](int s) {
        const shoot::ProjectStack& stack = layout.stacks[static_cast<std::size_t>(s)];
        return stack.aim.value_or(head::Aim{ring::yawOfPosition(stack.position, layout.imageCount), 0.0});
    };
    std::map<long, std::vector<int>> byPitch;
    for (int s = 0; s < static_cast<int>(layout.stacks.size()); ++s)
        byPitch[std::lround(planned(s).pitchDegrees)].push_back(s);
    std::vector<std::pair<long, std::vector<int>>> rows(byPitch.begin(), byPitch.end());
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return std::labs(a.first) != std::labs(b.first) ? std::labs(a.first) < std::labs(b.first) : a.first > b.first;
    });
    std::vector<std::vector<int>> order;
    for (auto& [pitch, stacks] : rows) {
        // From the centre round to the right, by yaw: the ring runs to the left, and the blender's
        // join of its last layer to its first then stays left of the centre.
        const auto yaw = [&planned](int s) {
            const double y = std::fmod(planned(s).yawDegrees, 360.0);
            return y < 0 ? y + 360.0 : y;
        };
        std::stable_sort(stacks.begin(), stacks.end(), [&yaw](int a, int b) { return yaw(a) < yaw(b); });
        order.push_back(std::move(stacks));
    }
    return order;
}

QString notShotLine(const ProjectLayout& layout)
{
    if (layout.missingPositions.empty())
        return {};
    return QStringLiteral("Position%1 %2 of %3 not shot: the panorama is made from the %4 there are")
        .arg(layout.missingPositions.size() == 1 ? QString() : QStringLiteral("s"), positionList(layout.missingPositions))
        .arg(layout.imageCount)
        .arg(layout.stacks.size());
}

QStringList placedPointsLines(const ProjectLayout& layout, const PlacedPoints& placed)
{
    QStringList lines;
    const auto position = [&layout](int stack) { return layout.stacks[static_cast<std::size_t>(stack)].position; };
    for (const WeakPair& pair : placed.weakPairs)
        lines << QStringLiteral("Positions %1 and %2: %3 control point%4 found; their known positions stand for them")
                     .arg(positionList({position(pair.first)}), positionList({position(pair.second)}))
                     .arg(pair.found)
                     .arg(pair.found == 1 ? QString() : QStringLiteral("s"));
    if (!placed.optimise()) {
        lines << QStringLiteral("Too few control points to optimise positions: the head's positions are used as they are");
        return lines;
    }
    std::vector<int> fixed;
    for (int s = 0; s < static_cast<int>(layout.stacks.size()); ++s)
        if (!placed.optimised.count(s))
            fixed.push_back(position(s));
    if (!fixed.empty())
        lines << QStringLiteral("Position%1 %2: no control points of %3 own; %4 where the head put %5")
                     .arg(fixed.size() == 1 ? QString() : QStringLiteral("s"), positionList(fixed),
                          fixed.size() == 1 ? QStringLiteral("its") : QStringLiteral("their"),
                          fixed.size() == 1 ? QStringLiteral("it stays") : QStringLiteral("they stay"),
                          fixed.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"));
    return lines;
}

PanoramaPlan planPanorama(const ProjectLayout& ringLayout, const QString& name)
{
    const auto layout = std::make_shared<const ProjectLayout>(ringLayout);
    auto findings = std::make_shared<PanoramaFindings>();
    const int stackCount = static_cast<int>(layout->stacks.size());
    const QString hdrName = name + QStringLiteral("_hdr.exr");
    const QString jpegName = name + QStringLiteral(".jpg");
    // Both files carry the tags of the base frame of the first position.
    const QString baseFrameName = layout->stacks.empty() ? QString()
                                                         : kPictures + layout->images[std::size_t(layout->stacks.front().middle)].fileName;
    std::vector<Step> steps;

    // Control points between neighbours' middle exposures only: the frames of a stack share
    // their position, so matching between exposures adds nothing but time. Each pair is matched
    // in a view of its overlap that both pictures are remapped into (see OverlapViews). Matched in
    // the pictures themselves, where each one's perspective draws a feature differently, the
    // points of the truth test's ring of six at 10 mm lay 0.8 px (rms) from where the head's
    // exact positions put them, twisted alike in most pairs, and the optimiser tilted the ring
    // by up to a quarter of a degree: the panorama lay half a pixel low.
    const auto views = std::make_shared<const std::vector<OverlapView>>(overlapViews(*layout));
    const int viewCount = static_cast<int>(views->size());
    Step viewing;
    viewing.name = QStringLiteral("Remapping the overlaps");
    viewing.share = kViewingShare;
    viewing.readFor = QStringLiteral("each pair of neighbouring positions' middle pictures seen alike in one view of their "
                                     "overlap, for finding control points");
    viewing.work = [] { return StepWork{}; };
    viewing.read = [layout, views, findings](const StepContext& context) -> std::optional<StepFailure> {
        // Without a pair to match the cleaner still reads the project, with no points.
        findings->allowed = shoot::projectText(*layout, middlesProject());
        std::map<int, QImage> pictures;
        for (const OverlapView& view : *views)
            for (int stack : {view.first, view.second}) {
                if (pictures.count(stack))
                    continue;
                const shoot::ProjectImage& image = layout->images[static_cast<std::size_t>(layout->stacks[static_cast<std::size_t>(stack)].middle)];
                pictures[stack] = shoot::readImage(context.work.filePath(kPictures + image.fileName)).convertToFormat(QImage::Format_RGB32);
                if (pictures[stack].isNull())
                    return StepFailure{QStringLiteral("Quorbel"), QStringLiteral("%1 cannot be read as an image").arg(image.fileName), {}};
            }
        // The views a few at a time, each on a thread of its own: a sphere has a hundred of them.
        const int threads = std::clamp(QThread::idealThreadCount(), 1, kViewThreads);
        for (int from = 0; from < static_cast<int>(views->size()); from += threads) {
            if (context.cancelled && context.cancelled())
                return std::nullopt;
            const int to = std::min(static_cast<int>(views->size()), from + threads);
            std::vector<QString> errors(static_cast<std::size_t>(to - from));
            std::vector<std::thread> running;
            for (int k = from; k < to; ++k)
                running.emplace_back([&, k] {
                    const OverlapView& view = (*views)[static_cast<std::size_t>(k)];
                    for (const auto& [stack, suffix] : {std::pair{view.first, "_a.png"}, std::pair{view.second, "_b.png"}}) {
                        QByteArray png;
                        QBuffer buffer(&png);
                        buffer.open(QIODevice::WriteOnly);
                        QString& error = errors[static_cast<std::size_t>(k - from)];
                        if (!remapIntoView(*layout, view, stack, pictures.at(stack)).save(&buffer, "PNG", kViewPngQuality))
                            error = QStringLiteral("could not encode %1").arg(viewFile(k, suffix));
                        else
                            error = shoot::writeWholeFile(context.work.filePath(viewFile(k, suffix)), png);
                        if (!error.isEmpty())
                            return;
                    }
                });
            for (std::thread& t : running)
                t.join();
            for (const QString& error : errors)
                if (!error.isEmpty())
                    return StepFailure{QStringLiteral("Quorbel"), error, {}};
            for (int k = from; k < to && context.counted; ++k)
                context.counted();
        }
        return std::nullopt;
    };
    viewing.count = {viewCount, StepCount::By::ReadItems, {}};
    steps.push_back(viewing);

    // Up to five points in each of the finder's 5 x 5 cells of the view (which holds only the
    // overlap) where it keeps one by default: their scatter, 0.5 px (rms) in the views, is what
    // the optimised positions carry, and the more points, the less of it. Ten a cell placed the
    // spheres no better and doubled the cleaner's and optimiser's time on a hundred pairs.
    Step finding;
    finding.name = QStringLiteral("Finding control points");
    finding.share = kFindingShare;
    finding.readFor = QStringLiteral("points between neighbouring positions, numbered by stack; those the head allows, for the cleaner");
    finding.work = [views] {
        StepWork work;
        for (int k = 0; k < static_cast<int>(views->size()); ++k) {
            const OverlapView& view = (*views)[static_cast<std::size_t>(k)];
            work.files.push_back({viewFile(k, ".pto"), overlapViewProject(view, viewFile(k, "_a.png"), viewFile(k, "_b.png"))});
            work.commands.push_back({QStringLiteral("cpfind"), {QStringLiteral("--sieve2size=5"), QStringLiteral("-o"),
                                                                viewFile(k, "_points.pto"), viewFile(k, ".pto")}});
        }
        return work;
    };
    finding.read = [layout, views, findings](const StepContext& context) -> std::optional<StepFailure> {
        ProjectOptions middles = middlesProject();
        for (int k = 0; k < static_cast<int>(views->size()); ++k) {
            const OverlapView& view = (*views)[static_cast<std::size_t>(k)];
            for (shoot::ControlPoint p : pointsFromView(*layout, view, shoot::readControlPoints(readWork(context, viewFile(k, "_points.pto"))))) {
                p.first = layout->stacks[static_cast<std::size_t>(p.first)].middle;
                p.second = layout->stacks[static_cast<std::size_t>(p.second)].middle;
                middles.points.push_back(p);
            }
        }
        int kept = 0, all = 0;
        findings->allowed = withPointsTheHeadAllows(*layout, shoot::projectText(*layout, middles), kept, all);
        qCInfo(lcStitch) << kept << "of" << all << "control points found lie where the head allows, for the cleaner";
        return std::nullopt;
    };
    finding.count = {viewCount, StepCount::By::EndedCommands, {}};
    steps.push_back(finding);

    Step cleaning;
    cleaning.name = QStringLiteral("Cleaning control points");
    cleaning.share = kCleaningShare;
    cleaning.readFor = QStringLiteral("the points kept, judged against the head's positions: which positions the "
                                      "optimiser may move, and which pairs keep their known positions");
    cleaning.work = [findings] {
        return StepWork{{{QStringLiteral("allowed.pto"), findings->allowed}},
                        {{QStringLiteral("cpclean"), {QStringLiteral("-o"), QStringLiteral("cleaned.pto"),
                                                      QStringLiteral("allowed.pto")}}}};
    };
    cleaning.read = [layout, findings](const StepContext& context) -> std::optional<StepFailure> {
        findings->placed = filterControlPoints(*layout, shoot::readControlPoints(readWork(context, QStringLiteral("cleaned.pto"))));
        if (context.log)
            for (const QString& line : placedPointsLines(*layout, findings->placed))
                context.log(line);
        return std::nullopt;
    };
    steps.push_back(cleaning);

    // Passed over when too few stacks have points of their own: the head's positions stand.
    Step optimising;
    optimising.name = QStringLiteral("Optimising positions");
    optimising.share = kOptimisingShare;
    optimising.readFor = QStringLiteral("each stack's position as its points put it, for sizing");
    optimising.work = [layout, findings] {
        ProjectOptions placed;
        placed.imagePrefix = kPictures;
        placed.points = findings->placed.points;
        if (findings->placed.optimise())
            placed.optimiseStacks = findings->placed.optimised;
        StepWork work{{{QStringLiteral("placed.pto"), shoot::projectText(*layout, placed)}}, {}};
        if (findings->placed.optimise())
            work.commands.push_back({QStringLiteral("autooptimiser"), {QStringLiteral("-n"), QStringLiteral("-o"),
                                                                       QStringLiteral("optimised.pto"), QStringLiteral("placed.pto")}});
        return work;
    };
    steps.push_back(optimising);

    // The exposures are the camera's own and the response is taken as a typical camera's: fitting
    // it to a ring's overlaps samples points at random and gave a different radiance each run.
    Step sizing;
    sizing.name = QStringLiteral("Sizing the panorama");
    sizing.share = kSizingShare;
    sizing.readFor = QStringLiteral("the canvas Hugin computes as optimal and the output's exposure, for every later step");
    sizing.work = [findings] {
        const QString positions = findings->placed.optimise() ? QStringLiteral("optimised.pto") : QStringLiteral("placed.pto");
        return StepWork{{}, {{QStringLiteral("pano_modify"),
                              {QStringLiteral("--projection=2"), QStringLiteral("--fov=360x180"), QStringLiteral("--canvas=AUTO"),
                               QStringLiteral("--output-exposure=AUTO"), QStringLiteral("-o"), QStringLiteral("final.pto"),
                               positions}}}};
    };
    sizing.read = [findings](const StepContext& context) -> std::optional<StepFailure> {
        findings->sized = readWork(context, QStringLiteral("final.pto"));
        findings->canvas = shoot::readOutputSize(findings->sized);
        findings->outputExposure = shoot::readOutputExposure(findings->sized);
        if (!findings->canvas || findings->canvas->first < 2)
            return StepFailure{QStringLiteral("pano_modify"), QStringLiteral("wrote no output size"), {}};
        return std::nullopt;
    };
    steps.push_back(sizing);

    // The camera's response, measured from every stack's frames (small: the pictures' own
    // values, not resampled), or the kept or standard curve where it cannot be, as said.
    Step response;
    response.name = QStringLiteral("Measuring the response");
    response.share = kResponseShare;
    response.readFor = QStringLiteral("the camera's response, for merging the stacks");
    response.work = [] { return StepWork{}; };
    response.read = [layout, findings](const StepContext& context) -> std::optional<StepFailure> {
        std::vector<BracketFrames> brackets;
        for (const shoot::ProjectStack& stack : layout->stacks) {
            BracketFrames bracket;
            for (int i = stack.first; i < stack.first + stack.count; ++i) {
                const shoot::ProjectImage& image = layout->images[static_cast<std::size_t>(i)];
                // Every n-th pixel as it is: a reader's scaling would blend values across edges.
                const QImage frame = shoot::readImage(context.work.filePath(kPictures + image.fileName));
                bracket.frames.push_back(frame.width() > kMeasuredWidth ? frame.scaledToWidth(kMeasuredWidth, Qt::FastTransformation) : frame);
                bracket.exposureValues.push_back(image.eev);
            }
            brackets.push_back(std::move(bracket));
            if (context.counted)
                context.counted();
        }
        const CameraStyle camera = cameraStyleOf(context.work.filePath(kPictures + layout->images.front().fileName));
        const ChosenResponse chosen = chooseResponse(measureResponse(brackets), camera, keptResponseFolder(),
                                                     [&brackets](const ResponseCurve& curve) { return bracketMismatchStops(brackets, curve); });
        if (context.log)
            for (const QString& line : chosen.lines)
                context.log(line);
        findings->response = chosen.curve;
        return std::nullopt;
    };
    response.count = {stackCount, StepCount::By::ReadItems, {}};
    steps.push_back(response);

    // Each stack merged to radiance in the pictures' own geometry, before anything is resampled:
    // resampled, a clipped pixel blurs into values that look exposed and drag down the sun and
    // every highlight only the shortest frame holds. Quorbel merges them itself, each pixel
    // weighed by the pictures' own values: Hugin's merger weighs a frame by its light, which
    // lets a frame's black or the shoulder of a camera's curve outweigh the frame that holds it.
    Step merging;
    merging.name = QStringLiteral("Merging stacks");
    merging.share = kMergingShare;
    merging.readFor = QStringLiteral("each stack's radiance, placed where the sized project puts the stack, for the HDR remapping");
    merging.work = [] { return StepWork{}; };
    merging.read = [layout, findings, stackCount](const StepContext& context) -> std::optional<StepFailure> {
        if (!findings->outputExposure)
            return StepFailure{QStringLiteral("Quorbel"), QStringLiteral("found no output exposure in the sized project to merge the stacks at"), {}};
        const ResponseCurve curve = findings->response.value_or(standardResponse());
        QStringList merged;
        std::vector<StackReach> reaches;
        for (int s = 0; s < stackCount; ++s) {
            if (context.cancelled && context.cancelled())
                return std::nullopt;
            const shoot::ProjectStack& stack = layout->stacks[static_cast<std::size_t>(s)];
            std::vector<StackFrame> frames;
            for (int i = stack.first; i < stack.first + stack.count; ++i) {
                const shoot::ProjectImage& image = layout->images[static_cast<std::size_t>(i)];
                frames.push_back({context.work.filePath(kPictures + image.fileName), image.eev});
            }
            merged << layer("merged_", s, ".exr");
            const MergedStack done = mergeStack(frames, curve, *findings->outputExposure, context.work.filePath(merged.last()));
            if (!done.error.isEmpty())
                return StepFailure{QStringLiteral("Quorbel"), done.error, {}};
            reaches.push_back({stack.position, done.coverage, done.shortest});
            if (context.counted)
                context.counted();
        }
        if (context.log)
            for (const QString& line : stackReachLines(reaches))
                context.log(line);
        findings->merged = shoot::mergedStacksProjectText(*layout, findings->sized, merged);
        if (findings->merged.isEmpty())
            return StepFailure{QStringLiteral("Quorbel"),
                               QStringLiteral("found no image or output line in the sized project to place the merged stacks by"), {}};
        return std::nullopt;
    };
    merging.count = {stackCount, StepCount::By::ReadItems, {}};
    steps.push_back(merging);

    // The merged stacks remapped for the HDR image (the JPEG is made from the blended HDR image, so
    // nothing else is remapped): with the cubic kernel, sharp, and again with the bilinear one,
    // which does not ring, for the few pixels beside bright edges where the cubic one undershoots.
    Step remapping;
    remapping.name = QStringLiteral("Remapping");
    remapping.share = kRemappingShare;
    remapping.readFor = QStringLiteral("the HDR layers for blending, on the whole canvas");
    remapping.work = [findings, stackCount] {
        // Every stack, each part taking every parts-th (a part is never empty: without a stack
        // named the remapper takes them all).
        const int parts = std::clamp(stackCount, 1, kRemapParts);
        const auto remap = [stackCount, parts](const QString& prefix, const QString& project, int part) {
            QStringList arguments{QStringLiteral("-v"), QStringLiteral("-r"), QStringLiteral("hdr"), QStringLiteral("-m"),
                                  QStringLiteral("EXR_m"), QStringLiteral("-o"), prefix};
            for (int s = part; s < stackCount; s += parts)
                arguments << QStringLiteral("-i") << QString::number(s);
            return Command{QStringLiteral("nona"), arguments << project};
        };
        std::vector<Command> commands;
        for (const auto& [prefix, project] : {std::pair{QStringLiteral("hdr_"), QStringLiteral("merged.pto")},
                                              std::pair{QStringLiteral("smooth_"), QStringLiteral("merged_smooth.pto")}})
            for (int part = 0; part < parts; ++part)
                commands.push_back(remap(prefix, project, part));
        return StepWork{{{QStringLiteral("merged.pto"), findings->merged}, {QStringLiteral("merged_smooth.pto"), smoothProject(findings->merged)}},
                        commands};
    };
    // No light is negative or missing: the cubic kernel rings beside the sun and every bright
    // edge, and a 0 or a negative left in a layer becomes a black ring round the sun or a dark,
    // coloured seam where the blender joins it to its neighbour.
    remapping.read = [stackCount](const StepContext& context) { return mendLayers(context, stackCount); };
    remapping.count = {2 * stackCount, StepCount::By::MatchingLines, QRegularExpression(QStringLiteral("^saving (?:hdr|smooth)_\\d+"))};
    steps.push_back(remapping);

    // A whole sphere's rows are blended each on its own (a few at a time), then the rows together:
    // the blender works over what it has blended so far and the next layer, so a row's layers
    // cost only that row's band, not the whole sphere each. A ring is one row, blended at once.
    const std::vector<std::vector<int>> rows = blendRows(*layout);
    QStringList blended;
    std::vector<Command> rowBlends;
    int rowLoads = 0;
    const QStringList front{QStringLiteral("-v"), QStringLiteral("-w")};
    for (std::size_t r = 0; r < rows.size(); ++r) {
        QStringList layers;
        for (int s : rows[r])
            layers << layer("hdr_", s, ".exr");
        if (rows.size() == 1 || layers.size() == 1) {
            blended << layers;
            continue;
        }
        const QString rowName = layer("row_", int(r), ".exr");
        rowBlends.push_back({QStringLiteral("enblend"), front + QStringList{QStringLiteral("-o"), rowName, QStringLiteral("--")} + layers});
        rowLoads += static_cast<int>(layers.size());
        blended << rowName;
    }
    // Each layer the blends load, as the blender says it when told to be verbose.
    const QRegularExpression loading(QStringLiteral("loading next image"));
    const double rowShare = rowBlends.empty() ? 0.0 : kBlendingShare * 0.7;
    if (!rowBlends.empty()) {
        Step rowBlending;
        rowBlending.name = QStringLiteral("Blending rows");
        rowBlending.share = rowShare;
        rowBlending.readFor = QStringLiteral("each row of the sphere, blended, for blending the rows together");
        rowBlending.work = [findings, rowBlends] {
            std::vector<Command> commands = rowBlends;
            for (Command& c : commands)
                c.arguments.insert(2, canvasArgument(*findings));
            StepWork work{{}, commands};
            const auto canvas = findings->canvas.value_or(std::pair{0, 0});
            work.mostAtOnce = rowBlendsAtOnce(qint64(canvas.first) * canvas.second, physicalMemory());
            return work;
        };
        rowBlending.count = {rowLoads, StepCount::By::MatchingLines, loading};
        steps.push_back(rowBlending);
    }
    Step blending;
    blending.name = QStringLiteral("Blending");
    blending.share = kBlendingShare - rowShare;
    blending.readFor = QStringLiteral("the HDR panorama, mended and tagged, for the JPEG");
    blending.work = [findings, front, blended, hdrName] {
        return StepWork{{}, {{QStringLiteral("enblend"), front + QStringList{canvasArgument(*findings), QStringLiteral("-o"), hdrName,
                                                                             QStringLiteral("--")} + blended}}};
    };
    blending.count = {static_cast<int>(blended.size()), StepCount::By::MatchingLines, loading};
    blending.read = [layout, hdrName, baseFrameName](const StepContext& context) -> std::optional<StepFailure> {
        if (!QFileInfo(context.work.filePath(hdrName)).isFile())
            return StepFailure{QStringLiteral("enblend"), QStringLiteral("wrote no %1").arg(hdrName), {}};
        // The EXR tells viewers what it holds, from the base frame of the first position.
        const QString baseFrame = context.work.filePath(baseFrameName);
        // The blender's pyramids undershoot beside the sun and every bright edge (a dark pole or
        // roof against the sky came out as no light at all), and where rows meet they carry the
        // sky of one into the next as a haze over the ground. Each pixel is held to the light of
        // the layers that hold it, in the same rewrite as the tags.
        const ShotTags shot = shotTagsOf(baseFrame);
        QStringList layers;
        for (int s = 0; s < int(layout->stacks.size()); ++s)
            layers << context.work.filePath(layer("hdr_", s, ".exr"));
        FalseValues found;
        qint64 mended = 0;
        QString error;
        if (!mendFromLayers(context.work.filePath(hdrName), layers, found, mended, error,
                            [&shot](Imf::Header& header) { tagPanoramaExr(header, shot); }))
            return StepFailure{QStringLiteral("Quorbel"), QStringLiteral("could not write the tags of %1: %2").arg(hdrName, error), {}};
        if (found.total() > 0 || mended > 0)
            qCInfo(lcStitch).noquote() << hdrName << ":" << found.negative << "negative," << found.notANumber << "NaN and"
                                       << found.infinite << "infinite values;" << mended << "pixels held to the layers' light";
        return std::nullopt;
    };
    steps.push_back(blending);

    // The JPEG from the HDR panorama: the same light, placed the same, tone-mapped as a photograph.
    Step toning;
    toning.name = QStringLiteral("Making the JPEG");
    toning.share = kToningShare;
    toning.readFor = QStringLiteral("the JPEG beside the EXR, both put in place next to the pictures only when both are whole");
    toning.work = [] { return StepWork{}; };
    toning.read = [hdrName, jpegName, baseFrameName](const StepContext& context) -> std::optional<StepFailure> {
        QString error;
        if (!toneMapToJpeg(context.work.filePath(hdrName), context.work.filePath(jpegName), error, context.counted))
            return StepFailure{QStringLiteral("Quorbel"), QStringLiteral("could not make %1: %2").arg(jpegName, error), {}};
        // The picture is whole without them: said, and the panorama goes on.
        const QString baseFrame = context.work.filePath(baseFrameName);
        if (!tagPanoramaJpeg(context.work.filePath(jpegName), baseFrame, error) && context.log)
            context.log(QStringLiteral("%1 is made without the tags panorama viewers read: %2").arg(jpegName, error));
        return std::nullopt;
    };
    toning.count = {kToneTicks, StepCount::By::ReadItems, {}};
    steps.push_back(toning);

    return {std::move(steps), std::move(findings)};
}

}  // namespace quorbel::stitch
