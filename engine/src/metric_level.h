#pragma once
// Which metric level of the leading tempo is the beat a listener taps: the leader, its half or
// double, or the triplet and bar relations (and four thirds of a leader a third off the beat,
// and four times a leader that is a bar).
// Every level is measured near its ratio to the leader (see kLevelSpan), then judged by how well
// its grid fits, by a prior over tapped tempos, and by three things the grid finds in the
// envelope: whether its beats fall into groups of three (a grid that is a third off the beat
// meets the strong beats on every third point), how its beats stand against the points halfway
// between them, and whether anything divides its beats (a grid on the music's fastest pulse is
// rarely the beat, unless the music is fast); by whether the bass line changes its notes on the
// grid's beats rather than halfway between them; and, where the music holds chords, by how the
// chords' changes fall on its beats. A level whose every other beat is empty is twice too fast.
// The search's alternation penalty stays out of this choice: it read a backbeat (kick on 1 and
// 3, snare on 2 and 4) as a sign of a grid twice too fast.
//
// The weights were fitted on the tuning half of a corpus of rendered grooves (three clips per
// groove, one each from 60-99, 100-139 and 140-200 BPM) by maximising the likelihood of the
// true level among each clip's levels; the other half checks them. The chord changes' two
// weights were fitted after them, with the others held, so drums alone are read as before, and
// the bass line's weight after those, the same way. The subdivision's weight came last, with the
// prior's linear term (0.9571 before), chosen by the share of the tuning half's clips read at
// their tempo: the likelihood kept its weight at 0.07, where it moves few answers, as the few
// fast clips whose beat nothing divides cost it dearly.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "grid_score.h"
#include "onset_envelope.h"

namespace tolvane {

// How the sound held through each beat changes from one beat to the next (1 - the cosine of
// the two beats' chromas), gathered by the beat's number counted in twos and in fours: the
// strongest class's mean change minus the mean of the other classes, over the mean change
// (0 for a grid too short to tell). Chords change on the bar's first beat: at the beat's level
// the changes gather in one class of four, at half the tempo on every other beat. (The
// decision learnt to count changes gathered in twos against a level and in fours for it.)
struct ChordChanges {
  double inTwos = 0.0;
  double inFours = 0.0;
  // How far the decision may go by them, 0 to 1: by the share of the sound in the chroma's
  // range that is held through the beats (drums alone hold little: 0.32 at most in the
  // engine's test loops, 0.37 or more in the rendered grooves), and by the signal's length
  // (a short clip has too few changes to count).
  double trust = 0.0;
};

ChordChanges chordChanges(std::span<const Chroma> chroma, double fps, double period, double phase);

// The sound held through each whole beat of a grid, from its first beat at `phase`, and how it
// changes into the next: entry k of intoBeat is 1 - the cosine of the chromas of beats k and
// k + 1. heldTrust is the chord changes' trust by the held share alone.
struct BeatChanges {
  std::vector<double> intoBeat;
  double heldTrust = 0.0;
};
BeatChanges beatChanges(std::span<const Chroma> chroma, double period, double phase);

// Means of an envelope at the points of a grid within it (interpolated between frames): all
// of them, and by the point's number counted in twos and in threes. A grid too short for a
// class compares it with the mean; one with no point in the envelope has count 0.
struct GridMeans {
  double all = 0.0;
  std::array<double, 2> twos{};
  std::array<double, 3> threes{};
  int count = 0;
};
GridMeans gridMeans(std::span<const float> env, double period, double phase);

// How a sound measured in bands (entry j of the values taken at envelope frame j * hopFrames)
// changes across the points of a grid: at each point, 1 - the cosine of the bands' sums over
// the frames before it and after it (each side half a period long, less kBassGuard of a period
// next to the point, which a frame straddling the point blurs), averaged over the points.
template <std::size_t Bands>
class ChangesAcross {
 public:
  ChangesAcross() = default;
  ChangesAcross(std::span<const std::array<float, Bands>> values, std::size_t hopFrames);
  double at(double period, double phase) const;
  bool empty() const { return entries_ == 0; }

 private:
  std::size_t entries_ = 0;
  std::size_t hopFrames_ = 1;
  std::vector<double> running_;  // per entry and band, the sum over the entries before it
};

// How the bass line's notes change across the points of a grid (ChangesAcross of the low
// spectrum).
class BassLine {
 public:
  BassLine() = default;
  BassLine(std::span<const BassBands> bass, double fps);
  // ln((the change across the grid's beats + kBassFloor) / (the change across the points
  // halfway between + kBassFloor)), times the signal's length's trust as for the chord
  // changes (kChangeMinS, kChangeFullS): a short clip has too few notes to tell. 0 without a
  // low spectrum.
  double beatsOverHalfway(double period, double phase) const;

