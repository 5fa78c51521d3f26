/*
 * Pins the exact text that report.h's functions produce, for people and for scripts, by comparing
 * whole strings where it can. One sample result feeds both the line and the JSON tests, which
 * change single fields to reach the other branches. The name tests use raw bytes, since text
 * output escapes a malformed name while JSON replaces its bad bytes and adds them in hex.
 */
#include "report.h"

#include <gtest/gtest.h>

namespace tolvane::cli {
namespace {

TEST(ShownTempo, RoundsToHundredthsAndDropsDecimalsOnlyWhenWhole) {
  const struct {
    double bpm;
    const char* shown;
  } cases[] = {
      {120.0, "120"},    {127.5, "127.50"}, {127.504, "127.50"}, {127.506, "127.51"},
      {119.996, "120"},  {99.9951, "100"},  {63.75, "63.75"},    {174.0001, "174"},
      {40.125, "40.13"}, {250.0, "250"},
  };
  for (const auto& c : cases) EXPECT_EQ(shownTempo(c.bpm), c.shown) << c.bpm;
}

// Confidence 0.6949 lies just under the 0.7 limit, so it reads 69% and Medium. nonFiniteSamples
// keeps its default of 0, which leaves that part out of the line.
AnalysisResult sampleResult() {
  return AnalysisResult{.bpm = 127.5,
                        .beatOffsetS = 0.0348,
                        .downbeat = 2,
                        .confidence = 0.6949,
                        .snapped = LoopSnap{.beats = 32, .bars = 8},
                        .alternatives = {63.75, 255, 85}};
}

TEST(ResultLine, ShowsEveryFieldTheWayTheAppWordsIt) {
  EXPECT_EQ(resultLine("a.wav", sampleResult()),
            "a.wav: 127.50 BPM  confidence 69% (Medium)  downbeat 2  beat offset 0.035 s"
            "  snapped to 8 bars  also 63.75, 255, 85 BPM");
  AnalysisResult plain = sampleResult();
  plain.snapped.reset();
  plain.alternatives.clear();
  // Exactly kHighConfidence: the limit itself counts as High.
  plain.confidence = 0.7;
  EXPECT_EQ(resultLine("b.flac", plain),
            "b.flac: 127.50 BPM  confidence 70% (High)  downbeat 2  beat offset 0.035 s");
  plain.nonFiniteSamples = 1;
  EXPECT_EQ(resultLine("c.wav", plain),
            "c.wav: 127.50 BPM  confidence 70% (High)  downbeat 2  beat offset 0.035 s"
            "  1 non-finite sample read as silence");
  plain.nonFiniteSamples = 3;
  EXPECT_NE(resultLine("c.wav", plain).find("  3 non-finite samples read as silence"),
            std::string::npos);
}

TEST(ResultJson, KeepsFullPrecisionAndEscapesTheName) {
  AnalysisResult result = sampleResult();
  // Tells the two tempo members apart: "tempo" is rounded to 120.05, while "bpm" keeps the digits
  // needed to read back the same double.
  result.bpm = 120.04999999999998;
  EXPECT_EQ(resultJson("say \"hi\"\\\n.wav", result),
            R"({"file":"say \"hi\"\\\u000a.wav","tempo":120.05,"bpm":120.04999999999998,)"
            R"("beatOffset":0.0348,"downbeat":2,"confidence":0.6949,)"
            R"("snapped":{"beats":32,"bars":8},"alternatives":[63.75,255,85],)"
            R"("nonFiniteSamples":0})");
  result.snapped.reset();
  result.alternatives.clear();
  result.nonFiniteSamples = 7;
  EXPECT_NE(resultJson("x", result)
                .find(R"("snapped":null,"alternatives":[],"nonFiniteSamples":7})"),
            std::string::npos);
  EXPECT_EQ(errorJson("x.wav", "cannot decode: Format not recognised"),
            R"({"file":"x.wav","error":"cannot decode: Format not recognised"})");
}

// Malformed bytes are escaped one at a time. After 0xed the second byte may be at most 0x9f, so
// the surrogate's 0xa0 is refused and its three bytes appear as three escapes. The cut name ends
// one byte before its three-byte sequence is complete.
TEST(ShownName, EscapesWhatATerminalWouldObeyAndKeepsTheRest) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"plain.wav", "plain.wav"},
      {"caf\xc3\xa9 \xe2\x99\xa9.wav", "caf\xc3\xa9 \xe2\x99\xa9.wav"},  // UTF-8 stays
      {"a\nb\tc\rd.wav", "a\\nb\\tc\\rd.wav"},
      {"\x1b[2J\x07\x7f.wav", "\\x1b[2J\\x07\\x7f.wav"},
      {"csi\xc2\x9b.wav", "csi\\xc2\\x9b.wav"},  // U+009B, a C1 control
      {"caf\xe9.wav", "caf\\xe9.wav"},              // Latin-1, not UTF-8
      {"\xed\xa0\x80\xc0\xaf", "\\xed\\xa0\\x80\\xc0\\xaf"},  // a surrogate, an overlong "/"
      {"cut\xe2\x99", "cut\\xe2\\x99"},          // a sequence cut short
  };
  for (const auto& c : cases) EXPECT_EQ(shownName(c.name), c.shown) << c.name;
  // Only the name goes through the escaping; the error text is appended as it is.
  EXPECT_EQ(errorLine("a\nb.wav", "no such file"), "tolvane-bpm: a\\nb.wav: no such file");
}

TEST(ResultJson, IsUtf8WhateverTheNameAndKeepsItsBytes) {
  EXPECT_EQ(errorJson("caf\xe9.wav", "no such file"),
            "{\"file\":\"caf\xef\xbf\xbd.wav\",\"fileHex\":\"636166e92e776176\","
            "\"error\":\"no such file\"}");
  // Well-formed UTF-8 passes through unchanged and brings no "fileHex".
  EXPECT_EQ(errorJson("caf\xc3\xa9.wav", "x"), "{\"file\":\"caf\xc3\xa9.wav\",\"error\":\"x\"}");
  const std::string json = resultJson("\xff", sampleResult());
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(json.rfind("{\"file\":\"\xef\xbf\xbd\",\"fileHex\":\"ff\",\"tempo\":127.5,", 0), 0u) << json;
}

}  // namespace
}  // namespace tolvane::cli
