import { useEffect, useRef, useState } from 'preact/hooks';
import { Icon, type IconName } from '../components/icons';
import { Card, ErrorNotice, ProfileBadge, Stat, ToggleSwitch } from '../components/ui';
import { useData } from '../data/context';
import type { ProfileId } from '../data/types';
import { IN_DESKTOP_SHELL, getTunnelController } from '../tunnel/controller';
import {
  DEFAULT_TOGGLES,
  type ConnectRequest,
  type Toggles,
  type TunnelController,
  type VpnMode,
} from '../tunnel/types';
import { useTunnelState } from '../tunnel/useTunnelState';
import { formatDuration } from './format';

/** Local-storage key of the last endpoint a connect was started with. */
export const GATEWAY_STORAGE_KEY = 'ostrel.gateway';

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    // Storage access can throw where the page's storage is disabled.
    return null;
  }
}

const MODES: { id: VpnMode; label: string }[] = [
  { id: 'hybrid', label: 'Hybrid' },
  { id: 'pq', label: 'PQ-only' },
  { id: 'classical', label: 'Classical' },
];

/** Shown under the endpoint field when Connect is pressed with nothing in it. */
export const ENDPOINT_HINT = 'Enter the gateway endpoint (IP:port)';

/** The control whose command failed; its message is shown next to it. */
type NoticeSource = 'primary' | 'toggles' | 'profile';

interface Notice {
  source: NoticeSource;
  text: string;
}

/** A rejected command's text: the bridge rejects with the error's display text. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}

function ProtectionRow(props: { icon: IconName; title: string; desc: string; on: boolean; onToggle: () => void }) {
  return (
    <div class="row">
      <span class={props.on ? 'prot-icon on' : 'prot-icon'}>
        <Icon name={props.icon} size={17} />
      </span>
      <div>
        <div class="r-title">{props.title}</div>
        <div class="r-sub">{props.desc}</div>
      </div>
      <div class="r-right">
        <ToggleSwitch on={props.on} onClick={props.onToggle} label={props.title} />
      </div>
    </div>
  );
}

export interface ConnectionViewProps {
  /** The tunnel controller; the page's own one unless a caller supplies another. */
  controller?: TunnelController;
  /** Whether the page runs inside the desktop window. */
  inDesktopShell?: boolean;
}

