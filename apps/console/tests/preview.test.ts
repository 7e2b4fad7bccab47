import { describe, expect, it, vi } from 'vitest';
import { PreviewTunnelController, PREVIEW_CONNECT_MS } from '../src/tunnel/preview';
import { DEFAULT_TOGGLES, type ConnectRequest, type VpnState } from '../src/tunnel/types';

const request = (over: Partial<ConnectRequest> = {}): ConnectRequest => ({
  gateway: '',
  profile: 'ULTRA',
  mode: 'hybrid',
  gateway_id: null,
  toggles: DEFAULT_TOGGLES,
  ...over,
});

async function connected(ctrl: PreviewTunnelController, req: ConnectRequest): Promise<VpnState> {
  const pending = ctrl.connect(req);
  await vi.advanceTimersByTimeAsync(PREVIEW_CONNECT_MS);
  return pending;
}

describe('PreviewTunnelController', () => {
  it('starts disconnected with the controller defaults', async () => {
    const s = await new PreviewTunnelController().status();
    expect(s).toEqual({
      phase: 'disconnected',
      profile: 'ULTRA',
      toggles: DEFAULT_TOGGLES,
      gateway: null,
      assigned_ip: null,
      gateway_ip: null,
      dns_servers: [],
      mtu: null,
      crypto: null,
      uptime_secs: 0,
      rekeys: 0,
      keepalives: 0,
      error: null,
      system_tunnel_active: false,
    });
  });

  it('connects after 650 ms to the default gateway when the endpoint is empty', async () => {
    vi.useFakeTimers();
    const ctrl = new PreviewTunnelController();
    const seen: VpnState[] = [];
    ctrl.onStatus((s) => seen.push(s));

    const pending = ctrl.connect(request());
    expect(seen.at(-1)).toMatchObject({ phase: 'connecting', gateway: 'hq-gateway-01' });
    await vi.advanceTimersByTimeAsync(PREVIEW_CONNECT_MS - 1);
    expect(seen.at(-1)!.phase).toBe('connecting');
    await vi.advanceTimersByTimeAsync(1);
    const s = await pending;

    expect(s).toMatchObject({
      phase: 'connected',
      gateway: 'hq-gateway-01',
      assigned_ip: '10.77.0.2',
      gateway_ip: '10.77.0.1',
      dns_servers: ['10.77.0.1'],
      mtu: 1380,
      uptime_secs: 0,
      keepalives: 0,
      rekeys: 0,
      crypto: {
        kem: 'ML-KEM-1024 + X25519 (hybrid)',
        sig: 'ML-DSA-87',
        aead: 'AES-256-GCM',
        mode: 'Hybrid',
        post_quantum: true,
        gateway_identity: 'preview-mode-no-real-identity',
      },
    });
    expect(seen.at(-1)).toEqual(s);
  });

  it.each([
    ['BASE', 'hybrid', 'ML-KEM-512 + X25519 (hybrid)', 'ML-DSA-44', 'Hybrid', true],
    ['STRONG', 'pq', 'ML-KEM-768', 'ML-DSA-65', 'PQ-only', true],
    ['ULTRA', 'classical', 'X25519', 'ML-DSA-87', 'Classical', false],
  ] as const)('names the suite of %s in %s mode', async (profile, mode, kem, sig, label, pq) => {
    vi.useFakeTimers();
    const s = await connected(new PreviewTunnelController(), request({ profile, mode, gateway: '10.0.0.1:51820' }));
    expect(s.gateway).toBe('10.0.0.1:51820');
    expect(s.profile).toBe(profile);
    expect(s.crypto).toMatchObject({ kem, sig, mode: label, post_quantum: pq });
  });

  it('counts uptime and keepalives every second while connected', async () => {
    vi.useFakeTimers();
    const ctrl = new PreviewTunnelController();
    await connected(ctrl, request());
    await vi.advanceTimersByTimeAsync(3000);
    expect(await ctrl.status()).toMatchObject({ uptime_secs: 3, keepalives: 3, rekeys: 0 });
  });

  it('disconnect stops the clock and keeps MTU, DNS, keepalives, gateway and profile', async () => {
    vi.useFakeTimers();
    const ctrl = new PreviewTunnelController();
    await connected(ctrl, request({ profile: 'STRONG' }));
    await vi.advanceTimersByTimeAsync(2000);
    const s = await ctrl.disconnect();
    expect(s).toMatchObject({
      phase: 'disconnected',
      assigned_ip: null,
      gateway_ip: null,
      crypto: null,
      uptime_secs: 0,
      mtu: 1380,
      dns_servers: ['10.77.0.1'],
      keepalives: 2,
      gateway: 'hq-gateway-01',
      profile: 'STRONG',
    });
    await vi.advanceTimersByTimeAsync(5000);
    expect((await ctrl.status()).keepalives).toBe(2);
  });

  it('changes the profile only while disconnected, and the toggles in any phase', async () => {
    vi.useFakeTimers();
    const ctrl = new PreviewTunnelController();
    expect((await ctrl.selectProfile('BASE')).profile).toBe('BASE');
    await connected(ctrl, request({ profile: 'BASE' }));
    expect((await ctrl.selectProfile('ULTRA')).profile).toBe('BASE');
    const toggles = { ...DEFAULT_TOGGLES, auto_connect: true };
    expect((await ctrl.setToggles(toggles)).toggles).toEqual(toggles);
  });

  it('hands every subscriber its own copy and stops after cancel', async () => {
    const ctrl = new PreviewTunnelController();
    const a = vi.fn();
    const cancel = ctrl.onStatus(a);
    expect(a).toHaveBeenCalledTimes(1);
    const first = a.mock.calls[0]![0] as VpnState;
    first.phase = 'error';
    expect((await ctrl.status()).phase).toBe('disconnected');
    cancel();
    await ctrl.setToggles(DEFAULT_TOGGLES);
    expect(a).toHaveBeenCalledTimes(1);
  });
});

describe('getTunnelController', () => {
  it('outside the desktop window creates one preview controller for the page', async () => {
    vi.resetModules();
    const { getTunnelController, IN_DESKTOP_SHELL } = await import('../src/tunnel/controller');
    const { PreviewTunnelController: Preview } = await import('../src/tunnel/preview');
    expect(IN_DESKTOP_SHELL).toBe(false);
    const first = getTunnelController();
    expect(first).toBeInstanceOf(Preview);
    expect(getTunnelController()).toBe(first);
  });
});
