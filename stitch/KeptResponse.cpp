/*
 * Decides which response curve a panorama uses and keeps measured curves on disk for later ones.
 * cameraStyleOf turns a JPEG's Exif into a model and style, whose fileName() picks the kept file
 * inside a folder. chooseResponse reads that file, weighs it against the new measurement, and
 * returns a curve with the log lines that explain it. Only a new measurement is written back. The
 * writer keptResponseText and the reader readKeptResponse share one fixed line layout, so they
 * must change together.
 */
#include "stitch/KeptResponse.h"

#include "base/WholeFile.h"
#include "shoot/PictureReader.h"
#include "shoot/RecordFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cmath>

namespace quorbel::stitch {

namespace {

// Compared whole with a file's first line: a layout that changes needs a new text here, so that
// files of the old layout are refused instead of misread.
constexpr char kHeader[] = "quorbel camera response 1";
// A refined curve weighs what was kept as at most this many stacks: a camera that changes is followed.
constexpr int kKeptWeightCap = 48;
// Measured and kept curves further apart than this are not the same curve: the new one replaces it.
constexpr double kSameCurveStops = 0.25;
// Larger than any curve file Quorbel writes by far.
constexpr qint64 kLargestCurveFile = 64 * 1024;
// In the order of ResponseCurve::linear. The names open the curve lines of the file, and the
// reader expects them in this order.
const char* const kChannels[3] = {"red", "green", "blue"};

// Folder separators, dots and spaces all become underscores, so text taken from Exif cannot lead
// out of the folder. Different texts can give the same part: "X 1" and "X/1" are both "X_1".
QString fileNamePart(const QString& text)
{
    QString out;
    for (QChar c : text)
        out += c.isLetterOrNumber() ? c : QLatin1Char('_');
    return out.isEmpty() ? QStringLiteral("unknown") : out;
}

}  // namespace

QString keptResponseFolder()
{
    const QString set = qEnvironmentVariable("QUORBEL_RESPONSE_DIR");
    // A variable that is set but empty counts as unset.
    if (!set.isEmpty())
        return set;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("responses"));
}

QString CameraStyle::said() const
{
    // Both texts go in with one arg call, so a "%2" inside the model's name is not taken for a
    // place to fill.
    return QStringLiteral("%1, %2 style").arg(model, style);
}

QString CameraStyle::fileName() const
{
    // The hyphen can only be the separator, as fileNamePart leaves none: model "X 1" with style
    // "contrast 1, sharpness 2" gives "X_1-contrast_1__sharpness_2.response".
    return QStringLiteral("%1-%2.response").arg(fileNamePart(model), fileNamePart(style));
}

CameraStyle cameraStyleOf(const QString& jpegPath)
{
    // These names stand for whatever cannot be learnt: an unreadable file returns them as they
    // are, and an Exiv2 error keeps what was filled in before it.
    CameraStyle camera{QStringLiteral("unknown camera"), QStringLiteral("standard")};
    try {
        const shoot::PictureBytes read = shoot::readPictureBytes(jpegPath);
        if (!read.reason.isEmpty())
            return camera;
        // Exiv2 parses the bytes already in memory, which `read` holds until the image is done
        // with.
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(read.bytes.constData()), long(read.bytes.size()));
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        // A missing tag and a blank one both give an empty string, so the callers need one test.
        const auto text = [&exif](const char* key) {
            const auto it = exif.findKey(Exiv2::ExifKey(key));
            return it == exif.end() ? QString() : QString::fromStdString(it->toString()).trimmed();
        };
        const QString make = text("Exif.Image.Make"), model = text("Exif.Image.Model");
        // The make is put before the model unless the model already starts with it: make "Acme"
        // with model "X1" or "Acme X1" gives "Acme X1" both times.
        if (!model.isEmpty())
            camera.model = model.startsWith(make) || make.isEmpty() ? model : make + QLatin1Char(' ') + model;
        QStringList style;
        for (const auto& [key, name] : {std::pair{"Exif.Photo.Contrast", "contrast"}, std::pair{"Exif.Photo.Saturation", "saturation"},
                                        std::pair{"Exif.Photo.Sharpness", "sharpness"}}) {
            const QString v = text(key);
            // Zero is Exif's normal setting, so a camera that writes 0 and one that writes nothing
            // share the "standard" style and its file.
            if (!v.isEmpty() && v != QLatin1String("0"))
                style << QStringLiteral("%1 %2").arg(QLatin1String(name), v);
        }
        if (!style.isEmpty())
            camera.style = style.join(QStringLiteral(", "));
    } catch (const Exiv2::Error&) {
        // A picture without readable Exif is kept under an unknown camera's name.
    }
    return camera;
}

