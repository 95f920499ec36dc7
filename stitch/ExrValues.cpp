/*
 * Counts and mends pixel values in EXR files that light cannot have, working through blocks of 64
 * rows so that memory use depends on an image's width and not its height. Reading goes through
 * eachBlock, which fills one buffer per channel and hands each block to a callback. The three
 * functions that mend share rewriteBlocks: it reads a block, lets the callback change it in place,
 * sweeps what is still false and writes the block out. The callbacks differ in where a better
 * value comes from: nowhere, a smoother rendering of the same layer, or the layers that were
 * blended.
 */
#include "stitch/ExrValues.h"

#include "base/ExrSaveStream.h"

#include <QFile>
#include <QFileInfo>

#include <ImathBox.h>
#include <half.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorbel::stitch {

namespace {

// Rows read and written at a time: a full-size panorama does not fit in memory as floats.
constexpr int kRows = 64;
// The largest finite value a half holds; an infinity in a HALF channel becomes this.
constexpr float kHalfMax = 65504.0f;

using base::ExrSaveStream;

// One channel's rows, in the file's own pixel type: the writer takes no other.
struct Channel {
    std::string name;
    Imf::PixelType type;
    // Raw bytes, read as half or float according to `type`. They hold one block and are used again
    // for the next, so after a short last block the tail still has older rows.
    std::vector<char> rows;
    std::size_t size() const { return type == Imf::HALF ? sizeof(Imath::half) : sizeof(float); }
};

// A block of rows of every channel, framed for rows [top, top + kRows).
Imf::FrameBuffer frameFor(std::vector<Channel>& channels, const Imath::Box2i& window, int top)
{
    const int width = window.max.x - window.min.x + 1;
    Imf::FrameBuffer frame;
    for (Channel& c : channels) {
        // OpenEXR finds a pixel at base + x * xStride + y * yStride with the image's own
        // coordinates, so the base is moved back until (window.min.x, top) falls on the first
        // byte. With a width of 100, min.x 10, top 64 and halves, the base lies (6400 + 10) * 2 =
        // 12820 bytes before the buffer, and that pixel's offset is 10 * 2 + 64 * 200 = 12820.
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
        // The last block may be short: rows 0 to 99 come as 0 to 63 and 64 to 99. Callbacks must
        // take their row count from `last`, not from kRows.
        const int last = std::min(window.max.y, top + kRows - 1);
        // The frame's origin depends on `top`, so it has to be set anew for each block.
        in.setFrameBuffer(frameFor(channels, window, top));
        in.readPixels(top, last);
        block(top, last);
    }
}

std::vector<Channel> channelsOf(const Imf::Header& header)
{
    std::vector<Channel> channels;
    // The list runs in order of name, not R, G, B, which is why colours are looked up by name
    // later.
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
        // NaN is tested first because every ordered comparison with it is false, and it would pass
        // the test for negatives unseen.
        if (std::isnan(v)) {
            ++found.notANumber;
            if (fix)
                values[i] = Value(0.0f);
        } else if (std::isinf(v)) {
            // A negative infinity is counted here and not among the negatives, yet it is mended to
            // 0 like them.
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
    // `count` is the number of pixels in the block, so rows left over from an earlier block are
    // neither counted nor changed.
    for (Channel& c : channels) {
        if (c.type == Imf::HALF)
            sweepValues(reinterpret_cast<Imath::half*>(c.rows.data()), count, Imath::half(kHalfMax), found, fix);
        else if (c.type == Imf::FLOAT)
            sweepValues(reinterpret_cast<float*>(c.rows.data()), count, std::numeric_limits<float>::max(), found, fix);
    }
}

// Rewrites `path` whole, a block of rows at a time: its header as scan lines, top down (which
// every reader takes), changed by `edit`; `block(channels, window, top, last)` sees each block's
// channels in place, then the false values left are made sound and the block is written.
template <class Block>
bool rewriteBlocks(const QString& path, const std::function<void(Imf::Header&)>& edit, QString& error, Block block)
{
    const QByteArray name = QFile::encodeName(path);
    return base::saveExrWhole(path, [&](ExrSaveStream& stream) {
        // The input stays open and is read block by block while the output is being written, so
        // the stream must not overwrite `path` before the last block is read.
        Imf::InputFile in(name.constData());
        Imf::Header header = in.header();
        // Imf::OutputFile writes scan lines, so a tiled file's tile description must not be
        // carried into the new header.
        if (header.hasTileDescription())
            header.erase("tiles");
        // Blocks arrive from the top row down, and writePixels takes rows in the order the header
        // names; a decreasing order would put them in the wrong place.
        header.lineOrder() = Imf::INCREASING_Y;
        // `edit` may add attributes but must leave the channels and the data window alone: the
        // buffers are sized and read by the input's own window, while the counts and the output
        // follow the edited header.
        if (edit)
            edit(header);
        std::vector<Channel> channels = channelsOf(header);
        const Imath::Box2i window = header.dataWindow();
        const std::size_t width = std::size_t(window.max.x - window.min.x + 1);
        Imf::OutputFile out(stream, header);
        // These counts are dropped. A caller that reports what the file held counts before it
        // mends, since by this point the callback has already changed values.
        FalseValues swept;
        eachBlock(in, channels, [&](int top, int last) {
            block(channels, window, top, last);
            // The sweep comes after the callback so that it also catches what the callback skipped
            // or wrote, such as a value that overflowed to infinity in a half.
            sweep(channels, width * std::size_t(last - top + 1), swept, true);
            out.setFrameBuffer(frameFor(channels, window, top));
            // writePixels takes a number of rows, not a last row, and goes on from where the
            // previous call ended.
            out.writePixels(last - top + 1);
        });
    }, error);
}

}  // namespace

// Sweeps without mending, so the file is only read. If reading fails part way, `found` keeps the
// counts of the blocks read until then.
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
    // Counting is a separate pass ahead of the rewrite, so a file with nothing false and no header
    // change is left untouched.
    if (!countFalseValues(path, found, error))
        return false;
    if (found.total() == 0 && !edit)
        return true;
    // The callback does nothing because the sweep in rewriteBlocks does all the mending needed
    // here.
    return rewriteBlocks(path, edit, error, [](std::vector<Channel>&, const Imath::Box2i&, int, int) {});
}

