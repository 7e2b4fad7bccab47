import type { ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { Icon } from './components/icons';
import { loadBundle } from './data/api';
import { DataContext } from './data/context';
import { OPERATOR_INITIALS, SAMPLE_BUNDLE } from './data/sample';
import type { DataBundle } from './data/types';
import { ADMIN_NAV, CLIENT_NAV, VIEW_TITLES, type ViewId } from './nav';
import { ConnectionView } from './views/ConnectionView';
import { DashboardView } from './views/admin/DashboardView';
import { AuditView, GatewaysView, ProfilesView } from './views/admin/ListViews';
import { DevicesView, PoliciesView, SessionsView, UsersView } from './views/admin/TableViews';

export type Theme = 'light' | 'dark';
export type Mode = 'client' | 'admin';

const VIEWS: Record<ViewId, ComponentType> = {
  connection: () => <ConnectionView />,
  profiles: ProfilesView,
  activity: AuditView,
  dashboard: DashboardView,
  users: UsersView,
  devices: DevicesView,
  gateways: GatewaysView,
  policies: PoliciesView,
  sessions: SessionsView,
  audit: AuditView,
};

const HOME: Record<Mode, ViewId> = { client: 'connection', admin: 'dashboard' };

function DataSourceBadge({ live }: { live: boolean }) {
  return live ? (
    <span class="badge green source" title="Connected to ostrel-controllerd">
      <span class="dot green" aria-hidden="true" />
      Live
    </span>
  ) : (
    <span class="badge neutral source" title="Management API offline — showing sample data">
      <span class="dot amber" aria-hidden="true" />
      Sample
    </span>
  );
}

function FooterBanner({ live }: { live: boolean }) {
  return (
    <div class="banner info footer-banner">
      <Icon name="shield" size={18} />
      {live ? (
        <div>
          <b>Live data</b> from <span class="mono">ostrel-controllerd</span>. Device enrollment and revocation here
          mutate the real directory. Cryptographic claims reflect the implemented core (ML-KEM / ML-DSA / AES-256-GCM).
        </div>
      ) : (
        <div>
          <b>Preview build.</b> Showing sample data (management API offline). Start{' '}
          <span class="mono">ostrel-controllerd</span> for live data. Cryptographic claims reflect the implemented core
          (ML-KEM / ML-DSA / AES-256-GCM).
        </div>
      )}
    </div>
  );
}

export function ConsoleApp({ initialView = 'connection' }: { initialView?: string }) {
  const [theme, setTheme] = useState<Theme>('light');
  const [mode, setMode] = useState<Mode>('client');
  const [view, setView] = useState<string>(initialView);
  const [bundle, setBundle] = useState<DataBundle>(SAMPLE_BUNDLE);
  const [live, setLive] = useState(false);

  useEffect(() => {
    document.documentElement.setAttribute('data-theme', theme);
  }, [theme]);

  useEffect(() => {
    let active = true;
    void loadBundle().then((result) => {
      if (!active) return;
      setBundle(result.bundle);
      setLive(result.live);
    });
    return () => {
      active = false;
    };
  }, []);

  const nav = mode === 'client' ? CLIENT_NAV : ADMIN_NAV;
  const titles = VIEW_TITLES[view as ViewId] as (typeof VIEW_TITLES)[ViewId] | undefined;
  const View = titles ? VIEWS[view as ViewId] : null;
  const switchMode = (next: Mode) => {
    setMode(next);
    setView(HOME[next]);
  };

  return (
    <DataContext.Provider value={bundle}>
      <div class="app">
        <aside class="sidebar">
          <div class="brand">
            <img src="/ostrel-icon.svg" width={30} height={30} alt="" />
            <span class="brand-name">
              Ostrel<sup class="tm">™</sup>
            </span>
          </div>
          <nav class="nav" aria-label={mode === 'client' ? 'Client' : 'Admin'}>
            {nav.map((group) => (
              <div class="nav-group" key={group.group}>
                <div class="nav-label">{group.group}</div>
                {group.items.map((item) => (
                  <button
                    type="button"
                    key={item.id}
                    class={item.id === view ? 'nav-item active' : 'nav-item'}
                    aria-current={item.id === view ? 'page' : undefined}
                    onClick={() => setView(item.id)}
                  >
                    <Icon name={item.icon} size={17} />
                    <span class="nav-text">{item.label}</span>
                    {item.countKey && <span class="count">{bundle[item.countKey].length}</span>}
                  </button>
                ))}
              </div>
            ))}
          </nav>
          <div class="segmented mode-switch" role="group" aria-label="Mode">
            {(['client', 'admin'] as const).map((m) => (
              <button
                type="button"
                key={m}
                class={mode === m ? 'active' : ''}
                aria-pressed={mode === m}
                onClick={() => switchMode(m)}
              >
                {m === 'client' ? 'Client' : 'Admin'}
              </button>
            ))}
          </div>
        </aside>
        <main class="main">
          <header class="topbar">
            <h1 class="title">{titles?.title ?? ''}</h1>
            <div class="spacer" />
            <DataSourceBadge live={live} />
            <button
              type="button"
              class="icon-btn"
              title="Toggle theme"
              aria-label="Toggle theme"
              onClick={() => setTheme(theme === 'light' ? 'dark' : 'light')}
            >
              <Icon name={theme === 'light' ? 'moon' : 'sun'} size={17} />
            </button>
            <span class="avatar" aria-hidden="true">
              {OPERATOR_INITIALS}
            </span>
          </header>
          <div class="content">
            <p class="subtitle">{titles?.subtitle ?? ''}</p>
            {View && <View key={view} />}
            <FooterBanner live={live} />
          </div>
        </main>
      </div>
    </DataContext.Provider>
  );
}
