#include "tolvane/analyze.h"

namespace tolvane {

// Placeholder until the analysis stages land: every request fails cleanly.
AnalysisOutcome analyze(const AnalysisRequest&) {
  return AnalysisOutcome{std::nullopt, "The tempo analysis is not built yet"};
}

}  // namespace tolvane