namespace {

// `i` counts pixels, not bytes, row by row from the block's first pixel.
float valueAt(const Channel& c, std::size_t i)
{
    return c.type == Imf::HALF ? float(reinterpret_cast<const Imath::half*>(c.rows.data())[i])
                               : reinterpret_cast<const float*>(c.rows.data())[i];
}

void setValue(Channel& c, std::size_t i, float v)
{
    // A value too large for a half turns into infinity here: 70000 is stored as infinity, and the
    // sweep that follows in rewriteBlocks makes it 65504.
    if (c.type == Imf::HALF)
        reinterpret_cast<Imath::half*>(c.rows.data())[i] = Imath::half(v);
    else
        reinterpret_cast<float*>(c.rows.data())[i] = v;
}

const char* const kColours[3] = {"R", "G", "B"};

// Gives the positions of R, G and B in that order, or nothing when one is missing. For channels
// stored as A, B, G, R the result is {3, 2, 1}.
std::optional<std::array<std::size_t, 3>> colourIndices(const std::vector<Channel>& channels)
{
    std::array<std::size_t, 3> at{};
    for (std::size_t c = 0; c < 3; ++c) {
        const auto it = std::find_if(channels.begin(), channels.end(), [c](const Channel& k) { return k.name == kColours[c]; });
        if (it == channels.end())
            return std::nullopt;
        at[c] = std::size_t(it - channels.begin());
    }
    return at;
}

}  // namespace

