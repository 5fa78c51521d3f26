#pragma once
#include <string>

#include "tolvane/analyze.h"

namespace tolvane::cli {

// The tempo as the app shows it: rounded to 0.01, no decimals when whole, else exactly two
// (127.5 → "127.50", 119.996 → "120").
std::string shownTempo(double bpm);

// One human-readable line (without the newline) for a file's result.
std::string resultLine(const std::string& name, const AnalysisResult& result);

// One JSON object (without the newline) for a file's result or its error.
std::string resultJson(const std::string& name, const AnalysisResult& result);
std::string errorJson(const std::string& name, const std::string& error);

}  // namespace tolvane::cli
