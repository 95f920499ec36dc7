#include "head/HeadFactory.h"

#include "head/ManualHead.h"
#include "head/SimulatedHead.h"

namespace quorbel::head {

std::shared_ptr<PanoramicHead> createHead(const HeadOptions& options)
{
    if (options.simulatedOptics != nullptr)
        return std::make_shared<SimulatedHead>(*options.simulatedOptics, options.simPerPosition);
    return std::make_shared<ManualHead>();
}

}  // namespace quorbel::head