 private:
  ChangesAcross<kBassBands> changes_;
  double trust_ = 0.0;
};

inline constexpr double kBassGuard = 0.125;
// Keeps the ratio finite where the bass holds one note (its changes are 0.1 to 0.5).
inline constexpr double kBassFloor = 0.01;

// What the grid of one level finds. The ratios are of means of envelope values at the grid's
// points, each plus kLevelFloor.
struct LevelFeatures {
  double logRaw;   // ln of the grid score
  double octaves;  // log2(bpm / kLevelReferenceBpm)
  double threes;   // ln(weakest / strongest) of the beats counted in threes
  double halves;   // ln(beats / the points halfway between them)
  double twos;     // ln(weaker / stronger) of the even and odd beats
  // ln(the strongest of the points a quarter, a third, half, two thirds and three quarters of
  // the way to the next beat / the beats): whether anything divides the beat. Times the
  // signal's length's trust, as for the chord changes: where the chords and the bass line
  // cannot yet tell, a fast piece whose beat nothing divides would go to half its tempo. 0
  // under twice the lowest tempo, where no slower beat is left for it to point to (a click
  // every second is read at 60).
  double subdivision;
  ChordChanges changes;
  double bassChanges = 0.0;  // BassLine::beatsOverHalfway
};

inline constexpr double kLevelReferenceBpm = 120.0;
// Keeps the logarithms finite and quiets the ratios of near-empty grids.
inline constexpr double kLevelFloor = 0.05;
// A level whose every other beat finds less than this share of the others is twice too fast:
// a click every second is not a tempo of 120. Measured where their grids fit best, 1 % of the
// corpus's true levels fall below it and 13 % of their doubles (at 0.05, 3 % of the true levels
// did: marches and two-beat show tunes, whose off-beats are soft, were read at half tempo).
inline constexpr double kMinTwosShare = 0.02;

// An excluded level cannot win, yet the music may still be at it: where chords are held through
// the beats, an off-beat without an onset may still sound (a march's soft chord). About one in
// ten of the levels excluded in reading the corpus's exact loops was the beat, and the level
// that won then had nothing left to doubt it: a jazz guitar groove at 138 read 69 at "100 %".
// So where its chord changes count at all, an excluded level still narrows the answer's margin,
// as a rival whose decision is lower by this, about ln 10 (those odds). Where nothing is held,
// as in a click every second, the exclusion stands. The High answers of the corpus's loops went
// from 94.0 to 95.3 % right, of its clips from 98.7 to 99.4 %, of its 12 s cuts from 97.4 to
// 100 %; a set's right answers that read High fell by 1 to 4 (6 of 76 in the 12 s cuts).
inline constexpr double kExcludedRivalDiscount = 2.5;

// A grid needs this many beats before its chord changes are counted.
inline constexpr std::size_t kMinChangeBeats = 10;
// Keeps the changes' scale finite where nothing changes.
inline constexpr double kChangeFloor = 1e-3;
// The chord changes count in full from this held share up, not at all below kHeldFloor: the
// changes between beats of drums alone follow the drum pattern, not the harmony.
inline constexpr double kHeldFloor = 0.4;
inline constexpr double kHeldFull = 0.8;
// ... and in full from kChangeFullS of signal, not at all under kChangeMinS: a clip of 8 s
// holds three or four bars, too few changes to tell. A 12 s clip counts them half: counted a
// fifth (from 10 s to 20 s), 12 s cuts of the rendered corpus were read right 77.2 % of the
// time, counted half 82.0 %, while the corpus itself was read right as often as before.
inline constexpr double kChangeMinS = 8.0;
inline constexpr double kChangeFullS = 16.0;

// The decision's weights. Its prior is a Gaussian in octaves centred near 151 BPM, 0.56
// octaves wide. Where the faster of two levels is the music's fastest pulse, nothing dividing
// its beats, the subdivision gives the slower one about 1.0 more: most music divides the beat
// it is tapped to.
struct LevelWeights {
  double logRaw, octaves, octavesSquared, threes, halves, changesInTwos, changesInFours,
      bassChanges, subdivision;
};
inline constexpr LevelWeights kLevelWeights{1.0413,  1.0571, -1.5828, 0.8915, -0.1765,
                                            -2.9359, 2.2494, 0.8,     0.25};

// A level is measured where its grid fits best (see place), searched first within this share
// of the leader's tempo times its ratio; the leader is known to a fraction of that, and the
// later rungs search ever more narrowly around the first one's point. A 3 % search let a
// level wander to whatever grid lay near, so that the decision judged a tempo that is no level
// of the leader: a boogie-woogie at 118 whose leader is 88.5 (three quarters of the beat)
// measured its level of 132.75 at 137.7, and that was the answer. Measured near their ratios,
// the levels took the rendered corpus's answers that are not even half, double, three times or
// a third of the beat from 14 to 8 (from 12 to 9 on a second render of its recipes, from 9 to 8
// on the held-out set). The tempos of the double, the triple and the fourfold are not
// searched: each beat of the leader is one of theirs, so they are exactly that multiple of its
// tempo, and only their grid's phase is sought. Searched, the double of a click every second
// settled at 119.2, where its every other beat is not empty enough to exclude it.
inline constexpr double kLevelSpan = 0.01;
// A leader whose beats counted in threes leave two classes nearly empty (the weakest under 3 %
// of the strongest, after kLevelFloor) is a third off the beat: its every third point falls on
// the bar or the half bar, so the beat is a third, two thirds or four thirds of it. The first two
// are levels of every leader; the third is measured for such a leader only, for without it a
// beat at four thirds was out of reach (a spiritual at 156 whose leader is 117 was answered 78,
// a soft rock at 129 was answered 147.4). The true levels of the rendered grooves, waltzes
// included, stay above -3.3; such leaders fall below -3.5, mostly below -4. Four thirds of the
// leader is the double of two thirds, which the prior may well prefer, so the level is measured
// only over a signal long enough for the chord changes and the bass line to count at all (from
// kChangeMinS). It was measured from 20 s while they counted a fifth at 12 s; now that they
// count half there, measuring it from kChangeMinS reads 10 clips of the rendered corpus, its
// second take and its 12 s cuts right that were wrong (the spiritual at 156 among them) and 3
// wrong: two of them are 12 s cuts of two-beat tunes (a march at 68, a show tune at 82) whose
// double the prior still prefers at that length, as it does for other slow pieces.
inline constexpr double kDottedThrees = -3.5;
inline constexpr double kDottedLevel = 4.0 / 3.0;
// A leader slower than this is more often the bar of a fast piece in four than a beat: a funk
// groove at 181 and a game tune at 180 were led at 45 and answered 90, their half bar. Such a
// leader's fourfold is measured too, at exactly four times its tempo like the double. Of the
// leaders under 62.5 (where the fourfold is still in range) in the rendered corpus, its second
// take, its 12 s cuts and the held-out set, those two were the only ones at a quarter of the
// beat; the others were half the beat (from 42.5 up), three quarters of it (48.8), a waltz's bar
// (55.7) or, from 61 up, the beat itself: two waltzes at 61 and 62 among them, whose fourfold
// the decision took where it was measured.
inline constexpr double kBarLeaderBpm = 50.0;
inline constexpr double kBarLevel = 4.0;
// Two levels closer than this (relative) are the same level.
inline constexpr double kSameLevelDistance = 0.03;

struct LevelJudgement {
  Candidate record;  // the measurement of the level
  double decision;   // the level's score; higher is better
  double start;      // the leader's tempo times the level's ratio
};

struct LevelChoice {
  Candidate answer;  // the best level, measured where its grid fits best (see place)
  // Decision of the answer minus that of the best other level that is not excluded (0 when
  // there is none), or less where an excluded level is doubted (see kExcludedRivalDiscount).
  double margin;
  std::vector<LevelJudgement> levels;  // best first
};

LevelFeatures levelFeatures(std::span<const float> odf, std::span<const Chroma> chroma,
                            const BassLine& bass, double fps, const Candidate& level);

// The score of a level from its features; -infinity for a level whose every other beat is
// empty (when `excludeEmptyTwos`).
double levelDecision(const LevelFeatures& features, bool excludeEmptyTwos = true);

// The levels an earlier reading of the same music judged, and how much its word counts in a
// later one: each level's decision gains weight times the earlier decision of the same level,
// or of the earlier reading's weakest level where it judged none such.
struct EarlierReading {
  std::span<const LevelJudgement> levels;
  double weight = 0.0;
};

// The level of the leader (finals.front()) that a listener taps; finals must not be empty.
LevelChoice chooseLevel(std::span<const float> odf, std::span<const Chroma> chroma,
                        std::span<const BassBands> bass, double fps,
                        std::span<const Candidate> finals, const EarlierReading& earlier = {});

}  // namespace tolvane