QByteArray keptResponseText(const CameraStyle& camera, const ResponseCurve& curve, int stacks)
{
    // Seven lines: header, model, style, stacks, then red, green and blue with 256 values each.
    // The reader finds them by index, so their order is part of the format.
    QByteArray out = QByteArray(kHeader) + '\n';
    out += "model " + camera.model.toUtf8() + '\n';
    out += "style " + camera.style.toUtf8() + '\n';
    out += "stacks " + QByteArray::number(stacks) + '\n';
    for (std::size_t c = 0; c < 3; ++c) {
        out += kChannels[c];
        for (float v : curve.linear[c])
            out += ' ' + QByteArray::number(v, 'g', 7);
        out += '\n';
    }
    return out;
}

KeptCurve readKeptResponse(const QString& path)
{
    KeptCurve kept;
    const QFileInfo info(path);
    // exists() follows links, so a link to nothing looks absent. The second test lets it through
    // to be reported as not a plain file.
    if (!info.exists() && !info.isSymLink())
        return kept;
    if (info.isSymLink() || !info.isFile()) {
        kept.unreadable = QStringLiteral("it is not a plain file");
        return kept;
    }
    QFile file(path);
    // Checked before readAll, so an oversized file is never loaded.
    if (info.size() > kLargestCurveFile) {
        kept.unreadable = QStringLiteral("it is larger than any curve Quorbel writes");
        return kept;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        kept.unreadable = file.errorString();
        return kept;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The size is tested first because the later tests index into the list. The model and style
    // lines are not checked against the camera.
    if (lines.size() < 7 || lines[0] != kHeader || !lines[3].startsWith("stacks ")) {
        kept.unreadable = QStringLiteral("it is not a camera response Quorbel wrote");
        return kept;
    }
    bool ok = false;
    kept.stacks = lines[3].mid(7).toInt(&ok);
    if (!ok || kept.stacks < 1) {
        kept.unreadable = QStringLiteral("its count of stacks is damaged");
        return kept;
    }
    ResponseCurve curve;
    for (std::size_t c = 0; c < 3; ++c) {
        // The channel's name and 256 values make 257 fields. A doubled or trailing space adds an
        // empty field and so fails the count.
        const QList<QByteArray> fields = lines[static_cast<qsizetype>(4 + c)].split(' ');
        if (fields.size() != 257 || fields[0] != kChannels[c]) {
            kept.unreadable = QStringLiteral("its %1 curve is damaged").arg(QLatin1String(kChannels[c]));
            return kept;
        }
        for (std::size_t v = 0; v < 256; ++v) {
            curve.linear[c][v] = fields[static_cast<qsizetype>(v + 1)].toFloat(&ok);
            if (!ok) {
                kept.unreadable = QStringLiteral("its %1 curve is damaged").arg(QLatin1String(kChannels[c]));
                return kept;
            }
        }
    }
    // Numbers that all parse can still make a curve that cannot be used. `curve` is set only past
    // this test, while `stacks` may already be filled in on a refusal.
    if (const QString why = unusableResponseReason(curve); !why.isEmpty()) {
        kept.unreadable = why;
        return kept;
    }
    kept.curve = curve;
    return kept;
}

double responseDifferenceStops(const ResponseCurve& a, const ResponseCurve& b)
{
    // The worst single value of the three channels decides: 0.25 against 0.20 is log2(1.25), about
    // 0.32 stops. Both curves must be above zero over this range for the ratio and its logarithm
    // to be finite.
    double most = 0;
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t v = 16; v <= 240; ++v)
            most = std::max(most, std::abs(std::log2(double(a.linear[c][v]) / double(b.linear[c][v]))));
    return most;
}

