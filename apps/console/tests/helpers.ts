import { vi } from 'vitest';
import { API_BASE, API_PATHS } from '../src/data/api';
import { SAMPLE_BUNDLE } from '../src/data/sample';
import type { DataBundle } from '../src/data/types';

/** A live bundle that differs visibly from the sample data. */
export function liveBundle(): DataBundle {
  return {
    ...structuredClone(SAMPLE_BUNDLE),
    devices: [
      { name: 'live-node-1', user: 'Ada Stone', os: 'Debian 13', vpnIp: '10.90.0.5', profile: 'BASE', posture: 'Healthy', status: 'Online', lastSeen: 'now' },
      { name: 'live-node-2', user: 'Ada Stone', os: 'Debian 13', vpnIp: '10.90.0.6', profile: 'ULTRA', posture: 'Healthy', status: 'Idle', lastSeen: 'now' },
    ],
    overview: { activeDevices: 9, enrolledDevices: 11, users: 5, liveSessions: 4, gateways: 7, policyDenies24h: 0 },
  };
}

type Answer = { status?: number; body?: unknown; raw?: string; delayMs?: number };

/**
 * Installs a fetch that answers the management service's paths from `answers` (the bundle's
 * members by default). Requests honour their abort signal, as the browser's fetch does.
 */
export function serveApi(bundle: DataBundle, answers: Record<string, Answer> = {}) {
  const calls: { url: string; init?: RequestInit }[] = [];
  const fetchMock = vi.fn((url: string, init?: RequestInit) => {
    calls.push({ url, init });
    const path = url.slice(API_BASE.length);
    const member = path.replace('/api/', '') as keyof DataBundle;
    const answer: Answer = answers[path] ?? { body: bundle[member] };
    return new Promise((resolve, reject) => {
      const reply = () =>
        resolve({
          ok: (answer.status ?? 200) < 300,
          status: answer.status ?? 200,
          json: async () => JSON.parse(answer.raw ?? JSON.stringify(answer.body)) as unknown,
        });
      const timer = setTimeout(reply, answer.delayMs ?? 0);
      init?.signal?.addEventListener('abort', () => {
        clearTimeout(timer);
        reject(new DOMException('aborted', 'AbortError'));
      });
    });
  });
  vi.stubGlobal('fetch', fetchMock);
  return { calls, fetchMock, paths: API_PATHS };
}
