import type { ProfileId } from '../data/types';
import {
  DEFAULT_TOGGLES,
  type ConnectRequest,
  type LaunchDefaults,
  type Toggles,
  type TunnelController,
  type Unsubscribe,
  type VpnState,
} from './types';

/** Time the simulated handshake takes. */
export const PREVIEW_CONNECT_MS = 650;
const TICK_MS = 1000;

const KEM: Record<ProfileId, string> = { BASE: 'ML-KEM-512', STRONG: 'ML-KEM-768', ULTRA: 'ML-KEM-1024' };
const SIG: Record<ProfileId, string> = { BASE: 'ML-DSA-44', STRONG: 'ML-DSA-65', ULTRA: 'ML-DSA-87' };
const MODE_LABEL = { hybrid: 'Hybrid', pq: 'PQ-only', classical: 'Classical' } as const;

export function initialVpnState(): VpnState {
  return {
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
  };
}

/** A simulated tunnel for the page opened in an ordinary browser. Never fails. */
export class PreviewTunnelController implements TunnelController {
  private state: VpnState = initialVpnState();
  private readonly subscribers = new Set<(state: VpnState) => void>();
  private timer: ReturnType<typeof setInterval> | null = null;

  private update(change: Partial<VpnState>): VpnState {
    this.state = { ...this.state, ...change };
    for (const callback of [...this.subscribers]) callback({ ...this.state });
    return { ...this.state };
  }

  private stopTimer(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  status(): Promise<VpnState> {
    return Promise.resolve({ ...this.state });
  }

  async connect(request: ConnectRequest): Promise<VpnState> {
    this.update({
      phase: 'connecting',
      profile: request.profile,
      toggles: request.toggles,
      gateway: request.gateway || 'hq-gateway-01',
      error: null,
    });
    await new Promise((resolve) => setTimeout(resolve, PREVIEW_CONNECT_MS));
    // A disconnect during the simulated handshake wins over the handshake.
    if (this.state.phase !== 'connecting') return { ...this.state };
    const kem = KEM[request.profile] ?? KEM.ULTRA;
    const sig = SIG[request.profile] ?? SIG.ULTRA;
    const startedAt = Date.now();
    const connected = this.update({
      phase: 'connected',
      assigned_ip: '10.77.0.2',
      gateway_ip: '10.77.0.1',
      dns_servers: ['10.77.0.1'],
      mtu: 1380,
      uptime_secs: 0,
      rekeys: 0,
      keepalives: 0,
      crypto: {
        kem: request.mode === 'hybrid' ? `${kem} + X25519 (hybrid)` : request.mode === 'pq' ? kem : 'X25519',
        sig,
        aead: 'AES-256-GCM',
        mode: MODE_LABEL[request.mode] ?? MODE_LABEL.classical,
        post_quantum: request.mode !== 'classical',
        gateway_identity: 'preview-mode-no-real-identity',
      },
    });
    this.stopTimer();
    this.timer = setInterval(() => {
      if (this.state.phase !== 'connected') return;
      this.update({
        uptime_secs: Math.floor((Date.now() - startedAt) / 1000),
        keepalives: this.state.keepalives + 1,
      });
    }, TICK_MS);
    return connected;
  }

  disconnect(): Promise<VpnState> {
    this.stopTimer();
    return Promise.resolve(
      this.update({ phase: 'disconnected', assigned_ip: null, gateway_ip: null, crypto: null, uptime_secs: 0 }),
    );
  }

  setToggles(toggles: Toggles): Promise<VpnState> {
    return Promise.resolve(this.update({ toggles }));
  }

  selectProfile(profile: ProfileId): Promise<VpnState> {
    if (this.state.phase === 'disconnected' || this.state.phase === 'error') {
      return Promise.resolve(this.update({ profile }));
    }
    return this.status();
  }

  /** A page in a browser is started without an endpoint of its own. */
  launchDefaults(): Promise<LaunchDefaults> {
    return Promise.resolve({ gateway: null, gateway_id: null });
  }

  onStatus(callback: (state: VpnState) => void): Unsubscribe {
    this.subscribers.add(callback);
    callback({ ...this.state });
    return () => {
      this.subscribers.delete(callback);
    };
  }
}
