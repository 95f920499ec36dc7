#pragma once
// OpenEXR's output stream over a QSaveFile, so an image gets its temporary name in its folder and
// its rename only when whole. Header only: the folders that write OpenEXR images link OpenEXR.

#include <ImfIO.h>

#include <QSaveFile>

#include <cstdint>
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

}  // namespace quorbel::base
