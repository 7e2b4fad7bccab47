// Loaded on demand: command access to the desktop core.

export function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = window.__OSTREL__;
  if (!bridge) return Promise.reject(new Error('the desktop bridge is not present'));
  return bridge.invoke(command, args) as Promise<T>;
}
