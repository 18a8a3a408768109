// Price stepping: a pure computation, no central object needed (model/pricestep.h).
#include "model/pricestep.h"
#include "ruvoapi.h"

extern "C" {

RV_API double RV_CALL rvPriceStep(double Price, double TickSize, int32_t NumTicks, int32_t TicksPerPoint) {
    return ruvo::PriceStep(Price, TickSize, NumTicks, TicksPerPoint);
}

}  // extern "C"
