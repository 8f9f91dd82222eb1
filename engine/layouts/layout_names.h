// Each layout of the results by the name front ends give it.
#pragma once

#include <string_view>

#include "engine/named_values.h"
#include "engine/search.h"

namespace dupfinder {

// In this order, the first the default.
using ResultsFormatName = NamedValue<ResultsFormat>;
inline constexpr ResultsFormatName ResultsFormatNames[] = {
    {"text", ResultsFormat::Text},
    {"json", ResultsFormat::Json},
    {"html", ResultsFormat::Html},
    {"fdupes", ResultsFormat::Fdupes},
    {"csv", ResultsFormat::Csv},
};

}  // namespace dupfinder
