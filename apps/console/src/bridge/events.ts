import type { Unlisten } from './shell';

// Loaded on demand: event access to the desktop core.

export async function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const bridge = window.__OSTREL__;
  if (!bridge) throw new Error('the desktop bridge is not present');
  return await bridge.listen(event, (payload) => handler(payload as T));
}
