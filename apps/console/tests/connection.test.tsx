import { act, fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { ENDPOINT_HINT, GATEWAY_STORAGE_KEY, ConnectionView } from '../src/views/ConnectionView';
import { PreviewTunnelController, PREVIEW_CONNECT_MS, initialVpnState } from '../src/tunnel/preview';
import type { ProfileId } from '../src/data/types';
import type { ConnectRequest, LaunchDefaults, Toggles, TunnelController, VpnState } from '../src/tunnel/types';

const NO_LAUNCH_DEFAULTS: LaunchDefaults = { gateway: null, gateway_id: null };

/** A controller that records what the screen asks and publishes what the test says. */
function recordingController(initial: Partial<VpnState> = {}, launch: LaunchDefaults = NO_LAUNCH_DEFAULTS) {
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
    launchDefaults: vi.fn(async (): Promise<LaunchDefaults> => ({ ...launch })),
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

  it('inside the desktop window answers Connect with an empty endpoint by a hint on the field, not a request', async () => {
    const desktop = recordingController();
    const { unmount } = render(<ConnectionView controller={desktop.ctrl} inDesktopShell />);
    await act(async () => {});
    const field = screen.getByLabelText('Gateway endpoint') as HTMLInputElement;
    expect(field.getAttribute('aria-invalid')).toBe('false');
    fireEvent.input(field, { target: { value: '   ' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    });
    await settle();
    expect(desktop.ctrl.connect).not.toHaveBeenCalled();
    // The field carries the hint as its error; the button is as it was.
    expect(text('#gw-endpoint-error')).toBe(ENDPOINT_HINT);
    expect(field.getAttribute('aria-invalid')).toBe('true');
    expect(field.getAttribute('aria-describedby')).toBe('gw-endpoint-error');
    expect(document.activeElement).toBe(field);
    const button = screen.getByRole('button', { name: 'Connect' }) as HTMLButtonElement;
    expect(button.disabled).toBe(false);
    expect(text('.hero .state')).toBe('Not connected');
    expect(screen.queryByRole('alert')).toBeNull();
    // Typing takes the hint away.
    fireEvent.input(field, { target: { value: '10.0.0.1:51820' } });
    expect(document.querySelector('#gw-endpoint-error')).toBeNull();
    expect(field.getAttribute('aria-invalid')).toBe('false');
    unmount();

    const preview = recordingController();
    render(<ConnectionView controller={preview.ctrl} inDesktopShell={false} />);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    });
    expect(preview.ctrl.connect.mock.calls[0]![0].gateway).toBe('');
    expect(document.querySelector('#gw-endpoint-error')).toBeNull();
    expect(localStorage.getItem(GATEWAY_STORAGE_KEY)).toBeNull();
  });

  it('logs a failed connect as "connect failed", shows its text in an alert and clears busy', async () => {
    const { ctrl } = recordingController();
    const error = "invalid gateway address 'abc': invalid socket address syntax";
    ctrl.connect.mockRejectedValue(error);
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<ConnectionView controller={ctrl} inDesktopShell />);
    fireEvent.input(screen.getByLabelText('Gateway endpoint'), { target: { value: 'abc' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    });
    await settle();
    expect(log).toHaveBeenCalledWith('connect failed', error);
    expect((screen.getByRole('button', { name: 'Connect' }) as HTMLButtonElement).disabled).toBe(false);
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe(error);
    // Next to the button that caused it: right under the hero panel.
    expect(alert.previousElementSibling?.classList.contains('hero')).toBe(true);

    // Dismissed by its own button.
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('takes a failure message away at the next successful action, and a failure replaces it', async () => {
    const { ctrl } = recordingController();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    ctrl.connect.mockRejectedValueOnce("invalid gateway address 'abc': invalid socket address syntax");
    ctrl.connect.mockRejectedValueOnce(new Error('the desktop bridge is not present'));
    render(<ConnectionView controller={ctrl} inDesktopShell />);
    fireEvent.input(screen.getByLabelText('Gateway endpoint'), { target: { value: 'abc' } });
    const connect = async () => {
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
      });
      await settle();
    };
    await connect();
    expect(screen.getByRole('alert').textContent).toBe("invalid gateway address 'abc': invalid socket address syntax");
    await connect();
    expect(screen.getAllByRole('alert').map((a) => a.textContent)).toEqual(['the desktop bridge is not present']);
    fireEvent.input(screen.getByLabelText('Gateway endpoint'), { target: { value: '127.0.0.1:51820' } });
    await connect();
    expect(ctrl.connect).toHaveBeenCalledTimes(3);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['disconnect', 'disconnect failed'],
    ['setToggles', 'set toggles failed'],
    ['selectProfile', 'select profile failed'],
  ] as const)('shows a failed %s next to its control', async (command, logged) => {
    const { ctrl, publish } = recordingController();
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<ConnectionView controller={ctrl} inDesktopShell />);
    await act(async () => {});
    const error = `${command} refused`;
    if (command === 'disconnect') {
      ctrl.disconnect.mockRejectedValueOnce(error);
      act(() => publish({ phase: 'connected' }));
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
      });
    } else if (command === 'setToggles') {
      ctrl.setToggles.mockRejectedValueOnce(error);
      fireEvent.click(screen.getByRole('switch', { name: 'Kill switch' }));
    } else {
      ctrl.selectProfile.mockRejectedValueOnce(error);
      fireEvent.click(screen.getByRole('button', { name: /Enhanced PQC Protection/ }));
    }
    await settle();
    expect(log).toHaveBeenCalledWith(logged, error);
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe(error);
    if (command === 'disconnect') expect(alert.previousElementSibling?.classList.contains('hero')).toBe(true);
    if (command === 'setToggles') expect(alert.closest('.card')?.textContent).toContain('Kill switch');
    if (command === 'selectProfile') expect(alert.previousElementSibling?.textContent).toBe('Security profile');
    // busy is cleared after a failed disconnect all the same.
    expect((document.querySelector('.btn.big') as HTMLButtonElement).disabled).toBe(false);

    // The next command that succeeds takes the message away.
    fireEvent.click(screen.getByRole('switch', { name: 'DNS leak protection' }));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('fills the empty fields with the endpoint and pin the app was started with', async () => {
    const launch = { gateway: '127.0.0.1:51820', gateway_id: 'ab'.repeat(32) };
    const fields = () => [
      (screen.getByLabelText('Gateway endpoint') as HTMLInputElement).value,
      (screen.getByLabelText('Gateway identity pin (optional)') as HTMLInputElement).value,
    ];
    const cases: { saved: string | null; typed?: string; expected: string[] }[] = [
      { saved: null, expected: [launch.gateway, launch.gateway_id] },
      // The page's own endpoint wins, and the pin of another gateway is not used for it.
      { saved: '192.0.2.7:51820', expected: ['192.0.2.7:51820', ''] },
      // The same gateway saved earlier: its pin is filled again.
      { saved: launch.gateway, expected: [launch.gateway, launch.gateway_id] },
      // Typed before the answer came: kept.
      { saved: null, typed: '198.51.100.1:1', expected: ['198.51.100.1:1', launch.gateway_id] },
    ];
    for (const c of cases) {
      localStorage.clear();
      if (c.saved) localStorage.setItem(GATEWAY_STORAGE_KEY, c.saved);
      const { ctrl } = recordingController({}, launch);
      let answer: (l: LaunchDefaults) => void = () => {};
      ctrl.launchDefaults.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
      const { unmount } = render(<ConnectionView controller={ctrl} inDesktopShell />);
      if (c.typed) fireEvent.input(screen.getByLabelText('Gateway endpoint'), { target: { value: c.typed } });
      await act(async () => answer(launch));
      expect(fields(), JSON.stringify(c)).toEqual(c.expected);
      unmount();
    }

    // Pressing Connect sends what was filled in.
    localStorage.clear();
    const { ctrl } = recordingController({}, launch);
    render(<ConnectionView controller={ctrl} inDesktopShell />);
    await settle();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    });
    expect(ctrl.connect.mock.calls[0]![0]).toMatchObject({ gateway: launch.gateway, gateway_id: launch.gateway_id });
  });

  it('says what the pin field takes', () => {
    const { ctrl } = recordingController();
    render(<ConnectionView controller={ctrl} inDesktopShell />);
    const row = screen.getByLabelText('Gateway identity pin (optional)').closest('.row')!;
    expect(row.querySelector('.r-sub')!.textContent).toBe('hex ML-DSA key or its SHA-256 fingerprint');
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
