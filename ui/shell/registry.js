// Where tools plug into the frame: a render function for the render-all pass,
// stop functions for tab switches and their Reset, and a Reset row.

/**
 * @typedef {object} ToolHooks
 * @property {string} key           tab key, e.g. "rhythm"
 * @property {() => void} [bind]    binds the tool's handlers, once at start-up
 * @property {() => void} [render]  rebuilds the tool from the state record
 * @property {() => void} [reset]   restores the tool's fields from DEFAULTS
 * @property {(() => void)[]} [stops] players to stop on a tab switch and on this Reset
 */

/** @type {Map<string, ToolHooks>} */
const tools = new Map();

/** Registers a tool (or adds hooks to one already registered under the key). */
export function registerTool(hooks) {
  const prev = tools.get(hooks.key);
  if (!prev) {
    tools.set(hooks.key, { ...hooks, stops: [...(hooks.stops ?? [])] });
    return;
  }
  for (const name of ['bind', 'render', 'reset']) {
    if (hooks[name]) prev[name] = hooks[name];
  }
  prev.stops.push(...(hooks.stops ?? []));
}

/** Adds a player of another module to a tool, e.g. the preview to "tempo". */
export function addStop(key, stop) {
  registerTool({ key, stops: [stop] });
}

export function tool(key) {
  return tools.get(key);
}

export function allTools() {
  return [...tools.values()];
}
