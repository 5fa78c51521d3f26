// Start-up, in order: restore the state, bind handlers, mark the saved tool,
// draw everything; on load, the page view and (on the web) the service worker.
import { S, loadState } from './shell/state.js';
import { stat, statPageview } from './shell/stats.js';
import { allTools } from './shell/registry.js';
import { activate, bindFrame, renderAll } from './shell/frame.js';
import './tools/index.js';

window.S = S;

loadState({ hasSection: (key) => document.getElementById('tab-' + key) !== null });

bindFrame();
for (const t of allTools()) t.bind?.();

activate(S.tab);
renderAll();

window.addEventListener('load', () => {
  statPageview();
  if (/^https?:$/.test(location.protocol) && 'serviceWorker' in navigator) {
    navigator.serviceWorker.register('sw.js').catch(() => {});
  }
});
window.addEventListener('appinstalled', () => stat('pwa-install'));
