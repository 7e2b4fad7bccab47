import { describe, expect, it, vi } from 'vitest';
import { API_BASE, API_PATHS, getJson, loadBundle, resolveApiBase } from '../src/data/api';
import { SAMPLE_BUNDLE } from '../src/data/sample';
import { liveBundle, serveApi } from './helpers';

describe('API_BASE', () => {
  it('defaults to the loopback origin on port 8787', () => {
    expect(API_BASE).toBe('http://localhost:8787');
    expect(resolveApiBase(undefined)).toBe('http://localhost:8787');
    expect(resolveApiBase('  ')).toBe('http://localhost:8787');
  });

  it('takes a configured base without its trailing slash', () => {
    expect(resolveApiBase('https://mgmt.example:9443/')).toBe('https://mgmt.example:9443');
  });
});

describe('loadBundle', () => {
  it('is live when all nine answers arrive, with each profile description taken from useCase', async () => {
    const live = liveBundle();
    const profiles = [
      { ...live.profiles[0], use: 'old text', useCase: 'new text' },
      { ...live.profiles[1], use: 'only use' },
      { ...live.profiles[2], use: 'kept', useCase: null },
    ];
    const { calls } = serveApi(live, { '/api/profiles': { body: profiles } });

    const result = await loadBundle();

    expect(result.live).toBe(true);
    expect(calls.map((c) => c.url)).toEqual(API_PATHS.map((p) => API_BASE + p));
    expect(calls.every((c) => c.init?.method === undefined && c.init?.body === undefined)).toBe(true);
    expect(result.bundle.profiles.map((p) => p.use)).toEqual(['new text', 'only use', 'kept']);
    expect(result.bundle.devices).toEqual(live.devices);
    expect(result.bundle.overview).toEqual(live.overview);
  });

  it('starts all nine requests before any of them answers', async () => {
    vi.useFakeTimers();
    const { calls } = serveApi(liveBundle(), Object.fromEntries(API_PATHS.map((p) => [p, { body: [], delayMs: 100 }])));
    const pending = loadBundle();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(9);
    await vi.advanceTimersByTimeAsync(100);
    expect((await pending).live).toBe(true);
  });

  it.each([
    ['a 404 from one endpoint', { '/api/sites': { status: 404 } }],
    ['a server error', { '/api/overview': { status: 500 } }],
    ['a body that is not JSON', { '/api/users': { raw: '<html>oops</html>' } }],
  ])('falls back to the whole sample bundle on %s', async (_label, answers) => {
    serveApi(liveBundle(), answers);
    const result = await loadBundle();
    expect(result).toEqual({ bundle: SAMPLE_BUNDLE, live: false });
    expect(result.bundle).toBe(SAMPLE_BUNDLE);
  });

  it('falls back to sample data when the service refuses the connection', async () => {
    expect(await loadBundle()).toEqual({ bundle: SAMPLE_BUNDLE, live: false });
  });

  it('aborts a request that is still running after 1500 ms and settles on sample data', async () => {
    vi.useFakeTimers();
    const { fetchMock } = serveApi(liveBundle(), { '/api/audit': { body: [], delayMs: 1600 } });
    let settled: Awaited<ReturnType<typeof loadBundle>> | null = null;
    void loadBundle().then((r) => (settled = r));

    await vi.advanceTimersByTimeAsync(1499);
    expect(settled).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toEqual({ bundle: SAMPLE_BUNDLE, live: false });
    const auditInit = fetchMock.mock.calls.find(([url]) => url.endsWith('/api/audit'))![1]!;
    expect(auditInit.signal!.aborted).toBe(true);
  });

  it('keeps a request that answers within the limit', async () => {
    vi.useFakeTimers();
    serveApi(liveBundle(), { '/api/audit': { body: [], delayMs: 1400 } });
    const pending = loadBundle();
    await vi.advanceTimersByTimeAsync(1400);
    expect((await pending).live).toBe(true);
  });
});

describe('getJson', () => {
  it('fails with the path and the status code', async () => {
    serveApi(liveBundle(), { '/api/sites': { status: 404 } });
    await expect(getJson('/api/sites')).rejects.toThrow('/api/sites 404');
  });
});
