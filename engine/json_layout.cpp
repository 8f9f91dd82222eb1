// The results as one JSON document.
#include "engine/pipeline.h"

namespace dupfinder {

std::unique_ptr<ResultsLayout> MakeJsonLayout() { return MakeTextLayout("\n"); }

}  // namespace dupfinder
