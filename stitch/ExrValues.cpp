#include "stitch/ExrValues.h"

#include "base/ExrSaveStream.h"

#include <QFile>

#include <ImathBox.h>
#include <half.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorbel::stitch {

namespace {

// Rows read and written at a time: a full-size panorama does not fit in memory as floats.
constexpr int kRows = 64;
constexpr float kHalfMax = 65504.0f;

using base::ExrSaveStream;

// One channel's rows, in the file's own pixel type: the writer takes no other.
struct Channel {
    std::string name;
    Imf::PixelType type;
    std::vector<char> rows;
    std::size_t size() const { return type == Imf::HALF ? sizeof(Imath::half) : sizeof(float); }
};

// A block of rows of every channel, framed for rows [top, top + kRows).
Imf::FrameBuffer frameFor(std::vector<Channel>& channels, const Imath::Box2i& window, int top)
{
    const int width = window.max.x - window.min.x + 1;
    Imf::FrameBuffer frame;
    for (Channel& c : channels) {
        char* origin = c.rows.data() - (std::ptrdiff_t(top) * width + window.min.x) * std::ptrdiff_t(c.size());
        frame.insert(c.name, Imf::Slice(c.type, origin, c.size(), c.size() * std::size_t(width)));
    }
    return frame;
}

// Reads the file block by block; `block(top, last)` sees each block's channels, in place.
template <class Block>
void eachBlock(Imf::InputFile& in, std::vector<Channel>& channels, Block block)
{
    const Imath::Box2i window = in.header().dataWindow();
    const int width = window.max.x - window.min.x + 1;
    for (Channel& c : channels)
        c.rows.assign(std::size_t(width) * kRows * c.size(), 0);
    for (int top = window.min.y; top <= window.max.y; top += kRows) {
        const int last = std::min(window.max.y, top + kRows - 1);
        in.setFrameBuffer(frameFor(channels, window, top));
        in.readPixels(top, last);
        block(top, last);
    }
}

std::vector<Channel> channelsOf(const Imf::Header& header)
{
    std::vector<Channel> channels;
    for (auto it = header.channels().begin(); it != header.channels().end(); ++it)
        channels.push_back({it.name(), it.channel().type, {}});
    return channels;
}

// Counts, and with `fix` mends, the false values among `count` values.
template <class Value>
void sweepValues(Value* values, std::size_t count, Value largest, FalseValues& found, bool fix)
{
    for (std::size_t i = 0; i < count; ++i) {
        const float v = float(values[i]);
        if (std::isnan(v)) {
            ++found.notANumber;
            if (fix)
                values[i] = Value(0.0f);
        } else if (std::isinf(v)) {
            ++found.infinite;
            if (fix)
                values[i] = v > 0 ? largest : Value(0.0f);
        } else if (v < 0.0f) {
            ++found.negative;
            if (fix)
                values[i] = Value(0.0f);
        }
    }
}

// Whole numbers (an id channel) cannot be false.
void sweep(std::vector<Channel>& channels, std::size_t count, FalseValues& found, bool fix)
{
    for (Channel& c : channels) {
        if (c.type == Imf::HALF)
            sweepValues(reinterpret_cast<Imath::half*>(c.rows.data()), count, Imath::half(kHalfMax), found, fix);
        else if (c.type == Imf::FLOAT)
            sweepValues(reinterpret_cast<float*>(c.rows.data()), count, std::numeric_limits<float>::max(), found, fix);
    }
}

}  // namespace

bool countFalseValues(const QString& path, FalseValues& found, QString& error)
{
    found = {};
    try {
        Imf::InputFile in(QFile::encodeName(path).constData());
        std::vector<Channel> channels = channelsOf(in.header());
        const Imath::Box2i window = in.header().dataWindow();
        const std::size_t width = std::size_t(window.max.x - window.min.x + 1);
        eachBlock(in, channels, [&](int top, int last) { sweep(channels, width * std::size_t(last - top + 1), found, false); });
        return true;
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
        return false;
    }
}

bool clampFalseValues(const QString& path, FalseValues& found, QString& error)
{
    return clampFalseValues(path, found, error, nullptr);
}

bool clampFalseValues(const QString& path, FalseValues& found, QString& error, const std::function<void(Imf::Header&)>& edit)
{
    if (!countFalseValues(path, found, error))
        return false;
    if (found.total() == 0 && !edit)
        return true;
    const QByteArray name = QFile::encodeName(path);
    return base::saveExrWhole(path, [&](ExrSaveStream& stream) {
        Imf::InputFile in(name.constData());
        Imf::Header header = in.header();
        if (header.hasTileDescription())
            header.erase("tiles");  // written back as scan lines, top down, which every reader takes
        header.lineOrder() = Imf::INCREASING_Y;
        if (edit)
            edit(header);
        std::vector<Channel> channels = channelsOf(header);
        const Imath::Box2i window = header.dataWindow();
        const std::size_t width = std::size_t(window.max.x - window.min.x + 1);
        Imf::OutputFile out(stream, header);
        FalseValues mended;
        eachBlock(in, channels, [&](int top, int last) {
            sweep(channels, width * std::size_t(last - top + 1), mended, true);
            out.setFrameBuffer(frameFor(channels, window, top));
            out.writePixels(last - top + 1);
        });
    }, error);
}

}  // namespace quorbel::stitch
