#pragma once
// OpenEXR's output stream over a QSaveFile, so an image gets its temporary name in its folder and
// its rename only when whole. Header only: the folders that write OpenEXR images link OpenEXR.

#include <ImfIO.h>

#include "base/WholeFile.h"

#include <QFile>
#include <QSaveFile>

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>

namespace quorbel::base {

class ExrSaveStream final : public Imf::OStream {
public:
    ExrSaveStream(QSaveFile& file, const char* name) : Imf::OStream(name), file_(file) {}

    void write(const char c[], int n) override
    {
        if (file_.write(c, n) != n)
            throw std::runtime_error(file_.errorString().toStdString());
    }
    std::uint64_t tellp() override { return static_cast<std::uint64_t>(file_.pos()); }
    void seekp(std::uint64_t pos) override
    {
        if (!file_.seek(static_cast<qint64>(pos)))
            throw std::runtime_error(file_.errorString().toStdString());
    }

private:
    QSaveFile& file_;
};

// Writes the image at `path` whole or not at all: `write` writes it to the stream; when it throws,
// or the file cannot be made or put in place, what stood at `path` stays and `error` says why.
// A name held by a folder, device, pipe or socket, or a link to one, is never renamed over.
inline bool saveExrWhole(const QString& path, const std::function<void(ExrSaveStream&)>& write, QString& error)
{
    // QSaveFile writes through a link: the link's target is what would be replaced.
    if (const int held = replaceableName(path, true); held != 0) {
        error = errorWords(held);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    try {
        const QByteArray name = QFile::encodeName(path);
        ExrSaveStream stream(file, name.constData());
        write(stream);
    } catch (const std::exception& e) {
        file.cancelWriting();
        error = QString::fromLocal8Bit(e.what());
        return false;
    }
    if (const int held = replaceableName(path, true); held != 0) {
        file.cancelWriting();
        error = errorWords(held);
        return false;
    }
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace quorbel::base
