#pragma once
// The world the simulated camera stands in: linear radiance over the whole sphere, the same on
// every run. Yaw 0 is the centre of the world's panorama and grows to the right; pitch is up
// positive. Around yaw 0 stand a house with a lit window and an open door, a tree and a path;
// all the way round, hills, buildings, trees, posts, clouds and textured ground, with detail at
// every scale down to a few thousandths of a degree. The sun is the brightest thing in it, the
// inside of the open door the darkest, more than 2^17 times darker.
//
// Radiance is in the units the pictures are exposed from (see kExposureScale) and stays below
// 65504, so the whole world fits a half-float image.

#include <cstdint>
#include <memory>
#include <vector>

namespace quorbel::sim {

struct Radiance {
    float r, g, b;
};

// A direction to look up: both angles in degrees (yaw in -180..180) and the same direction as a
// unit vector (x right at yaw 90, y up, z ahead at yaw 0).
struct Ray {
    double yawDegrees;
    double pitchDegrees;
    double x, y, z;
};

Ray rayFromAngles(double yawDegrees, double pitchDegrees);
Ray rayFromVector(double x, double y, double z);  // need not be of unit length

// atan for 0 <= t <= 1 to about 1e-8 radians: a short series after folding onto |z| <= tan(pi/8).
inline double atanUnit(double t)
{
    constexpr double kQuarterPi = 0.78539816339744830962;
    const bool folded = t > 0.41421356237309503;
    const double z = folded ? (t - 1.0) / (t + 1.0) : t;
    const double z2 = z * z;
    const double p = z * (1.0 + z2 * (-1.0 / 3 + z2 * (1.0 / 5 + z2 * (-1.0 / 7 + z2 * (1.0 / 9 + z2 * (-1.0 / 11
                     + z2 * (1.0 / 13 + z2 * (-1.0 / 15 + z2 / 17))))))));
    return folded ? kQuarterPi + p : p;
}

// atan2 in degrees, to about 1e-6 degrees and faster than the library's; inline, as pictures
// take one a pixel.
inline double atan2Degrees(double y, double x)
{
    constexpr double kPi = 3.14159265358979323846;
    const double ax = x < 0.0 ? -x : x;
    const double ay = y < 0.0 ? -y : y;
    if (ax == 0.0 && ay == 0.0)
        return 0.0;
    double a = ay <= ax ? atanUnit(ay / ax) : kPi / 2 - atanUnit(ax / ay);
    if (x < 0.0)
        a = kPi - a;
    return (y < 0.0 ? -a : a) * (180.0 / kPi);
}

// A direction in the world, in degrees.
struct WorldPoint {
    double yawDegrees;
    double pitchDegrees;
};

class World {
public:
    // The one world, under the sun where it stands by default; built on first use, then shared
    // by every thread (it is only read).
    static const World& instance();
    // The same world with the sun placed at `sun` (yaw taken round to -180..180, pitch held to
    // -90..90): built once for each sun, then kept for the whole run.
    static const World& instance(WorldPoint sun);
    static WorldPoint placeableSun(WorldPoint sun);

    // The detail to keep when each sample stands for `footprintDegrees` of the world: texture
    // finer than a sample is averaged away, as a lens and sensor would, rather than aliased.
    // 0 keeps everything.
    struct Detail {
        int level[4];
        double scale[4];
        double footprintDegrees;  // what one sample stands for; the sun's edge is spread over it
    };
    Detail detailFor(double footprintDegrees) const;

    Radiance radiance(const Ray& ray, const Detail& detail) const;

    // All that one yaw's radiance depends on apart from the pitch: a picture looking level, and
    // the exported panorama, keep one yaw down each column, so this is worked out once a column.
    struct Column {
        struct Layer {
            const float* texels;  // the texture at the detail's level, wrapped by one texel
            int size;             // its texels a side
            double scale;         // its texels a degree
            int x0;               // the texel before the yaw
            float tu;             // and the weight of the one after it
        };
        double yawDegrees;
        double sinYaw, cosYaw;
        Layer layer[4];
        int bucket;  // of the things standing at this yaw
        double thingsLow, thingsHigh;  // the pitches between which they stand
        double houseLow, houseHigh;    // and those of the house and its tree
        double hillTop;
        float hillLight;  // how much sun the hills facing the viewer here receive
        double footprintDegrees;  // the detail's
    };
    Column column(double yawDegrees, const Detail& detail) const;
    // The same as radiance(ray, detail) when `column` was made from ray.yawDegrees and `detail`.
    Radiance radiance(const Column& column, const Ray& ray) const;
    // A row of a picture at once, as radiance(columns[i], ray) for the ray of pitch pitches[i]
    // whose sine and cosine are sinPitches[i] and cosPitches[i]; red, green and blue get it.
    void radiance(const Column* columns, const double* pitches, const float* sinPitches, const float* cosPitches,
                  int count, float* red, float* green, float* blue) const;

    // Places tests and benchmarks can look for.
    static WorldPoint sun();             // centre of the disc, about 0.5 degrees across, by default
    WorldPoint sunPlace() const { return sunPlace_; }  // where this world's sun stands
    static double sunRadiusDegrees();
    static WorldPoint deepestShadow();   // inside the open door of the house at yaw 0
    static WorldPoint landmarkPost();    // centre line of a dark post against open sky
    static double landmarkPostTopPitch();  // the post stands from the ground up to here

    World();
    explicit World(WorldPoint sun);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

private:
    struct Texture;
    struct Thing;
    bool houseScene(const Column& column, double pitchDegrees, Radiance& out) const;
    bool thing(const Column& column, double pitchDegrees, Radiance& out) const;
    Column column(double yawDegrees, const Detail& detail, bool withDirection) const;
    Radiance at(const Column& column, double pitchDegrees, double x, double y, double z) const;
    Radiance sky(const Column& column, double pitchDegrees, double x, double y, double z) const;
    Radiance hills(const Column& column, double pitchDegrees) const;
    Radiance ground(const Column& column, double pitchDegrees) const;
    float surface(const Column& column, double pitchDegrees, double offset) const;
    float noise(int layer, const Column& column, double pitchDegrees, double offset = 0) const;

    static std::shared_ptr<const Texture> sharedTexture();

    std::shared_ptr<const Texture> texture_;
    WorldPoint sunPlace_;
    Ray sunDirection_;    // towards the sun's centre
    double sunDiscChord_;  // the straight distance, on the unit sphere, from there to the disc's edge
    float haloAtEdge_;     // the glare's narrow halo at the disc's edge
    std::vector<Thing> things_;
    std::vector<std::vector<std::uint16_t>> buckets_;  // per quarter degree of yaw, nearest thing first
};

// A repeatable value in [0, 1) for integer coordinates: the world's texture and the sensor's noise.
// Inline, as pictures take one a pixel.
inline float hash01(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return static_cast<float>(h) * (1.0f / 4294967296.0f);
}

}  // namespace quorbel::sim
