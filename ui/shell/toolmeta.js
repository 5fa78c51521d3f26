// The seven tools in sidebar order. The build writes the sidebar entries and
// section headers from this table, and the render-all pass walks the same order.

/**
 * @typedef {{label: string, tint: string}} MetricMeta
 * @typedef {{key: string, prefix: string, title: string, desc: string, tint: string,
 *   icon: string, eyebrow: string, heading: string, metrics: MetricMeta[]}} ToolMeta
 */

/** @type {readonly ToolMeta[]} */
export const TOOLS = Object.freeze([
  { key: 'tempo', prefix: 't', title: 'Tempo', desc: 'BPM, ms, Hz', tint: 'saffron', icon: 'metronome',
    eyebrow: 'TEMPO', heading: 'BPM to Milliseconds',
    metrics: [{ label: 'Quarter', tint: 'saffron' }, { label: '1/8 dotted', tint: 'lacquer' }, { label: '1/16 Hz', tint: 'teal' }] },
  { key: 'rhythm', prefix: 'r', title: 'Rhythm', desc: 'Euclidean patterns', tint: 'fern', icon: 'euclid',
    eyebrow: 'RHYTHM', heading: 'Euclidean Rhythms',
    metrics: [{ label: 'Pattern', tint: 'fern' }, { label: 'Step', tint: 'saffron' }, { label: 'Cycle', tint: 'teal' }] },
  { key: 'space', prefix: 's', title: 'Space', desc: 'Reverb & delay times', tint: 'dusk', icon: 'waves',
    eyebrow: 'SPACE', heading: 'Reverb & Delay Times',
    metrics: [{ label: 'Bar', tint: 'dusk' }, { label: 'Beat', tint: 'saffron' }, { label: 'Pre 1/64', tint: 'teal' }] },
  { key: 'pitch', prefix: 'p', title: 'Pitch', desc: 'Notes, octaves, tuning', tint: 'teal', icon: 'piano',
    eyebrow: 'PITCH', heading: 'Note Frequencies',
    metrics: [{ label: 'A4', tint: 'teal' }, { label: 'C4', tint: 'saffron' }, { label: 'A3', tint: 'lacquer' }] },
  { key: 'temperament', prefix: 'et', title: 'Temperament', desc: 'N-TET experiments', tint: 'lake', icon: 'dial',
    eyebrow: 'TEMPERAMENT', heading: 'Octave Divisions',
    metrics: [{ label: 'Scale', tint: 'lake' }, { label: 'Step', tint: 'saffron' }, { label: 'Step ratio', tint: 'teal' }] },
  { key: 'overtones', prefix: 'h', title: 'Overtones', desc: 'Harmonic series', tint: 'copper', icon: 'waveformpath',
    eyebrow: 'OVERTONES', heading: 'Harmonic Series',
    metrics: [{ label: 'f₀', tint: 'copper' }, { label: '3×', tint: 'teal' }, { label: '5×', tint: 'saffron' }] },
  { key: 'harmony', prefix: 'f', title: 'Harmony', desc: 'Circle of fifths', tint: 'lacquer', icon: 'fifths',
    eyebrow: 'HARMONY', heading: 'Circle of Fifths',
    metrics: [{ label: 'Key', tint: 'lacquer' }, { label: 'Signature', tint: 'saffron' }, { label: 'Relative', tint: 'teal' }] },
]);

export const TOOL_KEYS = Object.freeze(TOOLS.map((t) => t.key));
