// Sizes the exports share for the texts a caller passes, as the public records hold them.
#pragma once

#include <cstddef>

#include "ruvoapi.h"

namespace ruvo {

// An exchange or commodity name: ten bytes and the terminating zero.
inline constexpr std::size_t kNameCapacity = 11;
static_assert(kNameCapacity == sizeof(ExchangeStruct::Name));
// A contract date: fifty bytes and the terminating zero.
inline constexpr std::size_t kDateCapacity = 51;
static_assert(kDateCapacity == sizeof(ContractStruct::ContractDate));

}  // namespace ruvo
