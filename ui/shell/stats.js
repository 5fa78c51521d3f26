// Anonymous usage statistics through the tracker script's global `umami`.
// Off when the user says so or the web view reports Do Not Track; no failure
// of the tracker may reach the interface.
import { S } from './state.js';

const PAGEVIEW_RETRY_MS = 800;
const PAGE_TITLE = 'Tolvane Calculator';

/** True when the web view reports Do Not Track. */
export function doNotTrack() {
  return globalThis.navigator?.doNotTrack === '1' || globalThis.doNotTrack === '1';
}

export function statsAllowed() {
  return !S.statsOff && !doNotTrack();
}

/** The path reported with every call; a file: address would name a local folder. */
export function statUrl() {
  return location.protocol === 'file:' ? '/desktop' : location.pathname;
}

/** Records one usage event; dropped (not queued) while the tracker isn't loaded. */
export function stat(name) {
  try {
    if (!statsAllowed() || typeof globalThis.umami === 'undefined') return;
    globalThis.umami.track((props) => ({ ...props, url: statUrl(), name }));
  } catch {
    // The tracker's failures are not the user's concern.
  }
}

// The tracker tag is left out of builds with no statistics address; waiting
// for a script that was never requested would poll for the document's life.
function trackerRequested() {
  return document.querySelector('script[data-website-id]') !== null;
}

/** The page view; retried every 800 ms until the tracker is there or stats are disallowed. */
export function statPageview() {
  try {
    if (!statsAllowed()) return;
    if (typeof globalThis.umami === 'undefined') {
      if (trackerRequested()) setTimeout(statPageview, PAGEVIEW_RETRY_MS);
      return;
    }
    globalThis.umami.track((props) => ({ ...props, url: statUrl(), title: PAGE_TITLE }));
  } catch {
    // As above.
  }
}
