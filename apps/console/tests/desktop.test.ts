import { afterEach, describe, expect, it, vi } from 'vitest';
import { DesktopTunnelController } from '../src/tunnel/desktop';
import { DEFAULT_TOGGLES, type VpnState } from '../src/tunnel/types';
import { initialVpnState } from '../src/tunnel/preview';

type Handler = (payload: unknown) => void;

/** A stand-in for the bridge that the desktop window injects. */
function installBridge() {
  const handlers = new Set<Handler>();
  let release: () => void = () => {};
  const registered = new Promise<void>((resolve) => (release = resolve));
  const bridge = {
    invoke: vi.fn(async (command: string, _args?: Record<string, unknown>) => {
      if (command === 'vpn_connect') throw "invalid gateway address 'x': invalid socket address syntax";
      return { ...initialVpnState(), phase: command === 'vpn_disconnect' ? 'disconnected' : 'connected' };
    }),
    listen: vi.fn(async (_event: string, handler: Handler) => {
      await registered;
      handlers.add(handler);
      return vi.fn(() => handlers.delete(handler));
    }),
  };
  window.__OSTREL__ = bridge;
  const emit = (state: VpnState) => handlers.forEach((h) => h(state));
  return { bridge, handlers, emit, completeRegistration: () => release() };
}

afterEach(() => {
  delete window.__OSTREL__;
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

/** Waits until the controller has asked the bridge to listen and that request has settled. */
async function registrationSettled(listen: ReturnType<typeof vi.fn>) {
  await vi.waitFor(() => expect(listen).toHaveBeenCalled());
  await listen.mock.results[0]!.value;
  await flush();
}

describe('DesktopTunnelController', () => {
  it('maps every operation to its command and argument object', async () => {
    const { bridge } = installBridge();
    const ctrl = new DesktopTunnelController();
    await ctrl.status();
    await ctrl.disconnect();
    await ctrl.setToggles(DEFAULT_TOGGLES);
    await ctrl.selectProfile('STRONG');
    await ctrl.launchDefaults();
    expect(bridge.invoke.mock.calls).toEqual([
      ['vpn_status', undefined],
      ['vpn_disconnect', undefined],
      ['vpn_set_toggles', { toggles: DEFAULT_TOGGLES }],
      ['vpn_select_profile', { profile: 'STRONG' }],
      ['vpn_launch_defaults', undefined],
    ]);
  });

  it('fails a connect with the command error value', async () => {
    const { bridge } = installBridge();
    const request = { gateway: 'x', profile: 'ULTRA', mode: 'hybrid', gateway_id: null, toggles: DEFAULT_TOGGLES } as const;
    await expect(new DesktopTunnelController().connect(request)).rejects.toBe(
      "invalid gateway address 'x': invalid socket address syntax",
    );
    expect(bridge.invoke).toHaveBeenCalledWith('vpn_connect', { request });
  });

  it('passes each vpn://status payload to the callback and removes the listener on cancel', async () => {
    const { bridge, handlers, emit, completeRegistration } = installBridge();
    const callback = vi.fn();
    const cancel = new DesktopTunnelController().onStatus(callback);
    completeRegistration();
    await registrationSettled(bridge.listen);
    expect(bridge.listen).toHaveBeenCalledWith('vpn://status', expect.any(Function));

    const state = { ...initialVpnState(), phase: 'connected' as const };
    emit(state);
    expect(callback).toHaveBeenCalledWith(state);

    cancel();
    expect(handlers.size).toBe(0);
    emit(state);
    expect(callback).toHaveBeenCalledTimes(1);
    cancel(); // a second cancel is harmless
  });

  it('removes the listener once registration completes when cancelled before that', async () => {
    const { bridge, handlers, emit, completeRegistration } = installBridge();
    const callback = vi.fn();
    const cancel = new DesktopTunnelController().onStatus(callback);

    cancel();
    completeRegistration();
    await registrationSettled(bridge.listen);

    expect(handlers.size).toBe(0);
    emit(initialVpnState());
    expect(callback).not.toHaveBeenCalled();
  });

  it('accepts a bridge whose listen answers the unlisten function directly', async () => {
    const handlers = new Set<Handler>();
    window.__OSTREL__ = {
      invoke: vi.fn(),
      listen: (_e, h) => {
        handlers.add(h);
        return () => handlers.delete(h);
      },
    };
    const cancel = new DesktopTunnelController().onStatus(vi.fn());
    await vi.waitFor(() => expect(handlers.size).toBe(1));
    await flush();
    expect(handlers.size).toBe(1);
    cancel();
    expect(handlers.size).toBe(0);
  });
});

describe('getTunnelController inside the desktop window', () => {
  it('uses the bridge that the window injected before the page loaded', async () => {
    installBridge();
    vi.resetModules();
    const { getTunnelController, IN_DESKTOP_SHELL } = await import('../src/tunnel/controller');
    const { DesktopTunnelController: Desktop } = await import('../src/tunnel/desktop');
    expect(IN_DESKTOP_SHELL).toBe(true);
    expect(getTunnelController()).toBeInstanceOf(Desktop);
  });
});
