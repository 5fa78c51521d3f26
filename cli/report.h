#pragma once
#include <string>

#include "tolvane/analyze.h"

namespace tolvane::cli {

// The tempo as the app shows it: rounded to 0.01, no decimals when whole, else exactly two
// (127.5 → "127.50", 119.996 → "120").
std::string shownTempo(double bpm);

// A file name as text output shows it: control characters and bytes that are not UTF-8 are
// escaped (\n, \t, \r, \xHH), so a name can neither split a line nor send a terminal
// commands; every other character is kept.
std::string shownName(const std::string& name);

// One human-readable line (without the newline) for a file's result.
std::string resultLine(const std::string& name, const AnalysisResult& result);

// The line (without the newline) that reports a file's failure on standard error.
std::string errorLine(const std::string& name, const std::string& error);

// One JSON object (without the newline) for a file's result or its error. JSON is UTF-8
// whatever the name: bytes that are not UTF-8 become U+FFFD in "file", and "fileHex" then
// gives the name's exact bytes.
std::string resultJson(const std::string& name, const AnalysisResult& result);
std::string errorJson(const std::string& name, const std::string& error);

}  // namespace tolvane::cli
