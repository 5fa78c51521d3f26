// Every tool module registers itself with the frame when imported; the
// render-all pass orders them by the sidebar, not by this list.
import './tempo/tempo.js';
import './rhythm/rhythm.js';
import './space/space.js';
import './pitch/pitch.js';
import '../detect/detect.js';
import './harmony/harmony.js';
import './temperament/temperament.js';
import './overtones/overtones.js';