export function ConnectionView({
  controller = getTunnelController(),
  inDesktopShell = IN_DESKTOP_SHELL,
}: ConnectionViewProps) {
  const { profiles } = useData();
  const state = useTunnelState(controller);
  const [endpoint, setEndpoint] = useState(() => storage()?.getItem(GATEWAY_STORAGE_KEY) ?? '');
  const [pin, setPin] = useState('');
  const [mode, setMode] = useState<VpnMode>('hybrid');
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [endpointHint, setEndpointHint] = useState(false);
  const endpointField = useRef<HTMLInputElement>(null);

  // The endpoint and pin the app was started with fill the fields when the page has no
  // endpoint saved of its own; the pin also when the saved endpoint is that same gateway.
  // A field the user has typed into meanwhile is left as it is.
  useEffect(() => {
    let shown = true;
    controller.launchDefaults().then(
      (launch) => {
        if (!shown || !launch.gateway) return;
        const saved = storage()?.getItem(GATEWAY_STORAGE_KEY) ?? '';
        if (!saved) setEndpoint((current) => current || launch.gateway!);
        if (launch.gateway_id && (!saved || saved === launch.gateway)) {
          setPin((current) => current || launch.gateway_id!);
        }
      },
      (err: unknown) => console.error('launch defaults failed', err),
    );
    return () => {
      shown = false;
    };
  }, [controller]);

  // A command's answer: success clears the last failure message, a failure replaces it and
  // stays in the developer console as well.
  const succeeded = () => setNotice(null);
  const failed = (source: NoticeSource, what: string) => (err: unknown) => {
    console.error(what, err);
    setNotice({ source, text: errorText(err) });
  };
  const dismiss = () => setNotice(null);

  const phase = state?.phase ?? 'disconnected';
  const connected = phase === 'connected';
  const pending = phase === 'connecting' || busy;
  const profile: ProfileId = state?.profile ?? 'ULTRA';
  const toggles: Toggles = state?.toggles ?? DEFAULT_TOGGLES;
  const crypto = state?.crypto ?? null;
  const fullTunnel = toggles.split_tunnel.kind === 'full';
  const uptime = state?.uptime_secs ?? 0;
  const mtu = state?.mtu || null;

  const onPrimary = () => {
    if (connected) {
      setBusy(true);
      controller
        .disconnect()
        .then(succeeded, failed('primary', 'disconnect failed'))
        .finally(() => setBusy(false));
      return;
    }
    const gateway = endpoint.trim();
    if (inDesktopShell && !gateway) {
      // Nothing is sent: the field says what it needs.
      setEndpointHint(true);
      endpointField.current?.focus();
      return;
    }
    if (gateway) storage()?.setItem(GATEWAY_STORAGE_KEY, gateway);
    const request: ConnectRequest = {
      gateway,
      profile,
      mode,
      gateway_id: pin.trim() || null,
      toggles,
    };
    setBusy(true);
    controller
      .connect(request)
      .then(() => {
        succeeded();
        setEndpointHint(false);
      }, failed('primary', 'connect failed'))
      .finally(() => setBusy(false));
  };

  const setToggles = (change: Partial<Toggles>) => {
    controller.setToggles({ ...toggles, ...change }).then(succeeded, failed('toggles', 'set toggles failed'));
  };

  const selectProfile = (id: ProfileId) => {
    if (connected) return;
    controller.selectProfile(id).then(succeeded, failed('profile', 'select profile failed'));
  };

  const noticeFor = (source: NoticeSource, placement: string) =>
    notice?.source === source && <ErrorNotice class={placement} text={notice.text} onDismiss={dismiss} />;

  let meta;
  if (connected && crypto) {
    meta = (
      <>
        {state?.gateway} · <ProfileBadge id={profile} /> · {crypto.kem}
        {crypto.post_quantum && ' · post-quantum'}
      </>
    );
  } else if (phase === 'error') {
    meta = <span class="danger-text">{state?.error ?? 'Could not establish the tunnel.'}</span>;
  } else {
    meta = 'Press Connect to establish a post-quantum tunnel.';
  }

  return (
    <div>
      <section class="hero" aria-live="polite">
        <div class={connected ? 'shield' : 'shield off'}>
          <Icon name="shield" size={42} />
        </div>
        <div class="hero-main">
          <div class={connected ? 'state' : 'state off'}>
            {connected ? '● Protected' : pending ? 'Connecting…' : phase === 'error' ? 'Connection error' : 'Not connected'}
          </div>
          <h2 class="hero-title">
            {connected ? 'Secure tunnel active' : pending ? 'Establishing tunnel' : 'Disconnected'}
          </h2>
          <div class="meta">{meta}</div>
        </div>
        <button
          type="button"
          class={connected ? 'btn big danger' : 'btn big primary'}
          disabled={pending}
          onClick={onPrimary}
        >
          <Icon name="power" size={18} />
          {connected ? 'Disconnect' : pending ? 'Connecting…' : 'Connect'}
        </button>
      </section>
      {noticeFor('primary', 'under-hero')}

      {!connected && (
        <Card title="Gateway" icon="server" class="mt-lg">
          <div class="row">
            <div>
              <label class="r-title" for="gw-endpoint">
                Gateway endpoint
              </label>
              <div class="r-sub">host:port of your self-hosted Ostrel gateway</div>
            </div>
            <div class="r-right field">
              <input
                id="gw-endpoint"
                ref={endpointField}
                class={endpointHint ? 'input mono invalid' : 'input mono'}
                placeholder="10.0.0.1:51820"
                spellcheck={false}
                autocomplete="off"
                aria-invalid={endpointHint}
                aria-describedby={endpointHint ? 'gw-endpoint-error' : undefined}
                value={endpoint}
                onInput={(e) => {
                  setEndpoint(e.currentTarget.value);
                  setEndpointHint(false);
                }}
              />
              {endpointHint && (
                <div id="gw-endpoint-error" class="field-error" aria-live="polite">
                  {ENDPOINT_HINT}
                </div>
              )}
            </div>
          </div>
          <div class="row">
            <div>
              <label class="r-title" for="gw-pin">
                Gateway identity pin (optional)
              </label>
              <div class="r-sub">hex ML-DSA key or its SHA-256 fingerprint</div>
            </div>
            <div class="r-right">
              <input
                id="gw-pin"
                class="input mono"
                placeholder="(optional)"
                spellcheck={false}
                autocomplete="off"
                value={pin}
                onInput={(e) => setPin(e.currentTarget.value)}
              />
            </div>
          </div>
          <div class="row">
            <div>
              <div class="r-title" id="kx-label">
                Key exchange
              </div>
              <div class="r-sub">post-quantum hybrid is recommended</div>
            </div>
            <div class="r-right">
              <div class="segmented" role="group" aria-labelledby="kx-label">
                {MODES.map((m) => (
                  <button
                    type="button"
                    key={m.id}
                    class={mode === m.id ? 'active' : ''}
                    aria-pressed={mode === m.id}
                    onClick={() => setMode(m.id)}
                  >
                    {m.label}
                  </button>
                ))}
              </div>
            </div>
          </div>
          {!inDesktopShell && (
            <div class="r-sub preview-note">
              Preview build — a mock tunnel is shown. The desktop app drives the real Ostrel core.
            </div>
          )}
        </Card>
      )}

      <div class="grid cols-4 mt-lg">
        <Stat
          label="Connection time"
          icon="pulse"
          value={formatDuration(uptime)}
          unit={connected && uptime >= 3600 ? 'h:m' : 'm:s'}
          sub={connected ? 'live tunnel' : '—'}
        />
        <Stat label="Rekeys" icon="key" value={state?.rekeys ?? 0} unit="gen" sub="forward secret" />
        <Stat label="Keepalives" icon="arrows" value={state?.keepalives ?? 0} sub={connected ? 'tunnel alive' : '—'} />
        <Stat
          label="MTU"
          icon="server"
          value={mtu ?? '—'}
          unit={mtu ? 'bytes' : undefined}
          sub={connected ? 'negotiated' : '—'}
        />
      </div>

      <div class="grid cols-2 mt-lg">
        <Card title="Protection" icon="lock">
          <ProtectionRow
            icon="shield"
            title="Kill switch"
            desc="Blocks all traffic if the tunnel drops"
            on={toggles.kill_switch}
            onToggle={() => setToggles({ kill_switch: !toggles.kill_switch })}
          />
          <ProtectionRow
            icon="plusCircle"
            title="DNS leak protection"
            desc="DNS routed only to the VPN resolver"
            on={toggles.dns_protection}
            onToggle={() => setToggles({ dns_protection: !toggles.dns_protection })}
          />
          <ProtectionRow
            icon="globe"
            title={fullTunnel ? 'Full tunnel' : 'Split tunnel'}
            desc="All traffic through the tunnel"
            on={fullTunnel}
            onToggle={() =>
              setToggles({ split_tunnel: fullTunnel ? { kind: 'exclude', cidrs: [] } : { kind: 'full' } })
            }
          />
          <ProtectionRow
            icon="bolt"
            title="Auto-connect"
            desc="Reconnect on wake and network change"
            on={toggles.auto_connect}
            onToggle={() => setToggles({ auto_connect: !toggles.auto_connect })}
          />
          {noticeFor('toggles', 'in-card')}
        </Card>
        <Card title="Tunnel details" icon="server">
          <div class="kv">
            <span class="k">Security profile</span>
            <span class="v">
              <ProfileBadge id={profile} />
            </span>
          </div>
          <div class="kv">
            <span class="k">Key exchange</span>
            <span class="v">{crypto?.kem ?? '—'}</span>
          </div>
          <div class="kv">
            <span class="k">Authentication</span>
            <span class="v">{crypto ? `${crypto.sig} · verified` : '—'}</span>
          </div>
          <div class="kv">
            <span class="k">Cipher</span>
            <span class="v">{crypto?.aead ?? '—'}</span>
          </div>
          <div class="kv">
            <span class="k">Assigned IP</span>
            <span class="v">{state?.assigned_ip ? <span class="mono">{state.assigned_ip}</span> : '—'}</span>
          </div>
          <div class="kv">
            <span class="k">VPN DNS</span>
            <span class="v">
              {state?.dns_servers.length ? <span class="mono">{state.dns_servers.join(', ')}</span> : '—'}
            </span>
          </div>
        </Card>
      </div>

      <h2 class="section-title">Security profile</h2>
      {noticeFor('profile', 'above-grid')}
      <div class="grid cols-3">
        {profiles.map((p) => {
          const current = p.id === profile;
          const cls = ['card', 'pcard', current ? 'selected' : '', connected && !current ? 'dim' : '', connected ? 'locked' : '']
            .filter(Boolean)
            .join(' ');
          return (
            <button
              type="button"
              key={p.id}
              class={cls}
              aria-pressed={current}
              aria-disabled={connected}
              onClick={() => selectProfile(p.id)}
            >
              <div class="pcard-head">
                <ProfileBadge id={p.id} />
                {current && (
                  <span class="pcard-check">
                    <Icon name="check" />
                  </span>
                )}
              </div>
              <div class="pcard-title">{p.title}</div>
              <div class="muted small pcard-algs">
                {p.kem} · {p.sig}
              </div>
            </button>
          );
        })}
      </div>
    </div>
  );
}
