// Writes one picture of the simulated world as the simulated camera records it (JPEG with Exif),
// for looking at and for the control-point check (controlpoints.sh).
//
//   render_view YAW PITCH FOCAL_MM OUTPUT.JPG|OUTPUT.png [SCALE] [SHUTTER_CODE]

#include "camera/sim/ShotRenderer.h"

#include <QDateTime>
#include <QFile>
#include <QImage>

#include <atomic>
#include <cstdio>
#include <cstdlib>

using namespace quorbel;

int main(int argc, char* argv[])
{
    if (argc < 5) {
        std::fputs("usage: render_view YAW PITCH FOCAL_MM OUTPUT.JPG [SCALE] [SHUTTER_CODE]\n", stderr);
        return 2;
    }
    sim::ShotSettings settings;
    settings.yawDegrees = std::atof(argv[1]);
    settings.pitchDegrees = std::atof(argv[2]);
    settings.focalMm = std::atof(argv[3]);
    settings.taken = QDateTime::currentDateTime();
    if (argc > 6)
        settings.shutterSpeed = static_cast<std::uint32_t>(std::strtoul(argv[6], nullptr, 0));
    const double scale = argc > 5 ? std::atof(argv[5]) : 1.0;
    const std::atomic<bool> cancel{false};
    QString error;
    const auto files = sim::recordShot(settings, 1, scale, cancel, error);
    const QString path = QString::fromLocal8Bit(argv[4]);
    if (path.endsWith(QLatin1String(".png")) && !files.empty()) {  // to look at, without the Exif
        if (!QImage::fromData(files.front().content).save(path)) {
            std::fprintf(stderr, "render_view: cannot write %s\n", argv[4]);
            return 1;
        }
        return 0;
    }
    QFile out(path);
    if (files.empty() || !out.open(QIODevice::WriteOnly) || out.write(files.front().content) != files.front().content.size()) {
        std::fprintf(stderr, "render_view: %s\n", qPrintable(files.empty() ? error : out.errorString()));
        return 1;
    }
    if (!error.isEmpty())
        std::fprintf(stderr, "render_view: %s\n", qPrintable(error));
    return 0;
}
