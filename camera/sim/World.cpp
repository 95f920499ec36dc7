#include "camera/sim/World.h"

#include "camera/sim/ParallelRows.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <random>

namespace quorbel::sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = 180.0 / kPi;

// The world is laid out in the old picture's units (sky 350..1200, lit ground 100, sun 1e6) and
// scaled once at the end, so the sun stays below half float's largest value (65504).
constexpr float kUnit = 0.06f;

constexpr WorldPoint kSun{20.0, 12.0};
constexpr double kSunRadius = 0.26;
constexpr WorldPoint kDoor{0.0, -3.0};
constexpr double kEyeHeight = 1.6;  // metres above the ground
constexpr double kHighestHill = 2.5;  // degrees above the horizon
constexpr int kBucketsPerDegree = 4;
constexpr int kBuckets = 360 * kBucketsPerDegree;

struct Rgb {
    float r, g, b;
};
Rgb operator*(Rgb c, float k) { return {c.r * k, c.g * k, c.b * k}; }
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb mix(Rgb a, Rgb b, float t) { return a * (1.0f - t) + b * t; }

Radiance out(Rgb c) { return {c.r * kUnit, c.g * kUnit, c.b * kUnit}; }

float smoothstep(float a, float b, float x)
{
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The same from a to a + 1 / inverseWidth, without a division.
float smoothstepOver(float a, float inverseWidth, float x)
{
    const float t = std::clamp((x - a) * inverseWidth, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Yaw difference folded into -180..180.
double yawOffset(double yaw, double centre)
{
    double d = yaw - centre;
    if (d > 180.0)
        d -= 360.0;
    else if (d < -180.0)
        d += 360.0;
    return d;
}

// How much of the sun at `sunYaw` a surface facing the viewer from `yaw` receives: none when the
// sun is behind it, all when the sun is behind the viewer.
float sunlit(double yaw, double sunYaw)
{
    return static_cast<float>(std::max(0.0, -std::cos((yaw - sunYaw) / kDegrees)));
}

}  // namespace

Ray rayFromAngles(double yawDegrees, double pitchDegrees)
{
    const double yaw = yawDegrees / kDegrees;
    const double pitch = pitchDegrees / kDegrees;
    return {yawDegrees, pitchDegrees, std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
}

Ray rayFromVector(double x, double y, double z)
{
    const double inverse = 1.0 / std::sqrt(x * x + y * y + z * z);
    x *= inverse;
    y *= inverse;
    z *= inverse;
    const double level = std::sqrt(x * x + z * z);
    return {atan2Degrees(x, z), atan2Degrees(y, level), x, y, z};
}

// A tileable fractal noise image with its box-filtered smaller copies, sampled at four scales
// whose periods divide 360 degrees of yaw, so the world has no seam behind the viewer.
struct World::Texture {
    static constexpr int kSize = 2048;
    static constexpr int kLevels = 12;  // 2048 .. 1
    // Degrees per texel of each layer: broad fields and clouds (no repeat round the world),
    // middle detail, and two fine layers whose periods (11.25 and 15.65 degrees) are unrelated,
    // so that the finest detail does not repeat within any lens's view.
    static constexpr std::array<double, 4> kTexel{360.0 / kSize, 360.0 / (kSize * 4), 360.0 / (kSize * 32),
                                                  360.0 / (kSize * 23)};

    std::array<std::vector<float>, kLevels> levels;  // while building
    std::array<std::vector<float>, kLevels> padded;  // (size + 1) texels a side, as sampled

    Texture()
    {
        std::vector<float>& base = levels[0];
        base.assign(std::size_t(kSize) * kSize, 0.0f);
        std::vector<std::vector<float>> lattices;
        std::vector<int> periods;
        for (int period = kSize / 2, octave = 0; period >= 2; period /= 2, ++octave) {
            const int cells = kSize / period;
            std::vector<float> lattice(std::size_t(cells) * cells);
            for (int j = 0; j < cells; ++j)
                for (int i = 0; i < cells; ++i)
                    lattice[std::size_t(j) * cells + i] = hash01(std::uint32_t(i), std::uint32_t(j),
                                                                 std::uint32_t(100 + octave)) * 2.0f - 1.0f;
            lattices.push_back(std::move(lattice));
            periods.push_back(period);
        }
        // Each octave's cells and weights along a row are the same on every row: worked out once.
        std::vector<std::vector<int>> cellOf(lattices.size()), nextOf(lattices.size());
        std::vector<std::vector<float>> weightOf(lattices.size());
        for (std::size_t o = 0; o < lattices.size(); ++o) {
            const int period = periods[o];
            const int cells = kSize / period;
            cellOf[o].resize(kSize);
            nextOf[o].resize(kSize);
            weightOf[o].resize(kSize);
            for (int x = 0; x < kSize; ++x) {
                cellOf[o][x] = x / period;
                nextOf[o][x] = (x / period + 1) % cells;
                weightOf[o][x] = smoothstep(0.0f, 1.0f, float(x % period) / float(period));
            }
        }
        const std::atomic<bool> never{false};
        forRowsOnTwoThreads(kSize, never, [&](int first, int last) {
            for (int y = first; y < last; ++y) {
                float* row = base.data() + std::size_t(y) * kSize;
                float amplitude = 1.0f;
                for (std::size_t o = 0; o < lattices.size(); ++o, amplitude *= 0.8f) {
                    const int period = periods[o];
                    const int cells = kSize / period;
                    const int cy = y / period;
                    const float fy = smoothstep(0.0f, 1.0f, float(y % period) / float(period));
                    const float* top = lattices[o].data() + std::size_t(cy) * cells;
                    const float* bottom = lattices[o].data() + std::size_t((cy + 1) % cells) * cells;
                    const int* cell = cellOf[o].data();
                    const int* next = nextOf[o].data();
                    const float* weight = weightOf[o].data();
                    for (int x = 0; x < kSize; ++x) {
                        const int cx = cell[x];
                        const int nx = next[x];
                        const float fx = weight[x];
                        const float t = top[cx] + (top[nx] - top[cx]) * fx;
                        const float b = bottom[cx] + (bottom[nx] - bottom[cx]) * fx;
                        row[x] += amplitude * (t + (b - t) * fy);
                    }
                }
            }
        });
        // Zero mean, standard deviation 0.35, so the layers' weights below read as contrasts.
        double sum = 0.0, squares = 0.0;
        for (float v : base) {
            sum += v;
            squares += double(v) * v;
        }
        const double mean = sum / double(base.size());
        const double deviation = std::sqrt(std::max(1e-12, squares / double(base.size()) - mean * mean));
        for (float& v : base)
            v = std::clamp(static_cast<float>((v - mean) / deviation * 0.35), -1.0f, 1.0f);
        for (int level = 1; level < kLevels; ++level) {
            const int n = kSize >> level;
            const std::vector<float>& above = levels[level - 1];
            std::vector<float>& here = levels[level];
            here.resize(std::size_t(n) * n);
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const float* a = above.data() + std::size_t(2 * y) * 2 * n + 2 * x;
                    here[std::size_t(y) * n + x] = 0.25f * (a[0] + a[1] + a[2 * n] + a[2 * n + 1]);
                }
        }
        // Each level with its first column repeated after its last and its first row after its
        // last: a sample then finds its four texels side by side, without wrapping either.
        for (int level = 0; level < kLevels; ++level) {
            const int n = kSize >> level;
            const std::vector<float>& square = levels[level];
            std::vector<float>& wrapped = padded[level];
            wrapped.resize(std::size_t(n + 1) * (n + 1));
            for (int y = 0; y <= n; ++y) {
                const float* from = square.data() + std::size_t(y % n) * n;
                float* to = wrapped.data() + std::size_t(y) * (n + 1);
                std::copy(from, from + n, to);
                to[n] = from[0];
            }
        }
        levels = {};
    }

    // Where a u in degrees falls between texels of `level`, `scale` texels a degree.
    void placeU(double u, double scale, int level, World::Column::Layer& at) const
    {
        const double fu = u * scale - 0.5;
        // floor without a library call: the world is sampled millions of times a picture
        long long iu = static_cast<long long>(fu);
        iu -= fu < double(iu);
        const int mask = (kSize >> level) - 1;
        at.texels = padded[level].data();
        at.size = kSize >> level;
        at.scale = scale;
        at.x0 = static_cast<int>(iu & mask);
        at.tu = static_cast<float>(fu - double(iu));
    }

    // At the u placed in `at` and v in degrees.
    inline float sample(const World::Column::Layer& at, double v) const
    {
        // Shifted by a multiple of every level's size, truncation is the floor for any v the
        // world asks for (at least -2^20 texels) and the texel found is the same.
        constexpr double kShift = double(1 << 20);
        const double fv = v * at.scale + (kShift - 0.5);
        const long long iv = static_cast<long long>(fv);
        const float tv = static_cast<float>(fv - double(iv));
        const int n = at.size;
        const int y0 = static_cast<int>(iv & (n - 1));
        const float* top = at.texels + std::size_t(y0) * (n + 1) + at.x0;
        const float* bottom = top + (n + 1);
        const float a = top[0] + (top[1] - top[0]) * at.tu;
        const float b = bottom[0] + (bottom[1] - bottom[0]) * at.tu;
        return a + (b - a) * tv;
    }
};

std::shared_ptr<const World::Texture> World::sharedTexture()
{
    // The texture takes a while to build and is the same under every sun.
    static const std::shared_ptr<const Texture> texture = std::make_shared<const Texture>();
    return texture;
}

struct World::Thing {
    enum Kind { Building, Tree, Post } kind;
    double yaw;        // centre
    double halfWidth;  // degrees of yaw either side: the walls, the crown, the post
    double base;       // pitch where it meets the ground
    double top;        // pitch of the eaves, the crown's centre, the post's top
    double extra;      // the roof's rise, the crown's vertical radius, the cross-arm's half width
    double trunk;      // a tree's trunk half width
    Rgb colour;
    int columns, rows;  // a building's windows
    std::uint32_t seed;
    float light;     // how much of the sun its face towards the viewer receives
    double highest;  // pitch above which none of it is

    double reach() const { return kind == Post ? std::max(halfWidth, extra) : halfWidth * 1.4; }
};

const World& World::instance()
{
    static const World& world = instance(kSun);
    return world;
}

const World& World::instance(WorldPoint sun)
{
    sun = placeableSun(sun);
    // Each sun's world is built once and kept for the whole run: pictures in flight hold on to it.
    static std::mutex lock;
    static std::map<std::pair<double, double>, std::unique_ptr<const World>> worlds;
    const std::lock_guard<std::mutex> held(lock);
    auto& world = worlds[{sun.yawDegrees, sun.pitchDegrees}];
    if (!world)
        world.reset(new World(sun));
    return *world;
}

WorldPoint World::placeableSun(WorldPoint sun)
{
    double yaw = std::fmod(sun.yawDegrees, 360.0);
    if (yaw < -180.0)
        yaw += 360.0;
    if (yaw >= 180.0)
        yaw -= 360.0;
    return {yaw, std::clamp(sun.pitchDegrees, -90.0, 90.0)};
}

WorldPoint World::sun() { return kSun; }
double World::sunRadiusDegrees() { return kSunRadius; }
WorldPoint World::deepestShadow() { return kDoor; }
WorldPoint World::landmarkPost() { return {45.0, 5.0}; }
double World::landmarkPostTopPitch() { return std::atan(5.4 / 10.0) * kDegrees; }

World::~World() = default;

World::World() : World(kSun) {}

World::World(WorldPoint sun)
    : texture_(sharedTexture()),
      sunPlace_(placeableSun(sun)),
      sunDirection_(rayFromAngles(sunPlace_.yawDegrees, sunPlace_.pitchDegrees)),
      sunDiscChord_(2.0 * std::sin(0.5 * kSunRadius / kDegrees)),
      haloAtEdge_(static_cast<float>(3.0e4 * std::exp(kSunRadius / 0.45)))
{
    std::mt19937 random(14);
    auto uniform = [&random](double a, double b) { return a + (b - a) * (double(random()) / 4294967296.0); };
    auto wrap = [](double yaw) { return yaw > 180.0 ? yaw - 360.0 : yaw; };
    auto angle = [](double metres, double distance) { return std::atan(metres / distance) * kDegrees; };
    // The house and its tree fill yaw -38..38; the landmark post stands alone in 40..50.
    auto free = [](double yaw, double reach) {
        const double a = yaw > 180.0 ? yaw - 360.0 : yaw;
        return std::abs(a) > 38.0 + reach && (a + reach < 40.0 || a - reach > 50.0);
    };

    const std::array<Rgb, 5> walls{{{0.95f, 0.88f, 0.78f}, {0.85f, 0.6f, 0.5f}, {0.8f, 0.82f, 0.85f},
                                    {0.95f, 0.92f, 0.7f}, {0.7f, 0.62f, 0.55f}}};
    for (int i = 0; i < 60;) {
        const double distance = uniform(40.0, 220.0);
        const double width = uniform(8.0, 30.0);
        const double height = uniform(5.0, 16.0);
        const double roof = uniform(0.0, 5.0);
        Thing b{Thing::Building, uniform(40.0, 320.0), angle(width / 2, distance), -angle(kEyeHeight, distance),
                angle(height - kEyeHeight, distance), 0.0, 0.0, walls[random() % walls.size()],
                std::max(1, int(width / 3.2)), std::max(1, int(height / 3.0)), std::uint32_t(random()), 0.0f, 0.0};
        b.extra = angle(height + roof - kEyeHeight, distance) - b.top;
        if (!free(b.yaw, b.reach()))
            continue;
        b.yaw = wrap(b.yaw);
        things_.push_back(b);
        ++i;
    }
    for (int i = 0; i < 70;) {
        const double distance = uniform(25.0, 160.0);
        const double crown = uniform(2.5, 5.5);
        const double trunk = uniform(1.5, 4.0);
        Thing t{Thing::Tree, uniform(40.0, 320.0), angle(crown, distance), -angle(kEyeHeight, distance),
                angle(trunk + crown - kEyeHeight, distance), 0.0, angle(uniform(0.15, 0.35), distance),
                {0.45f, 0.8f, 0.35f}, 0, 0, std::uint32_t(random()), 0.0f, 0.0};
        t.extra = angle(crown * uniform(0.8, 1.3), distance);
        if (!free(t.yaw, t.reach()))
            continue;
        t.yaw = wrap(t.yaw);
        things_.push_back(t);
        ++i;
    }
    // Telegraph posts along a road all the way round, and the landmark post.
    for (double yaw = 53.0; yaw < 318.0; yaw += uniform(4.0, 9.0)) {
        const double distance = uniform(12.0, 35.0);
        const double height = uniform(6.0, 8.5);
        things_.push_back({Thing::Post, wrap(yaw), angle(0.13, distance), -angle(kEyeHeight, distance),
                           angle(height - kEyeHeight, distance), angle(0.9, distance), 0.0,
                           {0.6f, 0.5f, 0.4f}, 0, 0, std::uint32_t(random()), 0.0f, 0.0});
    }
    things_.push_back({Thing::Post, landmarkPost().yawDegrees, angle(0.15, 10.0), -angle(kEyeHeight, 10.0),
                       landmarkPostTopPitch(), 0.0, 0.0, {0.6f, 0.5f, 0.4f}, 0, 0, 7u, 0.0f, 0.0});

    // Nearest first: the first thing hit in a bucket is the one in front.
    std::stable_sort(things_.begin(), things_.end(), [](const Thing& a, const Thing& b) { return a.base < b.base; });
    for (Thing& t : things_) {
        t.light = sunlit(t.yaw, sunPlace_.yawDegrees);
        t.highest = t.top + (t.kind == Thing::Tree ? 1.6 * t.extra : t.kind == Thing::Building ? t.extra : 0.0);
    }
    buckets_.assign(kBuckets, {});
    for (std::size_t i = 0; i < things_.size(); ++i) {
        const Thing& t = things_[i];
        const int first = int(std::floor((t.yaw - t.reach() + 180.0) * kBucketsPerDegree));
        const int last = int(std::floor((t.yaw + t.reach() + 180.0) * kBucketsPerDegree));
        for (int b = first; b <= last; ++b)
            buckets_[(b % kBuckets + kBuckets) % kBuckets].push_back(static_cast<std::uint16_t>(i));
    }
}

World::Detail World::detailFor(double footprintDegrees) const
{
    Detail detail{};
    detail.footprintDegrees = std::max(0.0, footprintDegrees);
    for (int layer = 0; layer < 4; ++layer) {
        const double ratio = footprintDegrees / Texture::kTexel[layer];
        const int level = ratio <= 1.0 ? 0 : int(std::floor(std::log2(ratio) + 0.5));
        detail.level[layer] = std::clamp(level, 0, Texture::kLevels - 1);
        detail.scale[layer] = 1.0 / (Texture::kTexel[layer] * double(1 << detail.level[layer]));
    }
    return detail;
}


World::Column World::column(double yawDegrees, const Detail& detail) const
{
    return column(yawDegrees, detail, true);
}

World::Column World::column(double yawDegrees, const Detail& detail, bool withDirection) const
{
    Column c;
    c.yawDegrees = yawDegrees;
    c.sinYaw = withDirection ? std::sin(yawDegrees / kDegrees) : 0.0;
    c.cosYaw = withDirection ? std::cos(yawDegrees / kDegrees) : 1.0;
    for (int layer = 0; layer < 4; ++layer)
        texture_->placeU(yawDegrees + 180.0, detail.scale[layer], detail.level[layer], c.layer[layer]);
    c.bucket = std::clamp(int((yawDegrees + 180.0) * kBucketsPerDegree), 0, kBuckets - 1);
    // The pitches where the things standing at exactly this yaw are, and the house scene's.
    c.thingsLow = 90.0;
    c.thingsHigh = -90.0;
    for (const std::uint16_t index : buckets_[c.bucket]) {
        const Thing& t = things_[index];
        if (std::abs(yawOffset(yawDegrees, t.yaw)) < t.reach()) {
            c.thingsLow = std::min(c.thingsLow, t.base);
            c.thingsHigh = std::max(c.thingsHigh, t.highest);
        }
    }
    c.houseLow = 90.0;
    c.houseHigh = -90.0;
    auto cover = [&c](double low, double high) {
        c.houseLow = std::min(c.houseLow, low);
        c.houseHigh = std::max(c.houseHigh, high);
    };
    const double fromHouse = std::abs(yawDegrees);
    if (fromHouse <= 7.0)
        cover(-4.5, 3.0);  // the front
    if (fromHouse <= 8.0)
        cover(3.0, 3.0 + 5.5 * (1.0 - fromHouse / 8.0));  // the roof
    const double fromTree = yawDegrees + 22.0;
    if (fromTree * fromTree < 1.4 * 81.0) {  // the crown
        const double half = std::sqrt(1.4 * 81.0 - fromTree * fromTree);
        cover(7.0 - half, 7.0 + half);
    }
    if (std::abs(fromTree) < 0.6)
        cover(-4.5, 7.0);  // the trunk
    // A hair wider, so rounding never loses an edge; the scene itself decides.
    c.houseLow = std::max(c.houseLow - 1e-9, -4.5);
    c.houseHigh = std::min(c.houseHigh + 1e-9, 17.0);
    c.hillTop = std::clamp(0.9 + 1.1 * noise(0, c, 37.0) + 0.35 * noise(1, c, 91.0) + 0.06 * noise(3, c, 29.0),
                           0.1, kHighestHill);
    c.hillLight = 0.8f + 0.3f * sunlit(yawDegrees, sunPlace_.yawDegrees);
    c.footprintDegrees = detail.footprintDegrees;
    return c;
}

[[gnu::always_inline]] inline float World::noise(int layer, const Column& column, double pitch, double offset) const
{
    return texture_->sample(column.layer[layer], pitch + offset);
}

Radiance World::radiance(const Ray& ray, const Detail& detail) const
{
    // The ray brings its own direction: the column's sine and cosine of the yaw are not needed.
    return radiance(column(ray.yawDegrees, detail, false), ray);
}

Radiance World::radiance(const Column& column, const Ray& ray) const
{
    return at(column, ray.pitchDegrees, ray.x, ray.y, ray.z);
}

// A picture's rows come through here: with the lookups below inlined, on processors with AVX2 the
// whole path is built a second time for them, taken when the program starts. Multiplies and adds
// are never fused in this file, so both give the same picture. The ThreadSanitizer build keeps one
// path: the choice is made while the program is loaded, before that checker's runtime is ready, and
// its checked code would crash there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void World::radiance(const Column* columns, const double* pitches, const float* sinPitches, const float* cosPitches,
                     int count, float* red, float* green, float* blue) const
{
    for (int i = 0; i < count; ++i) {
        const Column& column = columns[i];
        const double cosPitch = cosPitches[i];
        const Radiance value = at(column, pitches[i], column.sinYaw * cosPitch, sinPitches[i], column.cosYaw * cosPitch);
        red[i] = value.r;
        green[i] = value.g;
        blue[i] = value.b;
    }
}

// Along the direction (x, y, z), a unit vector, whose yaw is the column's and pitch `pitch`.
[[gnu::always_inline]] inline Radiance World::at(const Column& column, double pitch, double x, double y, double z) const
{
    Radiance result;
    // Most directions meet neither the house nor a thing: ruled out here, without a call.
    if (pitch >= column.houseLow && pitch <= column.houseHigh && houseScene(column, pitch, result))
        return result;
    if (pitch >= column.thingsLow && pitch < column.thingsHigh && thing(column, pitch, result))
        return result;
    if (pitch < -0.25)
        return ground(column, pitch);
    if (pitch < column.hillTop)
        return hills(column, pitch);
    return sky(column, pitch, x, y, z);
}

// The house, its tree, in their own shade against the sun; what they stand on is the ground's.
bool World::houseScene(const Column& column, double pitch, Radiance& result) const
{
    const double yaw = column.yawDegrees;
    if (std::abs(yaw) > 38.0 || pitch < -4.5 || pitch > 17.0)
        return false;
    if (std::abs(yaw) <= 7.0 && pitch < 3.0) {
        Rgb c;
        if (std::abs(yaw) < 1.0 && pitch < -1.3)
            c = Rgb{0.8f, 0.8f, 0.85f} * 1.0f;  // the open door, the darkest place in the world
        else if (yaw >= -5.5 && yaw < -3.5 && pitch >= -1.0 && pitch < 1.2)
            c = Rgb{1.4f, 1.0f, 0.55f} * 45.0f;  // a lamp behind the window
        else if (yaw >= 3.5 && yaw < 5.5 && pitch >= -1.0 && pitch < 1.2)
            c = Rgb{0.7f, 0.75f, 0.8f} * 2.0f;
        else
            c = Rgb{0.95f, 0.88f, 0.8f} * (14.0f * (0.7f + 0.3f * surface(column, pitch, 50)));
        result = out(c);
        return true;
    }
    if (std::abs(yaw) <= 8.0 && pitch >= 3.0 && pitch < 3.0 + 5.5 * (1.0 - std::abs(yaw) / 8.0)) {
        const float tiles = std::fmod((pitch - 3.0) / 0.28, 1.0) < 0.15 ? 0.6f : 1.0f;
        result = out(Rgb{1.2f, 0.55f, 0.45f}
                     * (180.0f * tiles * (0.9f + 0.1f * noise(1, column, pitch, 70) + 0.1f * noise(3, column, pitch))));
        return true;
    }
    const double dx = yaw + 22.0;
    const double dy = pitch - 7.0;
    const double d2 = (dx * dx + dy * dy) / 81.0;
    if (d2 < 1.4) {
        const float edge = 0.3f * noise(1, column, pitch, 90) + 0.12f * noise(2, column, pitch, 90);
        const float leaf = 0.5f + 0.5f * noise(2, column, pitch, 20) + 0.3f * noise(3, column, pitch, 20);
        if (d2 < 1.0 + edge && leaf < 1.05f) {  // where the leaves are thinnest the sky shows through
            result = out(Rgb{0.45f, 0.8f, 0.35f} * (3.0f + 3.0f * surface(column, pitch, 20)));
            return true;
        }
    }
    if (std::abs(dx) < 0.6 && pitch < 7.0) {
        result = out(Rgb{0.7f, 0.55f, 0.4f} * (3.0f * (0.9f + 0.2f * noise(2, column, pitch, 30))));
        return true;
    }
    return false;
}

bool World::thing(const Column& column, double pitch, Radiance& result) const
{
    const double yaw = column.yawDegrees;
    for (const std::uint16_t index : buckets_[column.bucket]) {
        const Thing& t = things_[index];
        if (pitch < t.base)
            break;  // the rest are farther: their feet are higher still
        if (pitch >= t.highest)
            continue;
        const double dx = yawOffset(yaw, t.yaw);
        if (std::abs(dx) >= t.reach())
            continue;
        const float light = t.light;
        switch (t.kind) {
        case Thing::Building: {
            if (std::abs(dx) > t.halfWidth)
                break;
            if (pitch >= t.top) {
                if (pitch >= t.top + t.extra * (1.0 - std::abs(dx) / t.halfWidth))
                    break;
                const float shade = 0.9f + 0.15f * noise(2, column, pitch, 40);
                result = out(Rgb{0.7f, 0.45f, 0.4f} * ((30.0f + 120.0f * light) * shade));
                return true;
            }
            const double u = (dx + t.halfWidth) / (2.0 * t.halfWidth) * t.columns;
            const double v = (pitch - t.base) / (t.top - t.base) * t.rows;
            const double fu = u - std::floor(u);
            const double fv = v - std::floor(v);
            if (fu > 0.25 && fu < 0.75 && fv > 0.3 && fv < 0.75) {
                const float h = hash01(std::uint32_t(u), std::uint32_t(v), t.seed);
                result = out(h < 0.06f ? Rgb{1.4f, 1.0f, 0.55f} * 45.0f : Rgb{0.7f, 0.75f, 0.8f} * (3.0f + 6.0f * h));
                return true;
            }
            result = out(t.colour * ((12.0f + 170.0f * light) * (0.6f + 0.4f * surface(column, pitch, 10))));
            return true;
        }
        case Thing::Tree: {
            const double dy = pitch - t.top;
            const double e = (dx * dx) / (t.halfWidth * t.halfWidth) + (dy * dy) / (t.extra * t.extra);
            if (e < 1.5) {
                const double offset = double(t.seed % 997);
                const float edge = 0.3f * noise(1, column, pitch, offset) + 0.12f * noise(2, column, pitch, offset);
                const float leaf = 0.5f + 0.5f * noise(2, column, pitch, offset + 7)
                                   + 0.3f * noise(3, column, pitch, offset + 7);
                if (e < 1.0 + edge && leaf < 1.05f) {
                    result = out(t.colour * ((6.0f + 60.0f * light) * (0.5f + 0.5f * surface(column, pitch, offset))));
                    return true;
                }
            }
            if (std::abs(dx) < t.trunk && pitch < t.top) {
                result = out(Rgb{0.7f, 0.55f, 0.4f} * ((3.0f + 30.0f * light) * (0.9f + 0.2f * noise(2, column, pitch, 30))));
                return true;
            }
            break;
        }
        case Thing::Post: {
            const bool pole = std::abs(dx) < t.halfWidth && pitch < t.top;
            const bool arm = std::abs(dx) < t.extra && pitch < t.top - 0.3 * t.halfWidth && pitch > t.top - 1.2 * t.halfWidth;
            if (!pole && !arm)
                break;
            result = out(t.colour * ((8.0f + 40.0f * light) * (0.9f + 0.15f * noise(2, column, pitch, 60))));
            return true;
        }
        }
    }
    return false;
}

// Surface detail at every scale down to the finest layer: a broad mottle, and small dark and
// bright spots (stones, tufts, leaves) whose sharp edges give features at any lens.
[[gnu::always_inline]] inline float World::surface(const Column& column, double pitch, double offset) const
{
    const float middle = noise(1, column, pitch, offset);
    const float fine = noise(2, column, pitch, offset);
    float v = 1.0f + 0.45f * middle + 0.45f * fine;
    // The broader layer moves the spots' threshold, so the fine layer's repeats never look alike.
    const float shift = 0.35f * middle;
    v *= 1.0f - 0.6f * smoothstepOver(0.3f + shift, 10.0f, fine);
    v *= 1.0f + 0.8f * smoothstepOver(0.3f - shift, 10.0f, -fine);
    return std::max(v, 0.05f);
}

[[gnu::always_inline]] inline Radiance World::hills(const Column& column, double pitch) const
{
    const float texture = (0.8f + 0.3f * noise(0, column, pitch, 500)) * surface(column, pitch, 500);
    // Haze: the far edge is paler, nearer slopes darker and greener.
    const float haze = static_cast<float>(std::clamp((pitch + 0.25) / (column.hillTop + 0.25), 0.0, 1.0));
    const Rgb colour = mix(Rgb{0.55f, 0.8f, 0.5f}, Rgb{0.7f, 0.8f, 1.0f}, 0.3f + 0.5f * haze);
    return out(colour * (90.0f * texture * column.hillLight));
}

[[gnu::always_inline]] inline Radiance World::ground(const Column& column, double pitch) const
{
    const double yaw = column.yawDegrees;
    const float fields = noise(0, column, pitch * 1.5, 300);
    const float texture = surface(column, pitch, 300);
    Rgb c = mix(Rgb{0.8f, 1.0f, 0.5f}, Rgb{1.1f, 0.95f, 0.7f}, smoothstep(-0.2f, 0.3f, fields))
            * (100.0f * (0.95f + 0.2f * fields) * texture);

    if (std::abs(yaw) < 40.0) {
        if (pitch < -4.5) {  // a dirt path from the door towards the viewer
            const double t = (-4.5 - pitch) / 40.0;
            if (std::abs(yaw - 14.0 * t * t) < 0.8 + 18.0 * t)
                c = Rgb{1.1f, 0.95f, 0.75f} * (160.0f * (0.9f + 0.15f * noise(2, column, pitch, 310)));
        }
        const double tx = (yaw + 14.0) / 10.0;
        const double ty = (pitch + 10.0) / 3.0;
        if (tx * tx + ty * ty < 1.0)
            c = c * 0.05f;  // the tree's shadow
        if (pitch >= -7.5 && pitch < -4.5 && yaw >= -5.0 && yaw < 9.0)
            c = c * 0.06f;  // the house's shadow
    }
    return out(c);
}

[[gnu::always_inline]] inline Radiance World::sky(const Column& column, double pitch, double x, double y, double z) const
{
    const float t = static_cast<float>(std::clamp(1.0 - pitch * (1.0 / 90.0), 0.0, 1.0));  // 1 at the horizon
    Rgb c = Rgb{0.45f + 0.4f * t, 0.7f + 0.22f * t, 1.35f - 0.25f * t} * (350.0f + 850.0f * t * t);

    if (pitch > 1.0 && pitch < 70.0) {
        const float broad = noise(0, column, pitch * 2.5, 200);
        if (broad > -0.1f) {  // the finer layers seldom lift less than this into a cloud
            const float middle = noise(1, column, pitch * 1.5, 200);
            const float shape = broad + 0.3f * middle + 0.12f * noise(2, column, pitch, 200);
            const float density = smoothstepOver(0.2f, 1.0f / 0.3f, shape) * smoothstepOver(1.0f, 0.2f, float(pitch));
            if (density > 0.0f) {
                const float body = 0.75f - 0.25f * middle;
                c = mix(c, Rgb{1.0f, 1.0f, 1.0f} * (2200.0f * body), density);
            }
        }
    }

    const double cx = x - sunDirection_.x;
    const double cy = y - sunDirection_.y;
    const double cz = z - sunDirection_.z;
    const double chord = std::sqrt(cx * cx + cy * cy + cz * cz);
    // A sample covers its footprint, as a sensor's pixel does: where the disc's edge crosses it,
    // it takes the share of the disc it holds. A sampled hard edge held 0.86 to 1.20 of the
    // disc's light, by where the disc falls between samples.
    const double spread = 0.5 * column.footprintDegrees / kDegrees;
    // The share falls linearly across the footprint; centred a little inside the edge, as a ring
    // further out holds more sky than one further in, it sums to the disc's whole light.
    const double edge = std::sqrt(std::max(0.0, sunDiscChord_ * sunDiscChord_ - spread * spread / 3.0));
    const Rgb disc = Rgb{1.0f, 0.97f, 0.9f} * 1.0e6f;
    if (chord < edge - spread)
        return out(disc);
    // The glare: a halo falling off over 0.45 degrees from the disc's edge and a wider one over
    // 4.5 degrees; the first is the second's tenth power, so one exponential serves both. Beyond
    // 12 degrees the halo is far below the sky's last digit (and would sink into slow denormals).
    const float d = static_cast<float>(std::max(chord, sunDiscChord_) * kDegrees);  // the angle from the sun's centre, near enough
    const float wide = std::exp(-d / 4.5f);
    const float wide2 = wide * wide;
    const float halo = d < 12.0f ? haloAtEdge_ * ((wide2 * wide2) * (wide2 * wide2) * wide2) : 0.0f;
    const float glare = halo + 1200.0f * wide;
    const Rgb around = c + Rgb{1.0f, 0.9f, 0.75f} * glare;
    if (chord < edge + spread)
        return out(mix(around, disc, static_cast<float>((edge + spread - chord) / (2.0 * spread))));
    return out(around);
}

}  // namespace quorbel::sim
