import type { ProfileId } from '../data/types';
import type { ConnectRequest, LaunchDefaults, Toggles, TunnelController, Unsubscribe, VpnState } from './types';

type Commands = typeof import('../bridge/commands');
type Events = typeof import('../bridge/events');

/** Drives the desktop core's VPN controller through the window's command bridge. */
export class DesktopTunnelController implements TunnelController {
  private commands: Promise<Commands> | null = null;
  private events: Promise<Events> | null = null;

  private async invoke<T = VpnState>(command: string, args?: Record<string, unknown>): Promise<T> {
    this.commands ??= import('../bridge/commands');
    const { invoke } = await this.commands;
    return invoke<T>(command, args);
  }

  status(): Promise<VpnState> {
    return this.invoke('vpn_status');
  }

  connect(request: ConnectRequest): Promise<VpnState> {
    return this.invoke('vpn_connect', { request });
  }

  disconnect(): Promise<VpnState> {
    return this.invoke('vpn_disconnect');
  }

  setToggles(toggles: Toggles): Promise<VpnState> {
    return this.invoke('vpn_set_toggles', { toggles });
  }

  selectProfile(profile: ProfileId): Promise<VpnState> {
    return this.invoke('vpn_select_profile', { profile });
  }

  launchDefaults(): Promise<LaunchDefaults> {
    return this.invoke<LaunchDefaults>('vpn_launch_defaults');
  }

  onStatus(callback: (state: VpnState) => void): Unsubscribe {
    let cancelled = false;
    let unlisten: (() => void) | null = null;
    this.events ??= import('../bridge/events');
    this.events
      .then(({ listen }) =>
        listen<VpnState>('vpn://status', (state) => {
          if (!cancelled) callback(state);
        }),
      )
      .then(
        (remove) => {
          // Cancelled while the registration was still on its way: remove the listener now,
          // or it would stay registered for the life of the page.
          if (cancelled) remove();
          else unlisten = remove;
        },
        (err: unknown) => console.error('status registration failed', err),
      );
    return () => {
      if (cancelled) return;
      cancelled = true;
      unlisten?.();
      unlisten = null;
    };
  }
}
