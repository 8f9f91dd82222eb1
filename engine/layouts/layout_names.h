// Each layout of the results by the name front ends give it.
#pragma once

#include <string_view>

#include "engine/search.h"

namespace dupfinder {

// In this order, the first the default.
struct ResultsFormatName {
    std::string_view Name;
    ResultsFormat Format;
};
inline constexpr ResultsFormatName ResultsFormatNames[] = {
    {"text", ResultsFormat::Text},
    {"json", ResultsFormat::Json},
    {"html", ResultsFormat::Html},
    {"fdupes", ResultsFormat::Fdupes},
    {"csv", ResultsFormat::Csv},
};

}  // namespace dupfinder
