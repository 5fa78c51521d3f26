#pragma once
// Turning the leading tempo into the answer: snapping loops to a whole number of bars,
// rounding to a plain value within the measurement's resolution, confidence,
// alternatives, the beat offset in file seconds and the downbeat.
//
// The decisions take their tempo measurement as a function so they can be driven with
// given scores as well as with a real envelope.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "grid_score.h"
#include "metric_level.h"
#include "tolvane/analyze.h"

namespace tolvane {

// A longer file is never snapped: a whole number of bars would be coincidence, not a loop.
inline constexpr double kLoopMaxDurationS = 90.0;
// Below this length the whole-bar tempos within kFreeLoopBand of the answer are considered,
// not only those within kSameLevelBand: the autocorrelation has too little to work on there.
inline constexpr double kFreeLoopMaxDurationS = 8.0;
inline constexpr double kFreeLoopBand = 0.1;
// Beats per bar (4/4) and the most beats a loop may hold.
inline constexpr int kBeatsPerBar = 4;
inline constexpr int kLoopMaxBeats = 4096;
// A loop tempo this close (relative) to the leader or one of its levels counts as that level.
inline constexpr double kSameLevelBand = 0.025;
// Score share a same-level loop tempo needs: the continuous search always finds a top a
// hair above the exact whole-bar tempo.
inline constexpr double kSameLevelShare = 0.97;
// A same-level loop tempo whose grid parts from the measured one by at most this many beats
// over the whole file needs only kNearLoopShare: played (not sequenced) notes pull the
// measured top of a short loop that far off the exact tempo, and its score with it (a 10 s
// loop at 96 measured 95.57, the exact tempo keeping 84 % of the score; another render of it
// measured 95.71, keeping 79.5 %). At 0.75 no other clip of the rendered corpus, its second
// take, its 12 s cuts or the held-out set is snapped than at 0.8.
inline constexpr double kLoopDriftBeats = 0.125;
inline constexpr double kNearLoopShare = 0.75;
// Score share a short loop's tempo outside kSameLevelBand needs: a grid that holds up by
// itself.
inline constexpr double kOtherLevelShare = 0.7;
// Smallest relative tolerance inside which a same-level loop tempo needs no score at all.
inline constexpr double kMinLoopTolerance = 0.002;
// Plain units the answer may be rounded to, coarsest first.
inline constexpr std::array<double, 3> kRoundingUnits{1.0, 0.5, 0.1};
// Share of the raw score a rounded tempo must keep.
inline constexpr double kRoundingKeepShare = 0.9;
// A refined record this far (relative) from the answer is listed as an alternative.
inline constexpr double kAlternativeDistance = 0.02;
inline constexpr std::size_t kMaxAlternatives = 3;
// Confidence: how clearly the answer's level won the level decision (its margin over the best
// other level), on a line through kMediumConfidence (where "Low" ends) at kLowMargin and
// kHighConfidence (where "High" begins) at kHighMargin. Octave mistakes are what goes wrong,
// and the margin is what tells them. In the rendered corpus (90 % of the answers right), 47 %
// of the answers reach High and 99 % of those are right, Medium takes 25 %, 96 % right, and Low
// 28 %, 72 % right, with 83 % of all the wrong ones; on the held-out set High is 96 % right and
// Low holds 94 % of the wrong answers. (High from a margin of 4 held 8 % of the answers, 96 %
// right: a result panel that asks to check nine answers in ten is asking in vain.) How far the
// onsets rise above the signal says nothing about it, so it no longer counts.
inline constexpr double kLowMargin = 1.0;
inline constexpr double kHighMargin = 2.0;
// When the onsets do not clearly stand out both ways (see kOnsetLevelShare), the answer may be
// music with soft attacks or a low steady sound: its confidence stays under kMediumConfidence,
// where the result panel and tolvane-bpm stop calling it low.
inline constexpr double kWeakOnsetConfidence = 0.4;
// A reading of a signal no longer than kChangeMinS judged the level by the grid and the prior
// alone, the chord changes, the bass line and the subdivision being too few to count: its
// confidence stays under kHighConfidence. (A short loop is read again played over, and that
// reading is long enough.) In 6 s cuts of the rendered corpus, 70 % of the answers right, 7 of
// the 49 answers that read High were wrong.
inline constexpr double kShortSignalConfidence = 0.6;
// A frame reflects a window centred half a frame in, compared with the frame one hop
// earlier: without this latency the grid sits 35 ms ahead of the beats (samples).
inline constexpr int kLatencySamples = 1024 / 2 + 256;

// Measures a tempo over the whole envelope, with the given alternation factor or its own.
using FullScoreFn = std::function<Candidate(double bpm, std::optional<double> altFactor)>;

struct LoopCandidate {
  double bpm;
  int beats;
};
// Whole-bar tempos of a loop of durationS, ascending, within the tempo range.
std::vector<LoopCandidate> loopCandidates(double durationS);

struct LoopAnswer {
  Candidate record;
  int beats;
};
// The whole-bar tempo that wins against the leader, if any; none for files longer than
// kLoopMaxDurationS or without a positive duration.
std::optional<LoopAnswer> snapToLoop(const Candidate& leader, double durationS, double fps,
                                     const FullScoreFn& fullScore);

// A loop shorter than this is judged again played over, as a looper or sampler plays it, until
// it lasts this long: the chord changes and the bass line, which tell a loop's beat from its
// half or double, count in full only from this length. Of the exact loops of one, two and four
// bars cut from the start of the rendered corpus's clips, 68 % were read exactly at their tempo
// once and 85 % played over (71 % and 87 % on its second take); of those under 100 BPM, 46 %
// and 83 % were read at their tempo. Cuts that are no loops, 6 s and 12 s long from 4 s into
// the clips, were read right as often as before, to within two clips in 267.
inline constexpr double kPlayedOverS = kChangeFullS;
// A file the first reading did not snap to a loop counts as one only when it is shorter than
// kFreeLoopMaxDurationS, where that reading is too rough to tell, and when the loop played over
// is a power of two of bars (at the tempo read then) with a beat within this share of a beat of
// its start: loops are cut at the bar. Cuts made at any point and any length are seldom both,
// and their readings played over are mostly wrong. From 8 s the first reading's word stands: a
// drum pattern at 126 cut to 15.2 s on a beat, 0.08 beats short of 8 bars, was not snapped by
// it, and played over it was read as a loop at 126.32.
inline constexpr double kLoopStartShare = 0.06;

// How many times a file of durationS is played over for the second reading; 1 when it is long
// enough or has no duration.
int playedOverCopies(double durationS);

// A file's own reading is short, but it has no seam where the loop comes round, and what it
// heard is still evidence of the loop's beat: its decision on each level counts in the reading
// played over with this share times the file's length over kPlayedOverS. The exact loops cut
// from the held-out set's projects were read at their tempo 94 times in 122 with the second
// reading alone and 99 with both (96 with a share of 0.3); those of the rendered corpus and of
// its second take 350 and 360 times in 412 either way, give or take a clip. The answers that
// moved had been near ties; where both readings agree, the answer is surer.
inline constexpr double kEarlierReadingShare = 0.5;
double earlierReadingWeight(double durationS);

// The answer for a loop of durationS from the reading of it played over `copies` times, in
// the loop's own terms (its tempo exact, beat 0 within the first beat), when that reading
// stands: when it is a whole number of bars per copy and the file was a loop to the first
// reading too, or else the loop start and bars that loops are cut to (see kLoopStartShare).
std::optional<AnalysisResult> loopPlayedOver(const AnalysisResult& once, const AnalysisResult& over,
                                             int copies, double durationS);

// The answer rounded to 1, 0.5 or 0.1 BPM when that lies within the resolution
// (bpm / envelope frames) and keeps its grid; otherwise the answer unchanged.
Candidate roundToPlain(const Candidate& answer, std::size_t envelopeFrames,
                       const FullScoreFn& fullScore);

double clamp01(double v);
// The confidence of an answer whose level won by `levelMargin`, capped where the onsets are weak
// (kWeakOnsetConfidence) or the reading is too short for the level's later cues
// (kShortSignalConfidence).
double confidence(double levelMargin, bool weakOnsets = false, bool shortReading = false);
// Up to three tempos away from the answer and from each other, rounded to 0.01 BPM: the levels
// the decision judged, most plausible first (an excluded level is no alternative), then the
// search's refined tempos, best first. The decision's runner-up is the tempo a listener most
// likely taps when the answer is not: where the corpus's answers miss, it is the true tempo 20
// times in 29 (the search's best rival 14 times), on the held-out set 12 times in 18 (11).
// An answer snapped to a loop is exact, and so are its metric relations: a tempo within
// kSameLevelDistance of one of kExactRelations times it is listed as exactly that, where that
// lies in the tempo range (a loop at 91.875 offers 183.75, where its double level measured
// 183.71).
std::vector<double> alternatives(std::span<const LevelJudgement> levels,
                                 std::span<const Candidate> finals, double answerBpm,
                                 bool answerIsExact = false);
inline constexpr std::array<double, 10> kExactRelations{
    0.25, 1.0 / 3, 0.5, 2.0 / 3, 0.75, 4.0 / 3, 1.5, 2.0, 3.0, 4.0};
// Seconds into the file of beat 0.
double beatOffsetS(std::size_t analysisStartSample, double phaseFrames, double fps);
// The beat class 0..3, counted from beat 0 at phaseFrames, that starts the bar: the one whose
// beats carry the most low end (the kick), and, where the music holds chords, into whose beats
// the chords change most (the lower class on ties). Of the right answers whose grid is on the
// beats, the kick alone put the bar lines of the rendered corpus's clips in 4/4 on their bars
// 74 % of the time (mostly on beat 3 otherwise, where the kick falls too), those of its second
// take 75 % and those of the held-out set's pieces 51 %; with the chords 89 %, 89 % and 85 %.
int findDownbeat(std::span<const float> low, std::span<const Chroma> chroma, double fps, double bpm,
                 double phaseFrames);
// The chords count by each class's mean change over the mean change of all beats, with a floor
// that keeps the small changes of sound that holds one chord (a distorted guitar riff) from
// counting as much as a chord change, and this weight against the logarithm of the low end's
// class means; not with fewer changes than two bars' worth.
inline constexpr double kDownbeatChordWeight = 8.0;
inline constexpr double kDownbeatChangeFloor = 0.05;
inline constexpr std::size_t kMinDownbeatChanges = 2 * kBeatsPerBar;
// The grid of an answer that is no loop, or the one half a beat later: where the envelope
// pulses on the grid's points barely more than halfway between them (ln of the ratio of the
// means under kPhaseTie), and the kick, the bass line and the chords all say the halfway points
// are the beats (more low end there, and the bass notes and the held chords change across
// them more than across the grid's points), the grid is on the off-beats. Salsa, son and disco
// grooves whose bass and hi-hats play the off-beats were read so. Of the right answers, the
// grids half a beat off fell from 8 to 3 on the rendered corpus, from 7 to 3 on its second take
// and from 12 to 9 on the held-out set, and no grid moved off the beats. Any one cue alone
// points the wrong way too often: the bass line of electronic music plays the off-beats on a
// kick on the beat, and drums alone hold no chords.
double beatPhaseFrames(std::span<const float> odf, std::span<const float> low,
                       std::span<const Chroma> chroma, std::span<const BassBands> bass, double fps,
                       double bpm, double phaseFrames);
inline constexpr double kPhaseTie = 0.25;
// A loop starts on its bar, so on a beat: a loop's grid that has no beat within kLoopStartShare
// of a beat of its start, but would have one half a beat later, is on the off-beats and moves
// there (its phase kept within the first beat; a loop is analysed whole, from its start). The
// full envelope can pulse as strongly between the beats as on them where a bass line or an open
// hi-hat plays the off-beats: house loops at 128 were read with every beat line between the
// beats. (Outside loops nothing tells which grid is the beat as surely: the kick, the bass line
// and the chords pointed both ways on the held-out set's pieces.)
double loopPhaseFrames(double phaseFrames, double bpm, double fps);
// A loop starts on its bar: the class 0..3 of the beat within kLoopStartShare of a beat of the
// file's start, if there is one; otherwise `downbeat`.
int loopDownbeat(double beatOffsetS, double bpm, int downbeat);

}  // namespace tolvane
