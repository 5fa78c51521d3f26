#include "report.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tolvane::cli {
namespace {

// Confidence words as the app shows them; the word follows the unrounded value.
constexpr double kHighConfidence = 0.7;
constexpr double kMediumConfidence = 0.45;

// Shortest text that reads back as the same double (127.5, 60, 0.034829931972789115).
std::string shortest(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// Rounds to 0.01 with halves upward, as the app does before showing a tempo.
double roundToHundredths(double value) {
  return std::floor(value * 100 + 0.5) / 100;
}

std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::string confidenceText(double confidence) {
  const char* word = confidence >= kHighConfidence     ? "High"
                     : confidence >= kMediumConfidence ? "Medium"
                                                       : "Low";
  return fixed(std::round(confidence * 100), 0) + "% (" + word + ")";
}

std::string jsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

}  // namespace

std::string shownTempo(double bpm) {
  const double shown = roundToHundredths(bpm);
  return fixed(shown, shown == std::floor(shown) ? 0 : 2);
}

std::string resultLine(const std::string& name, const AnalysisResult& result) {
  std::string line = name + ": " + shownTempo(result.bpm) + " BPM";
  line += "  confidence " + confidenceText(result.confidence);
  line += "  downbeat " + std::to_string(result.downbeat);
  line += "  beat offset " + fixed(result.beatOffsetS, 3) + " s";
  if (result.snapped) line += "  snapped to " + std::to_string(result.snapped->bars) + " bars";
  if (!result.alternatives.empty()) {
    line += "  also ";
    for (std::size_t i = 0; i < result.alternatives.size(); ++i) {
      if (i > 0) line += ", ";
      line += shortest(result.alternatives[i]);
    }
    line += " BPM";
  }
  if (result.nonFiniteSamples > 0) {
    line += "  " + std::to_string(result.nonFiniteSamples) + " non-finite sample";
    line += result.nonFiniteSamples == 1 ? " read as silence" : "s read as silence";
  }
  return line;
}

std::string resultJson(const std::string& name, const AnalysisResult& result) {
  std::string json = "{\"file\":" + jsonString(name);
  json += ",\"tempo\":" + shortest(roundToHundredths(result.bpm));
  json += ",\"bpm\":" + shortest(result.bpm);
  json += ",\"beatOffset\":" + shortest(result.beatOffsetS);
  json += ",\"downbeat\":" + std::to_string(result.downbeat);
  json += ",\"confidence\":" + shortest(result.confidence);
  json += ",\"snapped\":";
  if (result.snapped) {
    json += "{\"beats\":" + std::to_string(result.snapped->beats);
    json += ",\"bars\":" + std::to_string(result.snapped->bars) + "}";
  } else {
    json += "null";
  }
  json += ",\"alternatives\":[";
  for (std::size_t i = 0; i < result.alternatives.size(); ++i) {
    if (i > 0) json += ',';
    json += shortest(result.alternatives[i]);
  }
  json += "],\"nonFiniteSamples\":" + std::to_string(result.nonFiniteSamples);
  return json + "}";
}

std::string errorJson(const std::string& name, const std::string& error) {
  return "{\"file\":" + jsonString(name) + ",\"error\":" + jsonString(error) + "}";
}

}  // namespace tolvane::cli
