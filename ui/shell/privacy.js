// The sidebar's privacy line and its switch.
import { S, persist } from './state.js';
import { doNotTrack } from './stats.js';
import { byId } from './controls.js';

export function renderPrivacy() {
  const link = byId('stats-toggle');
  if (!link) return;
  const dnt = doNotTrack();
  link.textContent = dnt ? 'off (Do Not Track)' : S.statsOff ? 'turn on' : 'turn off';
  link.style.pointerEvents = dnt ? 'none' : '';
  link.setAttribute('aria-disabled', dnt ? 'true' : 'false');
}

export function bindPrivacy() {
  byId('stats-toggle')?.addEventListener('click', (e) => {
    e.preventDefault();
    if (doNotTrack()) return;
    S.statsOff = !S.statsOff;
    persist();
    renderPrivacy();
  });
}
