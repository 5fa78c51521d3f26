#include "report.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tolvane::cli {
namespace {

// Confidence words as the app shows them; the word follows the unrounded value.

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

// Length of the well-formed UTF-8 sequence at text[at], or 0 when the byte there does not
// start one (stray continuation bytes, overlong forms, surrogates, beyond U+10FFFF).
std::size_t utf8Length(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // allowed range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
  }
  return length;
}

bool isValidUtf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8Length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string hexByte(unsigned char c) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\x%02x", c);
  return escape;
}

// JSON text is UTF-8: a byte that is not part of well-formed UTF-8 becomes U+FFFD.
std::string jsonString(const std::string& text) {
  std::string quoted = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8Length(text, at);
    const auto c = static_cast<unsigned char>(text[at]);
    if (length == 0) {
      quoted += "\xef\xbf\xbd";
      ++at;
      continue;
    }
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
    } else {
      quoted.append(text, at, length);
    }
    at += length;
  }
  return quoted + "\"";
}

// The "file" member, and with a name that is not UTF-8 also "fileHex": the name's bytes in
// hex, so that a script can still open exactly that file.
std::string jsonFile(const std::string& name) {
  std::string json = "\"file\":" + jsonString(name);
  if (!isValidUtf8(name)) {
    json += ",\"fileHex\":\"";
    for (const unsigned char c : name) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", c);
      json += digits;
    }
    json += '"';
  }
  return json;
}

}  // namespace

std::string shownTempo(double bpm) {
  const double shown = roundToHundredths(bpm);
  return fixed(shown, shown == std::floor(shown) ? 0 : 2);
}

std::string shownName(const std::string& name) {
  std::string shown;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = utf8Length(name, at);
    const auto c = static_cast<unsigned char>(name[at]);
    // C1 controls (U+0080..U+009F) are two bytes in UTF-8, and some terminals obey them too.
    const bool c1 = length == 2 && c == 0xc2 && static_cast<unsigned char>(name[at + 1]) < 0xa0;
    if (length == 0 || c1) {
      shown += hexByte(c);
      if (c1) shown += hexByte(static_cast<unsigned char>(name[at + 1]));
      at += c1 ? 2 : 1;
    } else if (c == '\n') {
      shown += "\\n";
      ++at;
    } else if (c == '\t') {
      shown += "\\t";
      ++at;
    } else if (c == '\r') {
      shown += "\\r";
      ++at;
    } else if (c < 0x20 || c == 0x7f) {
      shown += hexByte(c);
      ++at;
    } else {
      shown.append(name, at, length);
      at += length;
    }
  }
  return shown;
}

std::string resultLine(const std::string& name, const AnalysisResult& result) {
  std::string line = shownName(name) + ": " + shownTempo(result.bpm) + " BPM";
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
  std::string json = "{";
  json += jsonFile(name);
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
  // Appended piece by piece: GCC 12 warns falsely about "literal" + std::string here.
  std::string json = "{";
  json += jsonFile(name);
  json += ",\"error\":";
  json += jsonString(error);
  return json + "}";
}

std::string errorLine(const std::string& name, const std::string& error) {
  return "tolvane-bpm: " + shownName(name) + ": " + error;
}

}  // namespace tolvane::cli
