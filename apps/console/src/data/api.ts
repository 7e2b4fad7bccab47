import { SAMPLE_BUNDLE } from './sample';
import type { DataBundle, ProfileInfo } from './types';

const DEFAULT_API_BASE = 'http://localhost:8787';

/**
 * Origin of the management service, fixed when the console is built (VITE_API_BASE).
 * The desktop window's content security policy admits exactly the default origin, so a
 * build with another base also needs that policy widened.
 */
export const API_BASE: string = resolveApiBase(import.meta.env.VITE_API_BASE);

export function resolveApiBase(setting: string | undefined): string {
  const base = setting?.trim();
  return base ? base.replace(/\/+$/, '') : DEFAULT_API_BASE;
}

/** Per-request time limit, counted from that request's own start. */
export const REQUEST_TIMEOUT_MS = 1500;

/** The nine collections, in the order they are requested. */
export const API_PATHS = [
  '/api/profiles',
  '/api/users',
  '/api/devices',
  '/api/gateways',
  '/api/sites',
  '/api/policies',
  '/api/sessions',
  '/api/audit',
  '/api/overview',
] as const;

/** GETs one path of the management service and parses its JSON answer; fails on a
 *  refusal, the time limit, a non-success status or a body that is not JSON. */
export async function getJson(path: string): Promise<unknown> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), REQUEST_TIMEOUT_MS);
  try {
    const res = await fetch(API_BASE + path, { signal: abort.signal, credentials: 'omit' });
    if (!res.ok) throw new Error(`${path} ${res.status}`);
    return (await res.json()) as unknown;
  } finally {
    clearTimeout(timer);
  }
}

/** The service names a profile's description `useCase`; older answers carry `use`. */
type ServiceProfile = Omit<ProfileInfo, 'use'> & { use?: string; useCase?: string | null };

export interface LoadedBundle {
  bundle: DataBundle;
  live: boolean;
}

/**
 * Reads all nine collections at once. Either every one of them arrives and the result is
 * live, or the built-in sample data is used as a whole, as soon as the first request fails:
 * live and sample data are never mixed. Never fails.
 */
export async function loadBundle(): Promise<LoadedBundle> {
  try {
    const [profiles, users, devices, gateways, sites, policies, sessions, audit, overview] =
      await Promise.all(API_PATHS.map((path) => getJson(path)));
    return {
      live: true,
      bundle: {
        profiles: (profiles as ServiceProfile[]).map((p) => ({
          ...p,
          use: (p.useCase ?? p.use) as string,
        })),
        users,
        devices,
        gateways,
        sites,
        policies,
        sessions,
        audit,
        overview,
      } as DataBundle,
    };
  } catch {
    return { bundle: SAMPLE_BUNDLE, live: false };
  }
}
