import type { ProfileId } from '../data/types';

// The JSON contract with the desktop core's VPN controller.

export type Phase = 'disconnected' | 'connecting' | 'connected' | 'error';
export type VpnMode = 'classical' | 'hybrid' | 'pq';

export type SplitTunnel =
  | { kind: 'full' }
  | { kind: 'include'; cidrs: string[] }
  | { kind: 'exclude'; cidrs: string[] };

export interface Toggles {
  kill_switch: boolean;
  dns_protection: boolean;
  split_tunnel: SplitTunnel;
  auto_connect: boolean;
}

export interface TunnelCrypto {
  kem: string;
  sig: string;
  aead: string;
  mode: string;
  post_quantum: boolean;
  gateway_identity: string;
}

export interface VpnState {
  phase: Phase;
  profile: ProfileId;
  toggles: Toggles;
  gateway: string | null;
  assigned_ip: string | null;
  gateway_ip: string | null;
  dns_servers: string[];
  mtu: number | null;
  crypto: TunnelCrypto | null;
  uptime_secs: number;
  rekeys: number;
  keepalives: number;
  error: string | null;
  system_tunnel_active: boolean;
}

export interface ConnectRequest {
  gateway: string;
  profile: ProfileId;
  mode: VpnMode;
  gateway_id: string | null;
  toggles: Toggles;
}

/** The controller's own default; the screen shows it until the first state arrives. */
export const DEFAULT_TOGGLES: Toggles = {
  kill_switch: true,
  dns_protection: true,
  split_tunnel: { kind: 'full' },
  auto_connect: false,
};

/**
 * The endpoint and pin the desktop app was started with (its --gateway and --pin), named
 * like the connect request's members; null when not given.
 */
export interface LaunchDefaults {
  gateway: string | null;
  gateway_id: string | null;
}

export type Unsubscribe = () => void;

/** The page's single link to the VPN controller. */
export interface TunnelController {
  status(): Promise<VpnState>;
  connect(request: ConnectRequest): Promise<VpnState>;
  disconnect(): Promise<VpnState>;
  setToggles(toggles: Toggles): Promise<VpnState>;
  selectProfile(profile: ProfileId): Promise<VpnState>;
  /** The endpoint and pin the app was started with, to fill an empty connection screen. */
  launchDefaults(): Promise<LaunchDefaults>;
  /** Registers for every later state change; the answer cancels the registration. */
  onStatus(callback: (state: VpnState) => void): Unsubscribe;
}