ChosenResponse chooseResponse(const ResponseEstimate& estimate, const CameraStyle& camera, const QString& folder,
                              const std::function<double(const ResponseCurve&)>& mismatch)
{
    ChosenResponse chosen{standardResponse(), {}};
    const QString path = QDir(folder).filePath(camera.fileName());
    KeptCurve kept = readKeptResponse(path);
    // Moved away before a new measurement is written, since that write replaces what stands at the
    // same path.
    if (!kept.unreadable.isEmpty()) {
        QString error;
        const QString aside = shoot::setAside(path, &error);
        chosen.lines << (aside.isEmpty()
                             ? QStringLiteral("The kept camera response %1 cannot be read (%2) nor set aside (%3): it is not used")
                                   .arg(camera.fileName(), kept.unreadable, error)
                             : QStringLiteral("The kept camera response %1 cannot be read (%2): set aside as %3")
                                   .arg(camera.fileName(), kept.unreadable, aside));
        // From here on a damaged file counts as none kept.
        kept = {};
    }

    // Without a measurement nothing is written: the kept file stays as it is, even when its curve
    // is passed over.
    if (!estimate.curve) {
        if (kept.curve && mismatch) {
            // A curve kept by an earlier Quorbel may have been bent where its brackets held too little.
            const double keptApart = mismatch(*kept.curve), standardApart = mismatch(chosen.curve);
            // The kept curve must be worse by more than the margin to lose. A negative result for
            // the standard curve gives nothing to compare with, and the kept one is reused.
            if (standardApart >= 0 && keptApart > standardApart + kMismatchOverStandardStops) {
                chosen.lines << QStringLiteral("Camera response not measured (%1); the kept curve of the %2 fits these brackets "
                                               "worse than the standard sRGB curve (their frames %3 stops apart through it, %4 "
                                               "through the standard): the standard sRGB curve is used")
                                    .arg(estimate.why, camera.said()).arg(keptApart, 0, 'f', 2).arg(standardApart, 0, 'f', 2);
                return chosen;
            }
        }
        if (kept.curve) {
            chosen.curve = *kept.curve;
            chosen.lines << QStringLiteral("Camera response not measured (%1): the kept curve of the %2 is reused")
                                .arg(estimate.why, camera.said());
        } else {
            chosen.lines << QStringLiteral("Camera response not measured (%1) and none is kept for the %2: "
                                           "the standard sRGB curve is used")
                                .arg(estimate.why, camera.said());
        }
        return chosen;
    }

    ResponseCurve keep = *estimate.curve;
    int stacks = estimate.stacks;
    QString line;
    if (kept.curve) {
        const double apart = responseDifferenceStops(*kept.curve, *estimate.curve);
        if (apart <= kSameCurveStops) {
            // Refined: both weighed by the stacks they were measured from, in stops.
            const double wKept = std::min(kept.stacks, kKeptWeightCap), wNew = estimate.stacks;
            // A weighted mean of logarithms: a kept curve of 100 stacks counts as 48, so against
            // 16 new ones it has three quarters of the weight, and 0.20 kept with 0.22 new gives
            // about 0.205. The floor of 1e-9 keeps the logarithm finite where a curve is zero.
            for (std::size_t c = 0; c < 3; ++c)
                for (std::size_t v = 0; v < 256; ++v)
                    keep.linear[c][v] = static_cast<float>(std::exp2(
                        (wKept * std::log2(std::max(1e-9f, kept.curve->linear[c][v])) + wNew * std::log2(std::max(1e-9f, estimate.curve->linear[c][v])))
                        / (wKept + wNew)));
            // The mean of two usable curves is tested again, and the new measurement stands alone
            // if it fails.
            if (!unusableResponseReason(keep).isEmpty())
                keep = *estimate.curve;
            // The cap applies to the stored count too: 100 kept and 16 new are written as 64, not
            // 116.
            stacks = std::min(kept.stacks, kKeptWeightCap) + estimate.stacks;
            line = QStringLiteral("Camera response measured from %1 stacks and refined with the kept curve of the %2")
                       .arg(estimate.stacks).arg(camera.said());
        } else {
            line = QStringLiteral("Camera response measured from %1 stacks; it differs from the kept curve of the %2 by up to "
                                  "%3 stops, so it replaces it")
                       .arg(estimate.stacks).arg(camera.said()).arg(apart, 0, 'f', 2);
        }
    } else {
        line = QStringLiteral("Camera response measured from %1 stacks for the %2").arg(estimate.stacks).arg(camera.said());
    }
    // Set before the write, so a curve that cannot be kept still serves this panorama.
    chosen.curve = keep;
    QDir().mkpath(folder);
    const int error = base::writeWhole(path, keptResponseText(camera, keep, stacks), base::Existing::Replace);
    chosen.lines << (error == 0 ? line + QStringLiteral(": kept for later panoramas")
                                : line + QStringLiteral("; it cannot be kept for later panoramas (%1)").arg(base::errorWords(error)));
    return chosen;
}

}  // namespace quorbel::stitch
