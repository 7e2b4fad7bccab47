// The bridge object that the desktop window injects into the page's global scope, as
// `window.__OSTREL__`, before any script of the page runs:
//
//   invoke(command, args) -> Promise: resolves with the command's JSON answer, rejects with
//                                     its error value (the error's display text);
//   listen(event, handler) -> an unlisten function, directly or as a promise; the handler
//                                     receives each event's JSON payload.
//
// Only types live here: the two modules that use the bridge are loaded on demand and must
// not pull anything else into their chunks.

export type Unlisten = () => void;

export interface OstrelShellBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten | Promise<Unlisten>;
}

declare global {
  interface Window {
    __OSTREL__?: OstrelShellBridge;
  }
}
