#pragma once
// Chooses the panoramic head once at start-up: the simulated, motorised one with the simulated
// camera, the one turned by hand with a real camera.

#include "head/HeadChoice.h"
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
    // A motorised head on a serial line, when one is chosen; with the simulated camera too, which
    // then looks wherever that head says it stands.
    HeadChoice serial;
};

std::shared_ptr<PanoramicHead> createHead(const HeadOptions& options);
// The head on a serial line the choice names; null when it names none.
std::shared_ptr<PanoramicHead> createSerialHead(const HeadChoice& choice, sim::SimulatedOptics* optics = nullptr);
// True for a head made by createSerialHead.
bool isSerialHead(const PanoramicHead* head);

}  // namespace quorbel::head
