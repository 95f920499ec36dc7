// Time from "Make Panorama" to both files, against Hugin's own route for the same pictures
// (pto_gen --linkstacks on the files, hugin_executor --assistant, then --stitching with the HDR and the
// exposure-fused outputs ticked), in the same run, alternating; then the alignment and the
// radiance error of both routes' HDR images against the world the ring was shot from.
//
//   stitch_bench [--scale S] [--runs N] [--positions N] [--focal MM] [--keep] [--quorbel-only]
//
// The ring: shot by the simulated camera, all five slots three stops apart, 1/4000 s to 1 s at
// f/16 and ISO 100.

#include "../tests/stitch/PanoramaTruth.h"
#include "stitch/PanoramaMaker.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

using namespace quorbel;

namespace {

bool runTool(const QString& folder, const QString& tool, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(tool), p.readAll().right(600).constData());
        return false;
    }
    return true;
}

// Hugin's route, as a user runs it from the command line; the stitcher's outputs set to the two
// files Quorbel makes. The stacks' positions are linked (pto_gen --linkstacks), as for a tripod:
// unlinked, the darkest frames find no control points and the assistant stops at "unconnected
// images".
bool huginRoute(const QDir& folder, const QStringList& pictures, QString& hdrPath, QByteArray& project)
{
    const QString pto = QStringLiteral("hugin.pto");
    QFile::remove(folder.filePath(pto));
    if (!runTool(folder.path(), QStringLiteral("pto_gen"), QStringList{QStringLiteral("--linkstacks"), QStringLiteral("-o"), pto} + pictures)
        || !runTool(folder.path(), QStringLiteral("hugin_executor"), {QStringLiteral("--assistant"), pto})
        // The assistant picks a projection and a crop for what it found; the truth is a whole sphere.
        || !runTool(folder.path(), QStringLiteral("pano_modify"), {QStringLiteral("--projection=2"), QStringLiteral("--fov=360x180"),
                                                                    QStringLiteral("--canvas=AUTO"), QStringLiteral("--crop=0,100,0,100%"),
                                                                    QStringLiteral("-o"), pto, pto}))
        return false;
    QFile f(folder.filePath(pto));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = f.readAll();
    f.close();
    text.replace("#hugin_outputLDRBlended true", "#hugin_outputLDRBlended false");
    text.replace("#hugin_outputLDRExposureBlended false", "#hugin_outputLDRExposureBlended true");
    text.replace("#hugin_outputHDRBlended false", "#hugin_outputHDRBlended true");
    text.replace("#hugin_outputImageType tif", "#hugin_outputImageType jpg");
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        return false;
    f.close();
    project = text;
    hdrPath = folder.filePath(QStringLiteral("hugin_hdr.exr"));
    return runTool(folder.path(), QStringLiteral("hugin_executor"),
                   {QStringLiteral("--stitching"), QStringLiteral("--prefix=hugin"), pto});
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The route's HDR image on its whole canvas: Hugin's route crops, and says where in its "p" line.
truth::FloatImage onCanvas(const truth::FloatImage& image, const QByteArray& project)
{
    const auto size = shoot::readOutputSize(project);
    if (!size || (image.width == size->first && image.height == size->second))
        return image;
    int left = 0, top = 0;
    for (const QByteArray& line : project.split('\n')) {
        if (!line.startsWith("p "))
            continue;
        const auto m = QRegularExpression(QStringLiteral("\\sS(\\d+),(\\d+),(\\d+),(\\d+)")).match(QString::fromUtf8(line));
        if (m.hasMatch()) {
            left = m.captured(1).toInt();
            top = m.captured(3).toInt();
        }
    }
    truth::FloatImage out;
    out.width = size->first;
    out.height = size->second;
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, {0.f, 0.f, 0.f});
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (x + left < out.width && y + top < out.height)
                out.at(x + left, y + top) = image.at(x, y);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("scale"), QStringLiteral("Picture size, as a share of the camera's Large 3072 x 2048."), QStringLiteral("s"), QStringLiteral("0.3")},
                       {QStringLiteral("runs"), QStringLiteral("Runs of each route."), QStringLiteral("n"), QStringLiteral("3")},
                       {QStringLiteral("positions"), QStringLiteral("Ring positions."), QStringLiteral("n"), QStringLiteral("12")},
                       {QStringLiteral("focal"), QStringLiteral("Focal length."), QStringLiteral("mm"), QStringLiteral("18")},
                       {QStringLiteral("tone"), QStringLiteral("The camera's curve: srgb or filmic."), QStringLiteral("tone"), QStringLiteral("srgb")},
                       {QStringLiteral("spacing"), QStringLiteral("Stops between the five frames (1, 2 or 3), 1/4000 s the shortest."),
                        QStringLiteral("stops"), QStringLiteral("3")},
                       {QStringLiteral("keep"), QStringLiteral("Keep the ring's folder and everything both routes wrote in it, "
                                                               "Make Panorama's final project (as final.pto) among them.")},
                       {QStringLiteral("quorbel-only"), QStringLiteral("Make Panorama alone, without Hugin's route.")},
                       {QStringLiteral("steps"), QStringLiteral("Print each step Make Panorama shows, with the seconds since it began.")},
                       {QStringLiteral("measure"), QStringLiteral("Only measure an HDR image made earlier of the same ring."),
                        QStringLiteral("exr")}});
    parser.process(app);
    const double scale = parser.value(QStringLiteral("scale")).toDouble();
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    const int positions = parser.value(QStringLiteral("positions")).toInt();
    const double focal = parser.value(QStringLiteral("focal")).toDouble();

    const int spacing = std::clamp(parser.value(QStringLiteral("spacing")).toInt(), 1, 3);
    const std::vector<truth::Frame> frames = spacing == 3 ? truth::fiveSlots() : truth::fiveSlotsApart(spacing);
    sim::Tone tone = sim::Tone::Srgb;
    if (!sim::toneFromName(parser.value(QStringLiteral("tone")).toStdString(), tone)) {
        std::fprintf(stderr, "--tone takes srgb or filmic\n");
        return 1;
    }
    const double band = truth::ringBand(focal);
    const auto brightest = [](const truth::FloatImage& im) {
        int at = 0;
        for (int i = 0; i < im.width * im.height; ++i)
            if (truth::luminance(im.pixels[static_cast<std::size_t>(i)]) > truth::luminance(im.pixels[static_cast<std::size_t>(at)]))
                at = i;
        return std::pair(at % im.width, at / im.width);
    };
    QTemporaryDir truthDir;
    const auto measure = [&](const char* name, const truth::FloatImage& made) {
        truth::FloatImage expected;
        QString error;
        if (!truth::worldTruth(QDir(truthDir.path()), made.width, expected, error)) {
            std::printf("  %s: %s\n", name, qPrintable(error));
            return;
        }
        const truth::Comparison c = truth::compare(made, expected, band, truth::exposureFactors(frames));
        const double k = 4096.0 / made.width;
        std::printf("  %-14s %d x %d %s: shift median %.2f px (x %+.2f, y %+.2f), 95%% %.2f px at 4096 (%d tiles); error median %.3f EV "
                    "(%zu pixels); sun peak ratio %.2f; brightest pixel %d,%d (truth %d,%d)\n",
                    name, made.width, made.height, made.halfFloat ? "half" : "float", c.medianShiftPx * k, c.medianDx * k, c.medianDy * k,
                    c.maxShiftPx * k, c.tiles, c.medianErrorEv, c.pixels, c.sunPeakRatio, brightest(made).first, brightest(made).second,
                    brightest(expected).first, brightest(expected).second);
        // Linearity across the range: the median error per decile of the truth's brightness, and the sun's energy.
        std::printf("%s\n", qPrintable(truth::decileTable(c)));
    };

    if (parser.isSet(QStringLiteral("measure"))) {
        truth::FloatImage made;
        QString error;
        if (!truth::readExr(parser.value(QStringLiteral("measure")), made, error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        measure("image", made);
        return 0;
    }
    QTemporaryDir dir(QDir::current().filePath(QStringLiteral("stitch-bench-XXXXXX")));
    dir.setAutoRemove(!parser.isSet(QStringLiteral("keep")));
    const QDir folder(dir.path());
    if (parser.isSet(QStringLiteral("keep")))
        std::printf("the ring's folder, kept: %s\n", qPrintable(folder.path()));
    std::vector<int> all(static_cast<std::size_t>(positions));
    std::iota(all.begin(), all.end(), 0);
    QString error;
    std::printf("shooting %d positions x %zu frames %d stop%s apart, %s, %.2f of 3072 x 2048, %.0f mm\n", positions, frames.size(),
                spacing, spacing == 1 ? "" : "s", sim::toneName(tone), scale, focal);
    std::fflush(stdout);
    const shoot::Panorama ring = truth::shootRing(folder, positions, focal, scale, frames, all, error, tone);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    for (const QString& line : truth::bracketCheck(folder, ring))
        std::printf("  bracket check: %s\n", qPrintable(line));
    QStringList pictures;
    for (const auto& set : ring.sets)
        for (const auto& p : set.pictures)
            pictures << p.fileName;

    const auto againstTruth = [&](const QString& ourHdr, const QByteArray& ourProject, const QString& theirHdr,
                                  const QByteArray& theirProject) {
        std::printf("\nagainst the truth (band +-%.1f deg; shifts in pixels at 4096 x 2048):\n", band);
        for (const auto& [name, path, project] : {std::tuple{"Quorbel", ourHdr, ourProject}, std::tuple{"Hugin's route", theirHdr, theirProject}}) {
            truth::FloatImage made;
            if (path.isEmpty())
                continue;
            if (!truth::readExr(path, made, error)) {
                std::printf("  %s: %s\n", name, qPrintable(error));
                continue;
            }
            const bool half = made.halfFloat;
            made = onCanvas(made, project);
            made.halfFloat = half;
            measure(name, made);
        }
    };
    std::vector<double> ours, theirs;
    QString ourHdr, theirHdr;
    QByteArray ourProject, theirProject;
    for (int run = 0; run < runs; ++run) {
        for (const QString& leftover : folder.entryList({QStringLiteral("IMG_0001-*")}))
            QFile::remove(folder.filePath(leftover));
        stitch::PanoramaMaker maker;
        std::optional<stitch::PanoramaResult> result;
        QEventLoop loop;
        QObject::connect(&maker, &stitch::PanoramaMaker::finished, &loop, [&](const stitch::PanoramaResult& r) {
            result = r;
            loop.quit();
        });
        QObject::connect(&maker, &stitch::PanoramaMaker::logLine, &loop,
                         [](const QString& l) { std::printf("  quorbel: %s\n", qPrintable(l)); });
        if (parser.isSet(QStringLiteral("keep")))
            QObject::connect(&maker, &stitch::PanoramaMaker::progress, &loop, [&folder](const QString& step, int) {
                if (step != QLatin1String("Blending"))
                    return;
                for (const QString& work : folder.entryList({QStringLiteral(".quorbel-panorama-*")}, QDir::Dirs | QDir::Hidden)) {
                    QFile::remove(folder.filePath(QStringLiteral("final.pto")));
                    QFile::copy(folder.filePath(work + QStringLiteral("/final.pto")), folder.filePath(QStringLiteral("final.pto")));
                }
            });
        QElapsedTimer clock;
        if (parser.isSet(QStringLiteral("steps")))
            QObject::connect(&maker, &stitch::PanoramaMaker::progress, &loop, [&clock](const QString& step, int percent) {
                std::printf("  %7.1f s %3d %%  %s\n", clock.elapsed() / 1000.0, percent, qPrintable(step));
                std::fflush(stdout);
            });
        clock.start();
        maker.start(ring, folder.path());
        loop.exec();
        const double seconds = clock.elapsed() / 1000.0;
        if (!result || result->outcome != stitch::PanoramaResult::Outcome::Made) {
            std::fprintf(stderr, "Quorbel's route failed\n");
            return 1;
        }
        ours.push_back(seconds);
        ourHdr = result->hdrPath;
        QFile p(result->projectPath);
        p.open(QIODevice::ReadOnly);
        ourProject = p.readAll();
        std::printf("run %d: quorbel %.1f s\n", run + 1, seconds);
        std::fflush(stdout);

        if (parser.isSet(QStringLiteral("quorbel-only")))
            continue;
        clock.restart();
        if (!huginRoute(folder, pictures, theirHdr, theirProject)) {
            std::printf("run %d: Hugin's route failed after %.1f s\n", run + 1, clock.elapsed() / 1000.0);
            againstTruth(ourHdr, ourProject, {}, {});
            return 1;
        }
        theirs.push_back(clock.elapsed() / 1000.0);
        std::printf("run %d: hugin   %.1f s\n", run + 1, theirs.back());
        if (run == 0)
            againstTruth(ourHdr, ourProject, theirHdr, theirProject);
        std::fflush(stdout);
    }

    const auto range = [](const std::vector<double>& v) {
        return QStringLiteral("%1 .. %2").arg(*std::min_element(v.begin(), v.end()), 0, 'f', 1)
            .arg(*std::max_element(v.begin(), v.end()), 0, 'f', 1);
    };
    std::printf("\ntime to both files, median of %d (range):\n", runs);
    std::printf("  Quorbel       %.1f s (%s)\n", median(ours), qPrintable(range(ours)));
    if (!theirs.empty()) {
        std::printf("  Hugin's route %.1f s (%s)\n", median(theirs), qPrintable(range(theirs)));
        std::printf("  ratio         %.2f\n", median(ours) / median(theirs));
    }
    againstTruth(ourHdr, ourProject, theirHdr, theirProject);

    return 0;
}