bool mendFromSmoothLayer(const QString& path, const QString& smoothPath, FalseValues& found, qint64& mended, QString& error)
{
    found = {};
    mended = 0;
    std::unique_ptr<Imf::InputFile> smooth;
    try {
        // Opened before the rewrite starts, so an unreadable smooth layer leaves `path` as it was.
        smooth = std::make_unique<Imf::InputFile>(QFile::encodeName(smoothPath).constData());
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
        return false;
    }
    const Imath::Box2i sw = smooth->header().dataWindow();
    const std::size_t smoothWidth = std::size_t(sw.max.x - sw.min.x + 1);
    // Always floats, whatever the smooth file stores, since OpenEXR converts between half and
    // float while reading.
    std::array<std::vector<float>, 3> soft;
    for (auto& c : soft)
        c.assign(smoothWidth * kRows, 0.0f);
    return rewriteBlocks(path, nullptr, error, [&](std::vector<Channel>& channels, const Imath::Box2i& window, int top, int last) {
        const std::size_t width = std::size_t(window.max.x - window.min.x + 1);
        const std::size_t count = width * std::size_t(last - top + 1);
        // Counted before any value is replaced, so `found` tells what the file held.
        sweep(channels, count, found, false);
        const auto colours = colourIndices(channels);
        const auto alpha = std::find_if(channels.begin(), channels.end(), [](const Channel& k) { return k.name == "A"; });
        // Only rows that both data windows cover can be read from the smooth layer. When a block
        // shares none, it is left to the sweep, and nothing in it counts as mended.
        const int from = std::max(top, sw.min.y), to = std::min(last, sw.max.y);
        if (!colours || from > to)
            return;
        Imf::FrameBuffer frame;
        for (std::size_t c = 0; c < 3; ++c) {
            // The same shift of origin as in frameFor, here by the smooth layer's own window and
            // from row `from`.
            char* origin = reinterpret_cast<char*>(soft[c].data())
                           - (std::ptrdiff_t(from) * std::ptrdiff_t(smoothWidth) + sw.min.x) * std::ptrdiff_t(sizeof(float));
            frame.insert(kColours[c], Imf::Slice(Imf::FLOAT, origin, sizeof(float), sizeof(float) * smoothWidth, 1, 1, 0.0));
        }
        smooth->setFrameBuffer(frame);
        smooth->readPixels(from, to);
        for (std::size_t i = 0; i < count; ++i) {
            // With a width of 100 and top 64, i = 250 is column 50 of the window in row 66.
            const int x = window.min.x + int(i % width), y = top + int(i / width);
            // Written as a negation so that a NaN alpha also counts as not held.
            if (alpha != channels.end() && !(valueAt(*alpha, i) > 0.0f))
                continue;
            const bool inSmooth = y >= from && y <= to && x >= sw.min.x && x <= sw.max.x;
            for (std::size_t k = 0; k < 3; ++k) {
                const std::size_t c = (*colours)[k];
                const float v = valueAt(channels[c], i);
                if (v > 0.0f)   // light, or an infinity the sweep gives the largest value
                    continue;
                float s = 0.0f;
                if (inSmooth)
                    s = soft[k][std::size_t(y - from) * smoothWidth + std::size_t(x - sw.min.x)];
                // The smooth value may be false itself, or absent outside its window; 0 is used
                // then.
                if (!(std::isfinite(s) && s >= 0.0f))
                    s = 0.0f;
                // A NaN differs from everything, so replacing one is always counted, while a black
                // that is 0 in both files is not.
                if (s != v) {
                    setValue(channels[c], i, s);
                    ++mended;
                }
            }
        }
    });
}

namespace {

// Adds what one layer gives over the panorama's rows [top, last] to `held` (one entry a pixel of
// the panorama's block): only pixels the layer holds (alpha above 0, or no alpha), whole and not
// negative, count.
template <class Held>
void holdLayer(std::vector<Channel>& channels, Imf::InputFile& file, const Imath::Box2i& layerWindow,
               const Imath::Box2i& window, int top, int last, std::vector<Held>& held)
{
    // The part of the block that layer and panorama share; a layer that lies elsewhere is passed
    // over without reading.
    const int first = std::max(top, layerWindow.min.y);
    const int end = std::min(last, layerWindow.max.y);
    const int left = std::max(window.min.x, layerWindow.min.x);
    const int right = std::min(window.max.x, layerWindow.max.x);
    if (first > end || left > right)
        return;
    const int layerWidth = layerWindow.max.x - layerWindow.min.x + 1;
    for (Channel& c : channels)
        c.rows.resize(std::size_t(layerWidth) * kRows * c.size());
    // Framed from `first`, not `top`, so the layer's index `j` below counts rows from `first`
    // while the index into `held` counts them from `top`.
    file.setFrameBuffer(frameFor(channels, layerWindow, first));
    file.readPixels(first, end);
    // Relies on the caller listing R, G, B and then A, and dropping layers that lack a colour; a
    // fourth channel can then only be alpha.
    const bool hasAlpha = channels.size() > 3;
    const int width = window.max.x - window.min.x + 1;
    for (int y = first; y <= end; ++y) {
        for (int x = left; x <= right; ++x) {
            const std::size_t j = std::size_t(y - first) * std::size_t(layerWidth) + std::size_t(x - layerWindow.min.x);
            const float w = hasAlpha ? valueAt(channels[3], j) : 1.0f;
            if (!(w > 0.0f))
                continue;
            std::array<float, 3> v{};
            // One false colour rules out the layer's whole pixel, so an undershoot cannot lower
            // the range or tint the mean.
            bool whole = true;
            for (std::size_t c = 0; c < 3 && whole; ++c) {
                v[c] = valueAt(channels[c], j);
                whole = std::isfinite(v[c]) && v[c] >= 0.0f;
            }
            if (!whole)
                continue;
            auto& h = held[std::size_t(y - top) * std::size_t(width) + std::size_t(x - window.min.x)];
            for (std::size_t c = 0; c < 3; ++c) {
                // A weight of 0 means no layer has given anything yet, so the first value sets
                // both bounds. The weight must therefore grow only after this loop.
                h.low[c] = h.weight > 0 ? std::min(h.low[c], v[c]) : v[c];
                h.high[c] = h.weight > 0 ? std::max(h.high[c], v[c]) : v[c];
                // Values 2 and 8 with alphas 1 and 0.5 give a sum of 6 and a weight of 1.5, so a
                // mean of 4 between the bounds 2 and 8.
                h.sum[c] += double(w) * v[c];
            }
            h.weight += w;
        }
    }
}

}  // namespace

