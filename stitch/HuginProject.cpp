/*
 * Turns a panorama's pictures into Hugin project text and reads values back out of such text.
 * layoutPanorama comes first: it drops pictures that cannot be used, groups the rest into stacks
 * and yields the layout that the writing functions take. The layout's geometry methods turn pixels
 * into directions and back, which tells which stacks overlap and where control points fall;
 * projectText then writes images, variables and points. The read functions take placements and the
 * output line from a project, and mergedStacksProjectText builds a second project from them with
 * one image per stack. Image numbers in a layout and in a project's text agree only when no image
 * was left out of the text.
 */
#include "stitch/HuginProject.h"

#include "base/FolderFile.h"
#include "base/WholeFile.h"
#include "ring/LensMaths.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <numbers>

#include <fcntl.h>
#include <unistd.h>

namespace quorbel::shoot {

namespace {

// Degrees in one radian: an angle in degrees is divided by this before it goes to a trigonometric
// function.
constexpr double kDegrees = 180.0 / std::numbers::pi;
// The full-frame width the crop factor is measured against.
constexpr double kFullFrameWidthMm = 36.0;

QString number(double v)
{
    // Enough digits for a hundredth of a pixel on the widest panorama; no exponent notation.
    QString s = QString::number(v, 'f', 6);
    // The test for a point comes first, so trimming stops once the point itself is gone: 50.000000
    // shrinks to 50 and not to 5, and 12.500000 to 12.5.
    while (s.contains(QLatin1Char('.')) && (s.endsWith(QLatin1Char('0')) || s.endsWith(QLatin1Char('.'))))
        s.chop(1);
    // A tiny negative value such as -0.0000001 prints as -0.000000 and is trimmed to -0, so its
    // sign is dropped here.
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

}  // namespace

// The exposure value at ISO 100: f/8 for 1/4 s at ISO 400 gives log2(64 × 4) − log2(4) = 8 − 2 =
// 6. A brighter exposure has a lower value. The time must be above zero, which layoutPanorama
// checks before it calls this.
double exposureValue(double exposureSeconds, double fNumber, int iso)
{
    // A missing f-number counts as 1 and a missing ISO as 100. The absolute value is then
    // arbitrary, but the differences between pictures that lack the same figure still hold.
    const double n = fNumber > 0 ? fNumber : 1.0;
    const double speed = iso > 0 ? iso : 100;
    return std::log2(n * n / exposureSeconds) - std::log2(speed / 100.0);
}

// An empty answer means that the name can be used. A name is written between double quotes on a
// one-line image entry, so a quote or a line break in it would end the entry early; a slash would
// lead out of the picture folder's own list of files.
QString unsafeNameReason(const QString& fileName)
{
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        return QStringLiteral("it is not a file name");
    if (fileName.contains(QLatin1Char('/')))
        return QStringLiteral("it names a folder");
    for (QChar c : fileName) {
        if (c == QLatin1Char('"'))
            return QStringLiteral("a Hugin project cannot hold a double quote in a file name");
        // This range takes in the line feed, the carriage return and the tab, as well as the
        // delete character at 0x7f.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("a Hugin project cannot hold a control character in a file name");
    }
    return {};
}

namespace {

// Hugin's number for a picture's lens: rectilinear, or a fisheye (equidistant).
QString lensProjection(ring::LensType type)
{
    return type == ring::LensType::Fisheye ? QStringLiteral("f2") : QStringLiteral("f0");
}

// The same lens as a panorama's projection, for a picture remapped onto its own geometry.
QString ownProjection(ring::LensType type)
{
    // Hugin numbers an output projection differently from a lens: on the output line f2 is the
    // equirectangular panorama, so the fisheye takes f3 here although it is f2 on an image line.
    return type == ring::LensType::Fisheye ? QStringLiteral("f3") : QStringLiteral("f0");
}

// Keeps points two pixels clear of the border: in a picture 6000 wide, x may run from 2 to 5997.
bool insidePicture(const ProjectImage& image, double x, double y)
{
    return x >= 2 && x <= image.width - 3 && y >= 2 && y <= image.height - 3;
}

// Of a grid of `columns` x `rows` points over stack a's pictures (`margin` of them kept clear at
// each edge), those that stack b's pictures see too, as control points between the middles.
std::vector<ControlPoint> sharedGrid(const ProjectLayout& layout, int a, int b, int columns, int rows, double margin)
{
    std::vector<ControlPoint> points;
    const ProjectStack& sa = layout.stacks[static_cast<std::size_t>(a)];
    const ProjectStack& sb = layout.stacks[static_cast<std::size_t>(b)];
    const ProjectImage& image = layout.images[static_cast<std::size_t>(sa.middle)];
    // Points are gathered row by row from the top, an order that geometricPoints counts on when it
    // thins the list to a spread.
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            // Points sit at the centres of the grid's cells. With 12 columns, a margin of 0.02 and
            // a width of 6000, the first is at 6000 × (0.02 + 0.04) = 360 and the last at 5640.
            const double x = image.width * (margin + (1 - 2 * margin) * (i + 0.5) / columns);
            const double y = image.height * (margin + (1 - 2 * margin) * (j + 0.5) / rows);
            // The pixel goes out as a direction through stack a's aim and comes back as a pixel
            // through stack b's. The size of a's picture serves for both in the test below, as
            // layoutPanorama admits only pictures of one size.
            const auto there = layout.pixelOf(b, layout.directionAt(a, x, y));
            if (!there || !insidePicture(image, there->first, there->second))
                continue;
            points.push_back({sa.middle, sb.middle, x, y, there->first, there->second});
        }
    return points;
}

// The share of stack a's pictures that stack b's see too.
double overlapShare(const ProjectLayout& layout, int a, int b)
{
    // With no margin the grid covers the whole picture: 48 of its 192 points seen by b make a
    // share of 0.25. The share from a to b can differ from that from b to a, so neighbourStacks
    // asks both ways.
    constexpr int kColumns = 16, kRows = 12;
    return static_cast<double>(sharedGrid(layout, a, b, kColumns, kRows, 0).size()) / (kColumns * kRows);
}

}  // namespace

// A measured aim wins over the stack's recorded one; with neither, the stack is taken to stand
// level at the yaw of its ring position.
head::Aim ProjectLayout::aimOf(int stack) const
{
    const ProjectStack& s = stacks[static_cast<std::size_t>(stack)];
    if (s.measured)
        return *s.measured;
    return s.aim.value_or(head::Aim{ring::yawOfPosition(s.position, imageCount), 0.0});
}

// Chooses between two ways of finding overlaps: projecting a grid through the aims, or following
// the order of the ring. A single stack with an aim turns the whole layout to the first way, and a
// fisheye takes it in any case.
bool ProjectLayout::placedByAims() const
{
    if (lensType == ring::LensType::Fisheye)
        return true;
    return std::any_of(stacks.begin(), stacks.end(), [](const ProjectStack& s) { return s.aim.has_value(); });
}

// The focal length in pixels, from the first picture's width and the field of view. At 6000 pixels
// wide, a rectilinear lens of 90 degrees gives 3000 / tan 45° = 3000, and a fisheye of 180 degrees
// gives 3000 / (π/2), about 1910. Zero means there is nothing to measure from.
double ProjectLayout::focalPixels() const
{
    if (images.empty() || hfov <= 0)
        return 0;
    const double half = hfov / 2.0 / kDegrees;
    return images.front().width / 2.0 / (lensType == ring::LensType::Fisheye ? half : std::tan(half));
}

// The unit vector a pixel looks along, with x to the right, y up and z ahead at yaw 0. The ray is
// built in the camera's frame, tilted by the pitch and then turned by the yaw; pixelOf undoes
// these in the reverse order, so a change to one must be matched in the other. The centre pixel of
// a level stack at yaw 90 gives (1, 0, 0).
std::array<double, 3> ProjectLayout::directionAt(int stack, double x, double y) const
{
    const ProjectImage& image = images[static_cast<std::size_t>(stacks[static_cast<std::size_t>(stack)].middle)];
    const double f = focalPixels();
    // Rows count downwards, so the vertical offset is flipped to make up positive.
    const double across = x - image.width / 2.0, up = image.height / 2.0 - y;
    double cx = across, cy = up, cz = f;
    if (lensType == ring::LensType::Fisheye) {
        // Equidistant: the distance from the centre over the focal length is the angle from the axis.
        const double r = std::hypot(across, up);
        const double angle = r / f;
        // Shrinks the offset from the centre to the sine of its angle: with f = 1000 and r = 500
        // the angle is 0.5 radians. At the very centre r is 0, and the test avoids dividing zero
        // by zero.
        const double along = r > 0 ? std::sin(angle) / r : 0.0;
        cx = across * along;
        cy = up * along;
        cz = std::cos(angle);
    }
    // The rectilinear ray reaches to the picture plane and is longer than 1 off the centre, so it
    // is brought to unit length before it is turned.
    const double n = std::sqrt(cx * cx + cy * cy + cz * cz);
    cx /= n;
    cy /= n;
    cz /= n;
    const head::Aim aim = aimOf(stack);
    const double pitch = aim.pitchDegrees / kDegrees, yaw = aim.yawDegrees / kDegrees;
    // Tilts the ray about the camera's horizontal axis: at a pitch of 30 degrees the axis (0, 0,
    // 1) becomes (0, 0.5, 0.866), so a positive pitch looks up.
    const double ty = cy * std::cos(pitch) + cz * std::sin(pitch);
    const double tz = cz * std::cos(pitch) - cy * std::sin(pitch);
    return {cx * std::cos(yaw) + tz * std::sin(yaw), ty, tz * std::cos(yaw) - cx * std::sin(yaw)};
}

// The inverse of directionAt. The pixel returned may lie outside the picture, so callers test it
// against the borders themselves; no value is returned only when a rectilinear lens cannot see the
// direction at all.
std::optional<std::pair<double, double>> ProjectLayout::pixelOf(int stack, const std::array<double, 3>& d) const
{
    const ProjectImage& image = images[static_cast<std::size_t>(stacks[static_cast<std::size_t>(stack)].middle)];
    const head::Aim aim = aimOf(stack);
    const double pitch = aim.pitchDegrees / kDegrees, yaw = aim.yawDegrees / kDegrees;
    const double cx = d[0] * std::cos(yaw) - d[2] * std::sin(yaw);
    const double tz = d[0] * std::sin(yaw) + d[2] * std::cos(yaw);
    const double cy = d[1] * std::cos(pitch) - tz * std::sin(pitch);
    const double cz = d[1] * std::sin(pitch) + tz * std::cos(pitch);
    const double f = focalPixels();
    double across = 0, up = 0;
    if (lensType == ring::LensType::Fisheye) {
        const double r = std::hypot(cx, cy);
        // Taken with atan2 so that the angle stays right beyond 90 degrees from the axis, which a
        // wide fisheye can see.
        const double angle = std::atan2(r, cz);
        if (r > 0) {
            across = f * angle * cx / r;
            up = f * angle * cy / r;
        }
    } else {
        // A ray beside or behind the camera would divide by zero or land mirrored inside the
        // picture.
        if (cz <= 1e-9)
            return std::nullopt;
        across = f * cx / cz;
        up = f * cy / cz;
    }
    return std::pair(image.width / 2.0 + across, image.height / 2.0 - up);
}

// Pairs of indices into the stacks, not ring positions, for stacks whose pictures are taken to
// overlap.
std::vector<std::pair<int, int>> ProjectLayout::neighbourStacks() const
{
    std::vector<std::pair<int, int>> pairs;
    const int n = static_cast<int>(stacks.size());
    if (placedByAims()) {
        // A tenth of the 192 grid points is 19.2, so 20 shared points make a pair and 19 do not.
        // The larger of the two directions counts.
        constexpr double kNeighbourShare = 0.1;
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b)
                if (std::max(overlapShare(*this, a, b), overlapShare(*this, b, a)) >= kNeighbourShare)
                    pairs.emplace_back(a, b);
        return pairs;
    }
    // This walk relies on the stacks being sorted by position, as layoutPanorama leaves them: each
    // is compared with the next one, and the last with the first.
    for (int a = 0; a < n; ++a) {
        const int b = (a + 1) % n;
        if (a == b || (n == 2 && a == 1))
            continue;
        // Adding the count before taking the remainder closes the ring: of 12 positions, going
        // from 11 to 0 gives (0 − 11 + 12) % 12 = 1. A missing position between two stacks gives
        // 2, and they are not paired across the gap.
        const int step = (stacks[b].position - stacks[a].position + imageCount) % imageCount;
        if (step == 1)
            pairs.emplace_back(a, b);
    }
    return pairs;
}

