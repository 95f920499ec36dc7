#pragma once
// The overlap of each pair of neighbouring stacks seen through one rectilinear view looking
// along its middle. Remapped into it from the head's positions, both middle pictures draw a
// feature at the same size and slant, where each picture's own perspective stretches and shears
// it differently: the finder then places the feature alike in both. Its points in the view are
// mapped back through the same geometry, exactly, into the pictures.

#include "stitch/HuginProject.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace quorbel::stitch {

struct OverlapView {
    int first = 0, second = 0;                     // the stacks
    std::array<double, 3> right{}, up{}, ahead{};  // the view's axes, in the layout's directions
    double focal = 0;                              // pixels
    int width = 0, height = 0;

    // Where a point of the view looks, and where a direction falls in it; coordinates are
    // continuous, pixel i spanning i..i+1. nullopt behind the view.
    std::array<double, 3> directionAt(double x, double y) const;
    std::optional<std::pair<double, double>> pixelOf(const std::array<double, 3>& direction) const;
    double hfovDegrees() const;
};

// One view for each pair of neighbouring stacks whose pictures overlap, wide and high enough to
// hold all of the overlap (at most 45 degrees either side of its middle), at the pictures' scale.
std::vector<OverlapView> overlapViews(const shoot::ProjectLayout& layout);

// Stack `stack`'s middle picture remapped into the view (bicubic), transparent where it does
// not reach.
QImage remapIntoView(const shoot::ProjectLayout& layout, const OverlapView& view, int stack, const QImage& picture);

// The finder's project for the view's two remapped pictures, both where the view looks.
QByteArray overlapViewProject(const OverlapView& view, const QString& firstPicture, const QString& secondPicture);

// The points the finder wrote between the view's two pictures (Hugin's coordinates, a pixel's
// centre at a whole number), in the two stacks' middle pictures: numbered by stack, as the
// finder numbers the middles. Points within one picture or falling outside either are dropped.
std::vector<shoot::ControlPoint> pointsFromView(const shoot::ProjectLayout& layout, const OverlapView& view,
                                                const std::vector<shoot::ControlPoint>& found);

}  // namespace quorbel::stitch
