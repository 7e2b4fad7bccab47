import { act, fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { GATEWAY_STORAGE_KEY, ConnectionView } from '../src/views/ConnectionView';
import { PreviewTunnelController, PREVIEW_CONNECT_MS, initialVpnState } from '../src/tunnel/preview';
import type { ProfileId } from '../src/data/types';
import type { ConnectRequest, Toggles, TunnelController, VpnState } from '../src/tunnel/types';

/** A controller that records what the screen asks and publishes what the test says. */
function recordingController(initial: Partial<VpnState> = {}) {
  let state: VpnState = { ...initialVpnState(), ...initial };
  const subscribers = new Set<(s: VpnState) => void>();
  const publish = (change: Partial<VpnState>) => {
    state = { ...state, ...change };
    subscribers.forEach((cb) => cb({ ...state }));
  };
  let finishDisconnect: () => void = () => {};
  const ctrl = {
    status: vi.fn(async () => ({ ...state })),
    connect: vi.fn(async (_r: ConnectRequest) => ({ ...state })),
    disconnect: vi.fn(
      () => new Promise<VpnState>((resolve) => (finishDisconnect = () => resolve({ ...state }))),
    ),
    setToggles: vi.fn(async (_t: Toggles) => ({ ...state })),
    selectProfile: vi.fn(async (_p: ProfileId) => ({ ...state })),
    onStatus: vi.fn((cb: (s: VpnState) => void) => {
      subscribers.add(cb);
      return () => subscribers.delete(cb);
    }),
  } satisfies TunnelController;
  return { ctrl, publish, finishDisconnect: () => finishDisconnect(), subscribers };
}

/** Lets promise chains of the screen (request → catch → finally) run to their end. */
const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

const text = (selector: string) => document.querySelector(selector)?.textContent;
const statValue = (label: string) =>
  [...document.querySelectorAll('.stat')].find((s) => s.querySelector('.label')?.textContent === label)!;

describe('ConnectionView', () => {
  it('shows the initial figures before any state has arrived', () => {
    const { ctrl } = recordingController();
    ctrl.status.mockReturnValue(new Promise(() => {}));
    render(<ConnectionView controller={ctrl} inDesktopShell={false} />);

    expect(text('.state')).toBe('Not connected');
    expect(text('.hero-title')).toBe('Disconnected');
    expect(text('.meta')).toBe('Press Connect to establish a post-quantum tunnel.');
    expect(statValue('Connection time').querySelector('.value')!.textContent).toBe('0:00 m:s');
    expect(statValue('Rekeys').querySelector('.value')!.textContent).toBe('0 gen');
    expect(statValue('Keepalives').querySelector('.value')!.textContent).toBe('0');
    expect(statValue('MTU').querySelector('.value')!.textContent).toBe('—');
    expect(document.querySelector('.pcard.selected .badge')!.textContent).toBe('ULTRA');
    const switches = screen.getAllByRole('switch').map((s) => s.getAttribute('aria-checked'));
    expect(switches).toEqual(['true', 'true', 'true', 'false']);
    expect(screen.getByText(/Preview build — a mock tunnel is shown/)).toBeTruthy();
  });

  it('inside the desktop window sends the trimmed endpoint, stores it and sends a null pin when blank', async () => {
    const { ctrl } = recordingController({ profile: 'STRONG' });
    render(<ConnectionView controller={ctrl} inDesktopShell />);
    await act(async () => {});
    expect(screen.queryByText(/Preview build/)).toBeNull();

    fireEvent.input(screen.getByLabelText('Gateway endpoint'), { target: { value: '  10.0.0.1:51820 ' } });
    fireEvent.input(screen.getByLabelText('Gateway identity pin (optional)'), { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: 'PQ-only' }));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    });

    expect(ctrl.connect).toHaveBeenCalledWith({
      gateway: '10.0.0.1:51820',
      profile: 'STRONG',
      mode: 'pq',
      gateway_id: null,
      toggles: initialVpnState().toggles,
    });
    expect(localStorage.getItem(GATEWAY_STORAGE_KEY)).toBe('10.0.0.1:51820');
  });

  it('sends a trimmed pin and restores the stored endpoint when shown again', async () => {
    localStorage.setItem(GATEWAY_STORAGE_KEY, '192.0.2.7:51820');
    const { ctrl } = recordingController();
    render(<ConnectionView controller={ctrl} inDesktopShell />);
    expect((screen.getByLabelText('Gateway endpoint') as HTMLInputElement).value).toBe('192.0.2.7:51820');
    fireEvent.input(screen.getByLabelText('Gateway identity pin (optional)'), { target: { value: ' ab12 ' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    });
    expect(ctrl.connect.mock.calls[0]![0]).toMatchObject({ gateway: '192.0.2.7:51820', gateway_id: 'ab12', mode: 'hybrid' });
  });

  it('ignores Connect with an empty endpoint inside the desktop window, but not in the preview', async () => {
    const desktop = recordingController();
    const { unmount } = render(<ConnectionView controller={desktop.ctrl} inDesktopShell />);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    });
    expect(desktop.ctrl.connect).not.toHaveBeenCalled();
    unmount();

    const preview = recordingController();
    render(<ConnectionView controller={preview.ctrl} inDesktopShell={false} />);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    });
    expect(preview.ctrl.connect.mock.calls[0]![0].gateway).toBe('');
    expect(localStorage.getItem(GATEWAY_STORAGE_KEY)).toBeNull();
  });

  it('logs a failed connect as "connect failed" and clears busy', async () => {
    const { ctrl } = recordingController();
    ctrl.connect.mockRejectedValue('already connected or connecting');
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<ConnectionView controller={ctrl} inDesktopShell={false} />);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    });
    await settle();
    expect(log).toHaveBeenCalledWith('connect failed', 'already connected or connecting');
    expect((screen.getByRole('button', { name: 'Connect' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('switches the split tunnel to an empty exclude list and back to full', async () => {
    const { ctrl, publish } = recordingController();
    render(<ConnectionView controller={ctrl} inDesktopShell={false} />);
    await act(async () => {});

    fireEvent.click(screen.getByRole('switch', { name: 'Full tunnel' }));
    const sent = ctrl.setToggles.mock.calls[0]![0];
    expect(sent).toEqual({ ...initialVpnState().toggles, split_tunnel: { kind: 'exclude', cidrs: [] } });
    // The screen waits for the controller to publish the change.
    expect(screen.getByRole('switch', { name: 'Full tunnel' })).toBeTruthy();

    act(() => publish({ toggles: sent }));
    const row = screen.getByRole('switch', { name: 'Split tunnel' });
    expect(row.getAttribute('aria-checked')).toBe('false');
    expect(screen.getByText('All traffic through the tunnel')).toBeTruthy();

    fireEvent.click(row);
    expect(ctrl.setToggles.mock.calls[1]![0].split_tunnel).toEqual({ kind: 'full' });
  });

  it.each([
    ['Kill switch', { kill_switch: false }],
    ['DNS leak protection', { dns_protection: false }],
    ['Auto-connect', { auto_connect: true }],
  ])('%s flips its one member', async (name, change) => {
    const { ctrl } = recordingController();
    render(<ConnectionView controller={ctrl} inDesktopShell={false} />);
    await act(async () => {});
    fireEvent.click(screen.getByRole('switch', { name }));
    expect(ctrl.setToggles).toHaveBeenCalledWith({ ...initialVpnState().toggles, ...change });
  });

  it('while connected dims the other profile cards and ignores clicks on them', async () => {
    const { ctrl, publish } = recordingController();
    render(<ConnectionView controller={ctrl} inDesktopShell={false} />);
    await act(async () => {});

    fireEvent.click(screen.getByRole('button', { name: /Enhanced PQC Protection/ }));
    expect(ctrl.selectProfile).toHaveBeenCalledWith('STRONG');

    act(() => publish({ phase: 'connected', crypto: null }));
    const cards = [...document.querySelectorAll('.pcard')];
    expect(cards.map((c) => c.classList.contains('dim'))).toEqual([true, true, false]);
    expect(cards.every((c) => c.classList.contains('locked'))).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: /Standard PQC Protection/ }));
    expect(ctrl.selectProfile).toHaveBeenCalledTimes(1);
    expect(document.querySelector('#gw-endpoint')).toBeNull();
  });

  it('shows a connection error with the controller text or the fallback', async () => {
    const { ctrl, publish } = recordingController();
    render(<ConnectionView controller={ctrl} inDesktopShell={false} />);
    await act(async () => {});
    act(() => publish({ phase: 'error', error: 'io error: timed out waiting for gateway reply' }));
    expect(text('.state')).toBe('Connection error');
    expect(text('.hero-title')).toBe('Disconnected');
    expect(text('.meta')).toBe('io error: timed out waiting for gateway reply');
    act(() => publish({ error: null }));
    expect(text('.meta')).toBe('Could not establish the tunnel.');
  });

  it('stays pending while a disconnect is outstanding after the state turned disconnected', async () => {
    const { ctrl, publish, finishDisconnect } = recordingController();
    render(<ConnectionView controller={ctrl} inDesktopShell={false} />);
    await act(async () => {});
    act(() => publish({ phase: 'connected', uptime_secs: 3725, mtu: 1380 }));
    expect(statValue('Connection time').querySelector('.value')!.textContent).toBe('1:02 h:m');

    fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    act(() => publish({ phase: 'disconnected', uptime_secs: 0 }));
    expect(text('.state')).toBe('Connecting…');
    expect(text('.hero-title')).toBe('Establishing tunnel');
    expect((document.querySelector('.btn.big') as HTMLButtonElement).disabled).toBe(true);

    act(() => finishDisconnect());
    await settle();
    expect(text('.hero-title')).toBe('Disconnected');
  });

  it('drops events after the view has gone and cancels its registration', async () => {
    const { ctrl, subscribers } = recordingController();
    const { unmount } = render(<ConnectionView controller={ctrl} inDesktopShell={false} />);
    await act(async () => {});
    expect(subscribers.size).toBe(1);
    unmount();
    expect(subscribers.size).toBe(0);
  });
});