bool mendFromLayers(const QString& path, const QStringList& layerPaths, FalseValues& found, qint64& mended, QString& error,
                    const std::function<void(Imf::Header&)>& edit)
{
    found = {};
    mended = 0;
    // Each layer's colours and alpha, read a block of rows at a time beside the panorama's.
    struct Layer {
        std::unique_ptr<Imf::InputFile> file;
        std::vector<Channel> channels;  // R, G, B, then A when it has one
        Imath::Box2i window;
    };
    std::vector<Layer> layers;
    try {
        // Every layer is opened before the rewrite, so one that cannot be read ends the call with
        // `path` unchanged.
        for (const QString& layerPath : layerPaths) {
            if (!QFileInfo::exists(layerPath))
                continue;  // a layer not written holds nothing
            Layer layer;
            layer.file = std::make_unique<Imf::InputFile>(QFile::encodeName(layerPath).constData());
            const Imf::ChannelList& list = layer.file->header().channels();
            // This fixed order is what holdLayer indexes by; the file's own order would put A
            // first.
            for (const char* n : {"R", "G", "B", "A"})
                if (const Imf::Channel* c = list.findChannel(n))
                    layer.channels.push_back({n, c->type, {}});
            if (!colourIndices(layer.channels))
                continue;
            layer.window = layer.file->header().dataWindow();
            layers.push_back(std::move(layer));
        }
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
        return false;
    }
    // What the layers that hold a pixel give there: each colour's least and greatest value, and
    // their mean weighted by alpha.
    struct Held {
        std::array<float, 3> low{}, high{};
        std::array<double, 3> sum{};
        double weight = 0;
    };
    std::vector<Held> held;
    return rewriteBlocks(path, edit, error, [&](std::vector<Channel>& channels, const Imath::Box2i& window, int top, int last) {
        const std::size_t count = std::size_t(window.max.x - window.min.x + 1) * std::size_t(last - top + 1);
        sweep(channels, count, found, false);
        const auto colours = colourIndices(channels);
        const auto alpha = std::find_if(channels.begin(), channels.end(), [](const Channel& k) { return k.name == "A"; });
        if (!colours)
            return;
        // Cleared for each block, as the entries belong to the rows from `top` on.
        held.assign(count, Held{});
        for (Layer& layer : layers)
            holdLayer(layer.channels, *layer.file, layer.window, window, top, last, held);
        for (std::size_t i = 0; i < count; ++i) {
            const Held& h = held[i];
            if (h.weight <= 0 || (alpha != channels.end() && !(valueAt(*alpha, i) > 0.0f)))
                continue;
            bool rings = false;
            // True for a negative or a NaN, as neither is at or above 0. A positive infinity does
            // not count as ringing; the clamp below brings it down to the layers' greatest value.
            for (std::size_t c : *colours)
                rings = rings || !(valueAt(channels[c], i) >= 0.0f);
            bool changed = rings;
            for (std::size_t c = 0; c < 3; ++c) {
                Channel& channel = channels[(*colours)[c]];
                const float v = valueAt(channel, i);
                // One bad colour replaces all three, so the pixel takes a colour the layers agree
                // on and not a mix of mended and ringing channels. Otherwise each colour is
                // clamped alone: with bounds 2 and 8, a blend of 10 becomes 8 and a 5 stays.
                const float kept = rings ? float(h.sum[c] / h.weight) : std::clamp(v, h.low[c], h.high[c]);
                if (kept != v) {
                    setValue(channel, i, kept);
                    changed = true;
                }
            }
            // Counts a pixel once however many of its colours changed, whereas mendFromSmoothLayer
            // counts single values.
            mended += changed ? 1 : 0;
        }
    });
}

}  // namespace quorbel::stitch