// A full turn is 2π radians at focalPixels() pixels each, so a focal length of 3000 pixels makes a
// panorama 18850 wide. Returns 0 when the layout has no pictures or no field of view.
int ProjectLayout::naturalWidth() const
{
    if (images.empty() || hfov <= 0)
        return 0;
    // One panorama pixel per picture pixel at the picture's centre.
    const int width = static_cast<int>(std::lround(2.0 * std::numbers::pi * focalPixels()));
    // An odd width is raised by one, since projectText halves the width for the height and the
    // canvas must stay exactly two to one.
    return std::max(2, width + (width % 2));
}

// Checks the pictures on disk and arranges them for the project. A picture that cannot be used is
// left out with a note; too few positions, no focal length or pictures of unequal size end the
// work with result.error set, and result.layout is filled only at the very end.
LayoutResult layoutPanorama(const Panorama& panorama, const QDir& folder)
{
    LayoutResult result;
    ProjectLayout layout;
    layout.imageCount = panorama.imageCount;
    layout.focalMm = panorama.focalMm;
    layout.lensType = panorama.lensType;
    layout.wholeSphere = panorama.wholeSphere;
    // When the panorama records no focal length, the first picture that has one supplies it for
    // the whole layout.
    if (layout.focalMm <= 0) {
        for (const PositionSet& set : panorama.sets)
            for (const Picture& p : set.pictures)
                if (p.focalMm > 0 && layout.focalMm <= 0)
                    layout.focalMm = p.focalMm;
    }
    if (panorama.imageCount < 2) {
        result.error = QStringLiteral("Make Panorama needs a ring of at least two positions");
        return result;
    }
    if (layout.focalMm <= 0) {
        result.error = QStringLiteral("Make Panorama needs the lens's focal length, which this panorama does not record");
        return result;
    }
    layout.hfov = ring::fieldOfViewDegrees(layout.focalMm, layout.lensType);

    // A sorted copy, so that neighbouring stacks follow the ring. firstShot and lastShot point
    // into it, so it must not be changed or go away before the name is made.
    std::vector<PositionSet> sets = panorama.sets;
    std::sort(sets.begin(), sets.end(), [](const PositionSet& a, const PositionSet& b) { return a.position < b.position; });
    std::set<int> shot;
    // The panorama is named after its first and last picture in shooting order: by the time each
    // was taken, and by name within one second, as a camera numbers them.
    const Picture* firstShot = nullptr;
    const Picture* lastShot = nullptr;
    const auto shotBefore = [](const Picture& a, const Picture& b) {
        if (a.taken.isValid() && b.taken.isValid() && a.taken != b.taken)
            return a.taken < b.taken;
        return a.fileName < b.fileName;
    };
    for (const PositionSet& set : sets) {
        // A position counts as shot only after one of its pictures was kept, so if a set yields
        // nothing, another set for the same position still gets its turn.
        if (set.position < 0 || set.position >= panorama.imageCount || shot.count(set.position))
            continue;
        if (set.incomplete)
            layout.notes << QStringLiteral("Position %1: only a set stopped part-way was shot there; it is used as it is")
                                .arg(set.position + 1);
        ProjectStack stack;
        stack.position = set.position;
        stack.aim = set.aim;
        stack.measured = set.measured;
        // A stack's pictures lie side by side in layout.images, from first on for count entries;
        // the writing of links between them depends on that.
        stack.first = static_cast<int>(layout.images.size());
        for (const Picture& picture : set.pictures) {
            const QString why = unsafeNameReason(picture.fileName);
            if (!why.isEmpty()) {
                layout.notes << QStringLiteral("%1 is left out of the panorama: %2").arg(picture.fileName, why);
                continue;
            }
            // Put this way round, the test also turns away a time that is not a number.
            // exposureValue would divide by zero otherwise.
            if (!(picture.exposureSeconds > 0)) {
                layout.notes << QStringLiteral("%1 is left out of the panorama: its exposure time is unknown").arg(picture.fileName);
                continue;
            }
            // Opened as every picture is: a link or a device is never handed to Hugin's tools.
            const base::FolderFile file = base::FolderFile::open(folder.filePath(picture.fileName));
            QFile opened;
            // The descriptor belongs to `file`, so QFile is told not to close it. `file` is
            // declared first and therefore outlives both `opened` and the reader.
            if (file.isOpen())
                opened.open(file.handle(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
            QImageReader reader(&opened);
            const QSize size = file.isOpen() ? reader.size() : QSize();
            if (!size.isValid() || size.isEmpty()) {
                const QString reason = !file.isOpen() ? file.reason()
                                                      : QStringLiteral("it cannot be read as an image (%1)").arg(reader.errorString());
                layout.notes << QStringLiteral("%1 is left out of the panorama: %2").arg(picture.fileName, reason);
                continue;
            }
            ProjectImage image;
            image.fileName = picture.fileName;
            image.width = size.width();
            image.height = size.height();
            // The index this stack will have once it is added below. It holds because a stack that
            // kept no picture adds neither images nor itself.
            image.stack = static_cast<int>(layout.stacks.size());
            image.eev = exposureValue(picture.exposureSeconds, picture.fNumber, picture.iso);
            layout.images.push_back(image);
            // Only pictures that were kept can give the panorama its name, and the earliest and
            // latest are sought over all stacks, not in ring order.
            if (firstShot == nullptr || shotBefore(picture, *firstShot))
                firstShot = &picture;
            if (lastShot == nullptr || shotBefore(*lastShot, picture))
                lastShot = &picture;
        }
        stack.count = static_cast<int>(layout.images.size()) - stack.first;
        if (stack.count == 0)
            continue;
        // The picture that stands for the stack in control points: the second of three, the third
        // of four, or the only one.
        stack.middle = stack.first + stack.count / 2;
        shot.insert(set.position);
        layout.stacks.push_back(stack);
    }
    for (int k = 0; k < panorama.imageCount; ++k)
        if (!shot.count(k))
            layout.missingPositions.push_back(k);

    if (layout.stacks.size() < 2) {
        result.error = QStringLiteral("Make Panorama needs at least two positions shot; %1 of %2 %3")
                           .arg(layout.stacks.size())
                           .arg(panorama.imageCount)
                           .arg(layout.stacks.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"));
        // The reason goes to the front and the notes follow it, so the message also tells why
        // pictures were left out.
        layout.notes.prepend(result.error);
        result.error = layout.notes.join(QStringLiteral("; "));
        return result;
    }
    // One size is required because the focal length in pixels comes from the first picture alone,
    // and the control points use one picture's size for both ends.
    const QSize first(layout.images.front().width, layout.images.front().height);
    for (const ProjectImage& image : layout.images) {
        if (QSize(image.width, image.height) != first) {
            result.error = QStringLiteral("%1 is %2 × %3 pixels and %4 is %5 × %6: the pictures of one panorama must share a size")
                               .arg(layout.images.front().fileName).arg(first.width()).arg(first.height())
                               .arg(image.fileName).arg(image.width).arg(image.height);
            return result;
        }
    }
    // Both pointers are set by now, as at least two stacks hold a picture. Pictures A001.jpg to
    // A036.jpg give the name A001-A036.
    layout.name = QFileInfo(firstShot->fileName).completeBaseName() + QLatin1Char('-')
                  + QFileInfo(lastShot->fileName).completeBaseName();
    result.layout = std::move(layout);
    return result;
}

// Control points worked out from the geometry alone, without looking at the pictures' content.
// They join the middle pictures of the two stacks and name them by layout index. At most nine come
// back, and none when the views do not meet.
std::vector<ControlPoint> geometricPoints(const ProjectLayout& layout, int stackA, int stackB)
{
    if (layout.placedByAims()) {
        // A grid over the overlap as the aims and the lens put it; at most nine points, spread.
        std::vector<ControlPoint> shared = sharedGrid(layout, stackA, stackB, 12, 8, 0.02);
        constexpr std::size_t kMost = 9;
        if (shared.size() <= kMost)
            return shared;
        std::vector<ControlPoint> spread;
        // Evenly spaced picks that keep the first and the last: from 25 shared points it takes
        // numbers 0, 3, 6 and so on to 24. With more than nine points to choose from, no point is
        // picked twice.
        for (std::size_t i = 0; i < kMost; ++i)
            spread.push_back(shared[i * (shared.size() - 1) / (kMost - 1)]);
        return spread;
    }
    std::vector<ControlPoint> points;
    const ProjectStack& a = layout.stacks[static_cast<std::size_t>(stackA)];
    const ProjectStack& b = layout.stacks[static_cast<std::size_t>(stackB)];
    const ProjectImage& image = layout.images[static_cast<std::size_t>(a.middle)];
    const double w = image.width, h = image.height;
    // Only a rectilinear lens gets this far, since a fisheye is placed by aims, so the tangent is
    // right here.
    const double f = w / 2.0 / std::tan(layout.hfov / 2.0 / kDegrees);
    const double half = layout.hfov / 2.0;
    // Yaw from a to b, within −180..180 (negative when b lies to the left); the overlap lies where
    // their fields of view meet, on that side of a.
    double d = ring::yawOfPosition(b.position, layout.imageCount) - ring::yawOfPosition(a.position, layout.imageCount);
    // Brings a difference across the end of the ring to the short way round: −330 becomes 30.
    d = std::remainder(d, 360.0);
    // The overlap in degrees from a's axis. For d = 30 and a field of 60 it runs from max(−30, 0)
    // = 0 to min(30, 60) = 30, so the three columns fall at 7.5, 15 and 22.5.
    const double left = std::max(-half, d - half);
    const double right = std::min(half, d + half);
    // Half a degree or less counts as no overlap, and the pair gets no points.
    if (right - left <= 0.5)
        return points;
    const double dr = d / kDegrees;
    for (double u : {0.25, 0.5, 0.75}) {
        const double theta = (left + (right - left) * u) / kDegrees;   // angle right of a's axis
        for (double v : {-0.25, 0.0, 0.25}) {
            // A point on a's picture plane, at distance f. Y is measured downwards here, like the
            // rows, unlike in directionAt; both stacks are taken as level, so turning from a to b
            // leaves Y as it is.
            const double X = f * std::tan(theta), Y = v * h, Z = f;
            // The same ray seen from b, turned d to the right of a.
            const double Xb = X * std::cos(dr) - Z * std::sin(dr);
            // With f = 1000, a ray 15 degrees right of a and d = 30 lies 15 degrees left of b: its
            // column is 268 pixels right of the centre in a and 268 left of it in b.
            const double Zb = X * std::sin(dr) + Z * std::cos(dr);
            if (Zb <= 0)
                continue;
            ControlPoint p;
            p.first = a.middle;
            p.second = b.middle;
            p.x1 = w / 2.0 + X;
            p.y1 = h / 2.0 + Y;
            p.x2 = w / 2.0 + f * Xb / Zb;
            p.y2 = h / 2.0 + f * Y / Zb;
            const auto inside = [&](double x, double y) { return x >= 2 && x <= w - 3 && y >= 2 && y <= h - 3; };
            if (inside(p.x1, p.y1) && inside(p.x2, p.y2))
                points.push_back(p);
        }
    }
    return points;
}

// Writes the project in a fixed order: output line, image lines, variables, control points,
// settings. The options can narrow it to the middle pictures or to one stack, so images are
// renumbered by the lines really written, and links, variables and points must use those numbers.
QByteArray projectText(const ProjectLayout& layout, const ProjectOptions& options)
{
    // Images written, and where each layout image went.
    std::vector<int> written;
    std::vector<int> indexOf(layout.images.size(), -1);
    for (std::size_t i = 0; i < layout.images.size(); ++i) {
        const ProjectStack& s = layout.stacks[static_cast<std::size_t>(layout.images[i].stack)];
        if (options.middlesOnly && s.middle != static_cast<int>(i))
            continue;
        if (options.ownGeometryStack >= 0 && layout.images[i].stack != options.ownGeometryStack)
            continue;
        indexOf[i] = static_cast<int>(written.size());
        written.push_back(static_cast<int>(i));
    }
    // The default output exposure is the mean over the middle pictures, 11 for values of 10 and
    // 12. It takes in all stacks whatever the options leave out, so projects made from one layout
    // share the same default.
    double meanEev = 0;
    for (const ProjectStack& s : layout.stacks)
        meanEev += layout.images[static_cast<std::size_t>(s.middle)].eev;
    meanEev /= static_cast<double>(layout.stacks.size());

    const double outputExposure = options.outputExposure.value_or(meanEev);
    const bool ownGeometry = options.ownGeometryStack >= 0;
    const int width = options.width > 0 ? options.width : layout.naturalWidth();
    QByteArray out;
    const auto line = [&out](const QString& s) { out += s.toUtf8(); out += '\n'; };
    line(QStringLiteral("# hugin project file"));
    line(QStringLiteral("#hugin_ptoversion 2"));
    // The canvas takes the picture's own size, field of view and projection. Together with the
    // zero pitch and yaw written below, this keeps the remapped pictures on their own pixel grid.
    if (ownGeometry && !written.empty()) {
        const ProjectImage& first = layout.images[static_cast<std::size_t>(written.front())];
        line(QStringLiteral("p %1 w%2 h%3 v%4 k0 E%5 R0 n\"TIFF_m c:LZW\"")
                 .arg(ownProjection(layout.lensType)).arg(first.width).arg(first.height)
                 .arg(number(layout.hfov), number(outputExposure)));
    } else {
        // The full sphere, 360 degrees by 180, hence a height of half the width.
        line(QStringLiteral("p f2 w%1 h%2 v360 k0 E%3 R0 n\"TIFF_m c:LZW\"").arg(width).arg(width / 2).arg(number(outputExposure)));
    }
    line(QStringLiteral("m i0"));
    line(QString());
    line(QStringLiteral("# image lines"));
    const double cropFactor = kFullFrameWidthMm / ring::kSensorWidthMm;
    int firstOfStack = -1;
    int previousStack = -1;
    for (std::size_t w = 0; w < written.size(); ++w) {
        const ProjectImage& image = layout.images[static_cast<std::size_t>(written[w])];
        if (image.stack != previousStack) {
            firstOfStack = static_cast<int>(w);
            previousStack = image.stack;
        }
        const bool lensOwner = w == 0;
        const bool stackOwner = static_cast<int>(w) == firstOfStack;
        // The first image line owns the lens values and the others link to it with "=0", so one
        // lens serves the whole project.
        const auto lens = [&](const char* name, const QString& value) {
            return lensOwner ? QLatin1String(name) + value : QLatin1String(name) + QStringLiteral("=0");
        };
        const auto place = [&](const char* name, const QString& value) {
            return stackOwner ? QLatin1String(name) + value
                              : QLatin1String(name) + QLatin1Char('=') + QString::number(firstOfStack);
        };
        QStringList f;
        f << QStringLiteral("i w%1 h%2 %3").arg(image.width).arg(image.height).arg(lensProjection(layout.lensType));
        f << lens("v", number(layout.hfov));
        for (const char* r : {"Ra", "Rb", "Rc", "Rd", "Re"})
            f << lens(r, QStringLiteral("0"));
        const bool linear = !options.linearPrefix.isEmpty();
        if (linear)
            f << QStringLiteral("Rt1");
        // The shift applies only to the linear pictures; otherwise the exposure goes out as
        // layoutPanorama worked it out.
        f << QStringLiteral("Eev%1 Er1 Eb1").arg(number(image.eev + (linear ? options.linearExposureShift : 0.0)));
        const head::Aim aim = layout.aimOf(image.stack);
        f << place("r", QStringLiteral("0")) << place("p", ownGeometry ? QStringLiteral("0") : number(aim.pitchDegrees))
          << place("y", ownGeometry ? QStringLiteral("0") : number(ring::signedYaw(aim.yawDegrees)));
        for (const char* t : {"TrX", "TrY", "TrZ", "Tpy", "Tpp"})
            f << place(t, QStringLiteral("0"));
        f << place("j", QStringLiteral("0"));
        for (const char* d : {"a", "b", "c", "d", "e", "g", "t"})
            f << lens(d, QStringLiteral("0"));
        f << lens("Va", QStringLiteral("1"));
        for (const char* v : {"Vb", "Vc", "Vd", "Vx", "Vy"})
            f << lens(v, QStringLiteral("0"));
        f << QStringLiteral("Vm5");
        // Linear files are numbered by layout index, not by image line, so a project holding only
        // some of the pictures still names the same files. Index 7 gives the prefix followed by
        // 0007.png.
        if (linear)
            f << QStringLiteral("n\"%1%2.png\"").arg(options.linearPrefix).arg(written[w], 4, 10, QLatin1Char('0'));
        else
            f << QStringLiteral("n\"%1%2\"").arg(options.imagePrefix, image.fileName);
        line(QStringLiteral("#-hugin  cropFactor=%1").arg(number(cropFactor)));
        line(f.join(QLatin1Char(' ')));
    }
    line(QString());
    line(QStringLiteral("# specify variables that should be optimized"));
    bool anchored = false;
    for (int s : options.optimiseStacks) {
        const ProjectStack& stack = layout.stacks[static_cast<std::size_t>(s)];
        // Variables must name the line that owns the stack's placement, as the others only link to
        // it: the middle picture when it alone is written, else the first.
        const int i = indexOf[static_cast<std::size_t>(options.middlesOnly ? stack.middle : stack.first)];
        // The first stack moved stays where its position says: the others turn around it.
        if (!anchored) {
            anchored = true;
            continue;
        }
        line(QStringLiteral("v y%1").arg(i));
        line(QStringLiteral("v p%1").arg(i));
        line(QStringLiteral("v r%1").arg(i));
    }
    line(QStringLiteral("v"));
    line(QString());
    line(QStringLiteral("# control points"));
    for (const ControlPoint& p : options.points) {
        const int a = indexOf[static_cast<std::size_t>(p.first)];
        const int b = indexOf[static_cast<std::size_t>(p.second)];
        // A point is dropped when either of its pictures was not written, since it would have no
        // line to refer to.
        if (a < 0 || b < 0)
            continue;
        line(QStringLiteral("c n%1 N%2 x%3 y%4 X%5 Y%6 t0")
                 .arg(a).arg(b).arg(number(p.x1), number(p.y1), number(p.x2), number(p.y2)));
    }
    line(QString());
    // What Hugin's stitcher makes of it: the HDR image and the exposure-fused JPEG.
    for (const char* setting :
         {"#hugin_optimizeReferenceImage 0", "#hugin_blender enblend", "#hugin_remapper nona",
          "#hugin_outputLDRBlended false", "#hugin_outputLDRExposureBlended true", "#hugin_outputHDRBlended true",
          "#hugin_outputImageType jpg", "#hugin_outputJPEGQuality 95", "#hugin_outputImageTypeHDR exr",
          "#hugin_optimizerMasterSwitch 0", "#hugin_optimizerPhotoMasterSwitch 0"})
        line(QLatin1String(setting));
    return out;
}

// The project with the points of all neighbouring pairs, made from geometry alone. Each pair adds
// nine points at most, so twelve pairs give no more than 108.
QByteArray keptProjectText(const ProjectLayout& layout)
{
    ProjectOptions options;
    for (const auto& [a, b] : layout.neighbourStacks()) {
        const std::vector<ControlPoint> p = geometricPoints(layout, a, b);
        options.points.insert(options.points.end(), p.begin(), p.end());
    }
    return projectText(layout, options);
}

// Reads the "c" lines back. The picture numbers in the result are the text's image lines, so they
// match layout indices only for a project that holds all of the layout's pictures.
std::vector<ControlPoint> readControlPoints(const QByteArray& projectText)
{
    // Case matters: small letters belong to the first picture and capitals to the second.
    static const QRegularExpression field(QStringLiteral("\\b([nNxyXY])(-?[0-9.eE+-]+)"));
    std::vector<ControlPoint> points;
    for (const QByteArray& raw : projectText.split('\n')) {
        if (!raw.startsWith("c "))
            continue;
        ControlPoint p;
        int seen = 0;
        auto it = field.globalMatch(QString::fromUtf8(raw));
        while (it.hasNext()) {
            const auto m = it.next();
            const QChar key = m.captured(1).at(0);
            const double v = m.captured(2).toDouble();
            switch (key.toLatin1()) {
            case 'n': p.first = static_cast<int>(v); break;
            case 'N': p.second = static_cast<int>(v); break;
            case 'x': p.x1 = v; break;
            case 'y': p.y1 = v; break;
            case 'X': p.x2 = v; break;
            case 'Y': p.y2 = v; break;
            default: continue;
            }
            ++seen;
        }
        // A line with fewer than six of the fields is skipped, so that a half-read point never
        // reaches the caller.
        if (seen >= 6)
            points.push_back(p);
    }
    return points;
}

namespace {

// The project's output line ("p ..."); empty when there is none.
QByteArray outputLine(const QByteArray& projectText)
{
    for (const QByteArray& raw : projectText.split('\n'))
        if (raw.startsWith("p "))
            return raw;
    return {};
}

}  // namespace

// Width and height from the output line: "p f2 w8000 h4000 v360" gives 8000 and 4000. The height
// must follow the width directly, as projectText writes it; without a match there is no value.
std::optional<std::pair<int, int>> readOutputSize(const QByteArray& projectText)
{
    static const QRegularExpression size(QStringLiteral("\\sw(\\d+)\\s+h(\\d+)"));
    const auto m = size.match(QString::fromUtf8(outputLine(projectText)));
    if (m.hasMatch())
        return std::pair(m.captured(1).toInt(), m.captured(2).toInt());
    return std::nullopt;
}

std::optional<double> readOutputExposure(const QByteArray& projectText)
{
    static const QRegularExpression exposure(QStringLiteral("\\sE(-?[0-9.eE+-]+)"));
    const auto m = exposure.match(QString::fromUtf8(outputLine(projectText)));
    // The pattern also lets through text that is no number, such as "1-2", so the conversion has
    // the last word. The flag stays false when nothing matched.
    bool ok = false;
    const double value = m.hasMatch() ? m.captured(1).toDouble(&ok) : 0;
    if (ok)
        return value;
    return std::nullopt;
}

// One placement for each image line, in the order of the text. The angles are first gathered as
// written and resolved afterwards, because a link can be followed only once the line it names has
// been read.
std::vector<ImagePlacement> readPlacements(const QByteArray& projectText)
{
    // Each angle as written: a number, or "=N" for image N's.
    struct Written {
        QString yaw, pitch, roll;
    };
    std::vector<Written> lines;
    // The space before the letter keeps out Tpy and Tpp, whose own p and y are not the angles
    // sought.
    static const QRegularExpression field(QStringLiteral("\\s([ypr])(=?-?[0-9.eE+-]+)"));
    for (const QByteArray& raw : projectText.split('\n')) {
        if (!raw.startsWith("i "))
            continue;
        Written w;
        auto it = field.globalMatch(QString::fromUtf8(raw));
        while (it.hasNext()) {
            const auto m = it.next();
            const QChar key = m.captured(1).at(0);
            (key == QLatin1Char('y') ? w.yaw : key == QLatin1Char('p') ? w.pitch : w.roll) = m.captured(2);
        }
        lines.push_back(w);
    }
    const auto resolve = [&lines](QString Written::*angle, std::size_t i) {
        // A link names an image whose own value is written; one step is all Hugin's tools write,
        // a few are followed.
        for (int hops = 0; hops < 8; ++hops) {
            const QString& v = lines[i].*angle;
            if (!v.startsWith(QLatin1Char('=')))
                return v.toDouble();
            const int to = v.mid(1).toInt();
            // A link to a line that does not exist gives 0, as does an angle that was never
            // written, because an empty text converts to 0.
            if (to < 0 || static_cast<std::size_t>(to) >= lines.size())
                return 0.0;
            i = static_cast<std::size_t>(to);
        }
        // Links that lead round in a circle end here instead of looping without end.
        return 0.0;
    };
    std::vector<ImagePlacement> out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        out.push_back({resolve(&Written::yaw, i), resolve(&Written::pitch, i), resolve(&Written::roll, i)});
    return out;
}

// A project with one image per stack, placed where `placedProject` has that stack's first picture.
// That project must hold all the layout's pictures in layout order, since placements are looked up
// by layout index. The result is empty when its output line, exposure or placements are missing,
// or when the files are not one per stack.
QByteArray mergedStacksProjectText(const ProjectLayout& layout, const QByteArray& placedProject, const QStringList& stackFiles)
{
    const std::vector<ImagePlacement> placements = readPlacements(placedProject);
    const std::optional<double> exposure = readOutputExposure(placedProject);
    const QByteArray pLine = outputLine(placedProject);
    if (!exposure || pLine.isEmpty() || placements.size() < layout.images.size()
        || stackFiles.size() != static_cast<qsizetype>(layout.stacks.size()))
        return {};
    QByteArray out;
    const auto line = [&out](const QString& s) { out += s.toUtf8(); out += '\n'; };
    line(QStringLiteral("# hugin project file"));
    line(QStringLiteral("#hugin_ptoversion 2"));
    // Copied as it stands, so that the canvas, projection and exposure are the same as in the
    // placed project.
    line(QString::fromUtf8(pLine));
    line(QStringLiteral("m i0"));
    line(QString());
    line(QStringLiteral("# image lines: each stack's merged radiance, linear, at the output's exposure"));
    for (std::size_t s = 0; s < layout.stacks.size(); ++s) {
        const ProjectStack& stack = layout.stacks[s];
        const ProjectImage& image = layout.images[static_cast<std::size_t>(stack.first)];
        const ImagePlacement& at = placements[static_cast<std::size_t>(stack.first)];
        // Each image's exposure equals the output's, so remapping leaves the brightness of the
        // merged values as it is. Qt fills the lowest-numbered markers first, so %10, though it
        // stands early in the text, takes the last argument, the lens projection.
        line(QStringLiteral("i w%1 h%2 %10 v%3 Ra0 Rb0 Rc0 Rd0 Re0 Rt1 Eev%4 Er1 Eb1 r%5 p%6 y%7 TrX0 TrY0 TrZ0 Tpy0 Tpp0 j%8 "
                            "a0 b0 c0 d0 e0 g0 t0 Va1 Vb0 Vc0 Vd0 Vx0 Vy0 Vm5 n\"%9\"")
                 .arg(image.width).arg(image.height)
                 .arg(number(layout.hfov), number(*exposure), number(at.roll), number(at.pitch), number(at.yaw))
                 .arg(s)
                 .arg(stackFiles[static_cast<qsizetype>(s)], lensProjection(layout.lensType)));
    }
    line(QString());
    line(QStringLiteral("v"));
    return out;
}

// An empty answer means success. A file already at the path is kept and reported as such, and the
// messages give the file's name without its folder.
QString writeWholeFile(const QString& path, const QByteArray& data)
{
    const QString name = QFileInfo(path).fileName();
    const int error = base::writeWhole(path, data, base::Existing::Keep);
    if (error == EEXIST)
        return QStringLiteral("%1 already exists").arg(name);
    return error == 0 ? QString() : QStringLiteral("%1 cannot be written: %2").arg(name, base::errorWords(error));
}

}  // namespace quorbel::shoot