describe('ConnectionView with the preview tunnel', () => {
  it('connects with an empty endpoint, counts, and keeps MTU, DNS and keepalives after disconnect', async () => {
    vi.useFakeTimers();
    render(<ConnectionView controller={new PreviewTunnelController()} inDesktopShell={false} />);
    await act(async () => {});

    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    });
    expect(text('.state')).toBe('Connecting…');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(PREVIEW_CONNECT_MS);
    });
    expect(text('.state')).toBe('● Protected');
    expect(text('.hero-title')).toBe('Secure tunnel active');
    expect(text('.meta')).toBe('hq-gateway-01 · ULTRA · ML-KEM-1024 + X25519 (hybrid) · post-quantum');
    expect(screen.getByText('ML-DSA-87 · verified')).toBeTruthy();

    await act(async () => {
      await vi.advanceTimersByTimeAsync(2000);
    });
    expect(statValue('Keepalives').querySelector('.value')!.textContent).toBe('2');
    expect(statValue('Connection time').querySelector('.value')!.textContent).toBe('0:02 m:s');

    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    });
    await settle();
    expect(text('.hero-title')).toBe('Disconnected');
    const mtu = statValue('MTU');
    expect(mtu.querySelector('.value')!.textContent).toBe('1380 bytes');
    expect(mtu.querySelector('.sub')!.textContent).toBe('—');
    expect(statValue('Keepalives').querySelector('.value')!.textContent).toBe('2');
    expect(screen.getByText('10.77.0.1')).toBeTruthy();
  });

  it('in classical mode shows X25519 without the post-quantum suffix', async () => {
    vi.useFakeTimers();
    render(<ConnectionView controller={new PreviewTunnelController()} inDesktopShell={false} />);
    await act(async () => {});
    fireEvent.click(screen.getByRole('button', { name: 'Classical' }));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
      await vi.advanceTimersByTimeAsync(PREVIEW_CONNECT_MS);
    });
    expect(text('.meta')).toBe('hq-gateway-01 · ULTRA · X25519');
  });
});
