#pragma once
// Chooses the panoramic head once at start-up: the simulated, motorised one with the simulated
// camera, the one turned by hand with a real camera.

#include "head/PanoramicHead.h"

#include <chrono>
#include <memory>

namespace quorbel::sim {
class SimulatedOptics;
}

namespace quorbel::head {

struct HeadOptions {
    sim::SimulatedOptics* simulatedOptics = nullptr;  // the simulated camera's; null with a real camera
    std::chrono::milliseconds simPerPosition{500};    // the simulated head's time per position moved
};

std::shared_ptr<PanoramicHead> createHead(const HeadOptions& options);

}  // namespace quorbel::head
